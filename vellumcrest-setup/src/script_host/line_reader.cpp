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

// Takes the bytes of one line (terminator included when there is one). A line that is not
// UTF-8 is handed on with U+FFFD for each stray byte: Windows PowerShell writes some of its own
// text (the warnings of the service cmdlets, for one) and native programs' output in the
// console's code page, and the lines after it, "Setup failed: ..." among them, must still come.
// Stopping there would also leave the writer blocked on a full pipe that nobody reads.
void hand_on(std::string_view line, const LineHandler& on_line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  if (is_ascii(line) || is_valid_utf8(line)) {
    on_line(line);
  } else {
    on_line(utf8_with_replacements(line));
  }
}

// Hands on the lines that `bytes` completes, straight from the read buffer unless a line began
// in an earlier read (`pending`).
void hand_on_all(std::string_view bytes, std::string& pending, const LineHandler& on_line) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      pending.append(bytes);
      return;
    }
    const std::string_view end_of_line = bytes.substr(0, feed + 1);
    bytes.remove_prefix(feed + 1);
    if (pending.empty()) {
      hand_on(end_of_line, on_line);
    } else {
      pending.append(end_of_line);
      hand_on(pending, on_line);
      pending.clear();
    }
  }
}

}  // namespace

void read_lines(ByteStream& stream, const LineHandler& on_line, const std::function<void()>& after_read) {
  std::vector<char> buffer(kLineReadSize);
  std::string pending;  // the start of a line that the next read goes on with
  for (bool reading = true; reading;) {
    const ReadResult result = stream.read(buffer);
    switch (result.status) {
      case ReadStatus::Data:
        hand_on_all(std::string_view(buffer.data(), result.size), pending, on_line);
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
