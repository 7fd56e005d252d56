#include "script_host/embedded_script.h"

#include <zlib.h>

#include <cstddef>

// Symbols of the generated assembler file that carries the script as one gzip member.
extern "C" const unsigned char vc_install_script_begin[];
extern "C" const unsigned char vc_install_script_end[];

namespace vellumcrest {
namespace {

// gzip's trailer ends with the text's length modulo 2^32, which fits the script.
std::size_t stated_length(const unsigned char* end) {
  return static_cast<std::size_t>(end[-4]) | static_cast<std::size_t>(end[-3]) << 8 |
         static_cast<std::size_t>(end[-2]) << 16 | static_cast<std::size_t>(end[-1]) << 24;
}

}  // namespace

Result<std::string> install_script() {
  return inflate_script({vc_install_script_begin, vc_install_script_end});
}

Result<std::string> inflate_script(std::span<const unsigned char> member) {
  const Error damaged("the install script carried by this executable is damaged");
  if (member.size() < 18) return std::unexpected(damaged);  // shorter than gzip's header and trailer
  // Deflate never inflates past 1032 times its size, so a damaged trailer allocates no more.
  const std::size_t length = stated_length(member.data() + member.size());
  if (length / 1032 > member.size()) return std::unexpected(damaged);
  std::string text(length, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::unexpected(damaged);  // 16: gzip, not zlib
  stream.next_in = const_cast<unsigned char*>(member.data());  // zlib's API is not const; it only reads
  stream.avail_in = static_cast<uInt>(member.size());
  stream.next_out = reinterpret_cast<unsigned char*>(text.data());
  stream.avail_out = static_cast<uInt>(text.size());
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == text.size();
  inflateEnd(&stream);
  if (!whole) return std::unexpected(damaged);
  return text;
}

}  // namespace vellumcrest
