// Build step: appends an empty unsigned tag block to a freshly linked installer template.
// Runs on the build machine, so it uses nothing but the standard library and the layout.

#include <cstdio>
#include <fstream>
#include <string>

#include "vc-installer/tag_layout.h"

int main(int argc, char** argv) {
  namespace layout = vellumcrest::tag_layout;
  if (argc != 2) {
    std::fputs("usage: append-tag-block EXECUTABLE\n", stderr);
    return 2;
  }
  std::string block(layout::kUnsignedBlockSize, '\0');
  block.replace(0, layout::kTagMagic.size(), layout::kTagMagic);
  block.replace(layout::kTagAreaSize, layout::kUnsignedTrailer.size(), layout::kUnsignedTrailer);

  std::ofstream out(argv[1], std::ios::binary | std::ios::app);
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "append-tag-block: cannot append to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
