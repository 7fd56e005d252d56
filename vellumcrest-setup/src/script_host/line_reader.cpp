#include "script_host/line_reader.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/wtf8.h"

namespace vellumcrest {
namespace {

// Most script output is ASCII, which is valid UTF-8 and checks much faster eight bytes at a time.
bool is_ascii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; at < text.size(); ++at) {
    if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
  }
  return true;
}

// Takes the bytes of one line (terminator included when there is one); false when the line is
// not UTF-8 and the stream must not be read any further.
bool hand_on(std::string_view line, const LineHandler& on_line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  if (!is_ascii(line) && !is_valid_utf8(line)) return false;
  on_line(line);
  return true;
}

// Hands on the lines that `bytes` completes, straight from the read buffer unless a line began
// in an earlier read (`pending`); false when the stream must not be read further.
bool hand_on_all(std::string_view bytes, std::string& pending, const LineHandler& on_line) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      pending.append(bytes);
      return true;
    }
    const std::string_view end_of_line = bytes.substr(0, feed + 1);
    bytes.remove_prefix(feed + 1);
    if (pending.empty()) {
      if (!hand_on(end_of_line, on_line)) return false;
    } else {
      pending.append(end_of_line);
      if (!hand_on(pending, on_line)) return false;
      pending.clear();
    }
  }
  return true;
}

}  // namespace

void read_lines(ByteStream& stream, const LineHandler& on_line, const std::function<void()>& after_read) {
  std::vector<char> buffer(kLineReadSize);
  std::string pending;  // the start of a line that the next read goes on with
  for (bool reading = true; reading;) {
    const ReadResult result = stream.read(buffer);
    switch (result.status) {
      case ReadStatus::Data:
        reading = hand_on_all(std::string_view(buffer.data(), result.size), pending, on_line);
        break;
      case ReadStatus::Interrupted:
        continue;
      case ReadStatus::End:
        if (!pending.empty()) hand_on(pending, on_line);
        reading = false;
        break;
      case ReadStatus::Failed:
        reading = false;
        break;
    }
    if (after_read) after_read();
  }
}

}  // namespace vellumcrest
