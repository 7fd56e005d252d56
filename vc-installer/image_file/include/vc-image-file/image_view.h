#pragma once

// An installer file opened for the tag library without reading it whole: the library sees the
// file's bytes as one span, but only the pages at the places it looks (headers, certificate
// table, tag block) are ever read. A changed copy of the file is written from the file itself.

#include <expected>
#include <filesystem>
#include <memory>

#include "vc-image-file/file_error.h"
#include "vc-installer/image_bytes.h"
#include "vc-installer/tag.h"

namespace vellumcrest {

// A path in the system's own form. Taking the string rather than std::filesystem::path keeps
// the path library out of programs that need nothing else of it: with mingw-w64 it drags in
// the whole locale machinery, several hundred kilobytes.
using NativePath = std::filesystem::path::string_type;

// An open file of the system's own kind: a HANDLE on Windows, a file descriptor elsewhere.
#ifdef _WIN32
using NativeFile = void*;
#else
using NativeFile = int;
#endif

class ImageView {
 public:
  // Opens the file for reading only, sharing it with other readers. The span covers the whole
  // file, or one byte more than the largest image for a larger file, which the tag library
  // then refuses by its size rule.
  //
  // Windows maps the file; a mapped file cannot be truncated there. POSIX lets another process
  // truncate a mapped file, and touching a page past the new end raises SIGBUS, so there the
  // span is private memory, committed lazily, into which the places the tag library reads are
  // read when the file is opened: nothing touches the file's pages afterwards, and a file that
  // changes length while they are read is a FileError.
  static std::expected<ImageView, FileError> open(const NativePath& path);
  // The same through a file the caller has open for reading, never by a name that may since
  // name another file. The view works on a duplicate of it and leaves `file` to the caller.
  static std::expected<ImageView, FileError> open(NativeFile file);

  ImageView(ImageView&&) noexcept;
  ImageView& operator=(ImageView&&) noexcept;
  ~ImageView();

  // Empty once closed.
  ImageBytes bytes() const;
  // Releases the file and the span at once.
  void close();

  // Creates `target` or truncates it in place and writes this file into it with `patch`
  // applied, copying from the file (in the kernel where it can) rather than from memory. A
  // failure can leave a partial file; a source that changed length meanwhile is a FileError.
  std::expected<void, FileError> write_patched_copy(const NativePath& target,
                                                    const TagAreaPatch& patch) const;

  struct Owner;  // the platform's handles and memory

 private:
  explicit ImageView(std::unique_ptr<Owner> owner);
  std::unique_ptr<Owner> owner_;
};

}  // namespace vellumcrest
