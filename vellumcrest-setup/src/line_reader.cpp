#include "line_reader.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "wtf8.h"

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

// Takes the collected bytes of one line (terminator included when there is one); false when
// the line is not UTF-8 and the stream must not be read any further.
bool hand_on(std::string& line, const std::function<void(std::string&&)>& on_line) {
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (!is_ascii(line) && !is_valid_utf8(line)) return false;
  on_line(std::move(line));
  line.clear();
  return true;
}

// Hands on the lines that `bytes` completes; false when the stream must not be read further.
bool hand_on_all(std::string_view bytes, std::string& line, const std::function<void(std::string&&)>& on_line) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      line.append(bytes);
      return true;
    }
    line.append(bytes.substr(0, feed + 1));
    bytes.remove_prefix(feed + 1);
    if (!hand_on(line, on_line)) return false;
  }
  return true;
}

}  // namespace

void read_lines(ByteStream& stream, const std::function<void(std::string&&)>& on_line,
                const std::function<void()>& after_read) {
  std::vector<char> buffer(kLineReadSize);
  std::string line;
  for (bool reading = true; reading;) {
    const ReadResult result = stream.read(buffer);
    switch (result.status) {
      case ReadStatus::Data:
        reading = hand_on_all(std::string_view(buffer.data(), result.size), line, on_line);
        break;
      case ReadStatus::Interrupted:
        continue;
      case ReadStatus::End:
        if (!line.empty()) hand_on(line, on_line);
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
