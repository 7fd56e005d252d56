/*
 * Reads into lazily committed private memory just the parts of a file that the tag library looks
 * at. Both open overloads pass a descriptor to map_file, which takes the size, reserves the span,
 * lets load_tag_places fill it through read_exactly and takes the size again. write_patched_copy
 * goes back to the descriptor kept in Owner, because the span holds zeros wherever nothing was
 * loaded. It too compares sizes at the end, so a change of length becomes an error.
 */
#include "vc-image-file/image_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "posix/unique_fd.h"
#include "tag_places.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

FileError last_error() { return FileError::os(static_cast<std::uint32_t>(errno)); }

// Private anonymous memory: pages are committed only when first written, so a 31 MB span of
// which 20 KiB are read costs 20 KiB.
class LazyMemory {
 public:
  LazyMemory() = default;
  LazyMemory(LazyMemory&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  LazyMemory& operator=(LazyMemory&&) = delete;
  LazyMemory(const LazyMemory&) = delete;
  ~LazyMemory() {
    // munmap needs the length that was mapped, so base_ and size_ are set and moved together. A
    // moved-from object holds null and unmaps nothing.
    if (base_ != nullptr) ::munmap(base_, size_);
  }

  static std::expected<LazyMemory, FileError> reserve(std::size_t size) {
    LazyMemory memory;
    // mmap refuses a length of zero, so an empty file gets a null base and an empty span instead
    // of an error.
    if (size == 0) return memory;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return std::unexpected(last_error());
    memory.base_ = static_cast<std::uint8_t*>(base);
    memory.size_ = size;
    return memory;
  }

  std::uint8_t* data() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

std::expected<std::size_t, FileError> file_size(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(status.st_size);
}

// Reads all of `length` bytes at `offset`; the end of the file before that means it shrank.
std::expected<void, FileError> read_exactly(int fd, std::uint8_t* into, std::size_t length, std::size_t offset) {
  while (length > 0) {
    const ssize_t got = ::pread(fd, into, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_error());
    if (got == 0) return std::unexpected(FileError::changed_while_read());
    into += got;
    offset += static_cast<std::size_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<void, FileError> write_exactly(int fd, const std::uint8_t* from, std::size_t length, std::size_t offset) {
  while (length > 0) {
    const ssize_t put = ::pwrite(fd, from, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(last_error());
    from += put;
    offset += static_cast<std::size_t>(put);
    length -= static_cast<std::size_t>(put);
  }
  return {};
}

// Through a buffer, for file systems and kernels without copy_file_range between these files.
std::expected<void, FileError> copy_through_buffer(int from, int to, std::size_t offset, std::size_t length) {
  constexpr std::size_t kBufferSize = 1 << 20;
  std::vector<std::uint8_t> buffer(std::min(length, kBufferSize));
  while (length > 0) {
    // The last chunk is the remainder: 2.5 MiB goes as 1, 1 and 0.5 MiB. With a length of zero the
    // buffer is empty and the loop does not run.
    const std::size_t chunk = std::min(length, buffer.size());
    if (auto read = read_exactly(from, buffer.data(), chunk, offset); !read) return read;
    if (auto written = write_exactly(to, buffer.data(), chunk, offset); !written) return written;
    offset += chunk;
    length -= chunk;
  }
  return {};
}

// The same range of `from` into `to`, inside the kernel where the file systems allow it.
std::expected<void, FileError> copy_range(int from, int to, std::size_t offset, std::size_t length) {
  off_t in = static_cast<off_t>(offset);
  off_t out = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, length, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                       errno == ETXTBSY || errno == EPERM)) {
      // Earlier rounds may have copied a part and advanced both offsets, so the fallback resumes
      // at `in` with the length still left: if 3 of 10 MiB are done, it copies the other 7.
      return copy_through_buffer(from, to, static_cast<std::size_t>(in), length);
    }
    if (copied < 0) return std::unexpected(last_error());
    if (copied == 0) return std::unexpected(FileError::changed_while_read());
    length -= static_cast<std::size_t>(copied);
  }
  return {};
}

}  // namespace

// file_size is the true length and governs copying, while the memory's size stops at kLargestImage
// + 1 and is what the tag library sees.
struct ImageView::Owner {
  UniqueFd file;
  std::size_t file_size = 0;
  LazyMemory memory;
};

namespace {

std::expected<std::unique_ptr<ImageView::Owner>, FileError> map_file(UniqueFd file) {
  const auto size = file_size(file.get());
  if (!size) return std::unexpected(size.error());
  // A 100 MiB file gets a span of 67108865 bytes, one over the limit; a file of exactly 64 MiB
  // gets 67108864 and stays within it.
  auto memory = LazyMemory::reserve(std::min(*size, tag_layout::kLargestImage + 1));
  if (!memory) return std::unexpected(memory.error());

  const std::span<const std::uint8_t> image(memory->data(), memory->size());
  const int fd = file.get();
  std::uint8_t* const base = memory->data();
  // `image` and `base` cover the same memory, so load_tag_places can take the PE header offset
  // from bytes this callback has just stored.
  auto loaded = load_tag_places(image, [&](ByteRange range) {
    return read_exactly(fd, base + range.start, range.size(), range.start);
  });
  if (!loaded) return std::unexpected(loaded.error());
  // Growth, or a cut beyond the ranges read, does not show up as a short read, so the length is
  // compared once more.
  const auto size_after = file_size(fd);
  if (!size_after) return std::unexpected(size_after.error());
  if (*size_after != *size) return std::unexpected(FileError::changed_while_read());

  return std::make_unique<ImageView::Owner>(ImageView::Owner{std::move(file), *size, std::move(*memory)});
}

}  // namespace

std::expected<ImageView, FileError> ImageView::open(const NativePath& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(last_error());
  auto owner = map_file(std::move(file));
  if (!owner) return std::unexpected(owner.error());
  return ImageView(std::move(*owner));
}

std::expected<ImageView, FileError> ImageView::open(NativeFile file) {
  // The duplicate shares its file position with the caller's descriptor; pread and copy_file_range
  // get explicit offsets here and leave that position alone.
  UniqueFd duplicate(::fcntl(file, F_DUPFD_CLOEXEC, 0));
  if (!duplicate) return std::unexpected(last_error());
  auto owner = map_file(std::move(duplicate));
  if (!owner) return std::unexpected(owner.error());
  return ImageView(std::move(*owner));
}

ImageView::ImageView(std::unique_ptr<Owner> owner) : owner_(std::move(owner)) {}
ImageView::ImageView(ImageView&&) noexcept = default;
ImageView& ImageView::operator=(ImageView&&) noexcept = default;
ImageView::~ImageView() = default;

void ImageView::close() { owner_.reset(); }

ImageBytes ImageView::bytes() const {
  if (!owner_) return {};
  return {owner_->memory.data(), owner_->memory.size()};
}

std::expected<void, FileError> ImageView::write_patched_copy(const NativePath& target,
                                                             const TagAreaPatch& patch) const {
  const std::size_t size = owner_ ? owner_->file_size : 0;
  // Keeps the tail length, size - patch.tag.end, from wrapping, and makes the new bytes fill the
  // tag area exactly, so the tail lands at the offset it had in the source.
  if (patch.tag.end > size || patch.bytes.size() != patch.tag.size()) {
    return std::unexpected(FileError::changed_while_read());
  }
  const int from = owner_->file.get();
  // Truncating the source itself would leave nothing to copy.
  struct stat source {};
  struct stat existing {};
  if (::fstat(from, &source) != 0) return std::unexpected(last_error());
  // stat follows symbolic links, and hard links share the inode, so another name for the source is
  // caught too. If stat fails, the open below decides.
  if (::stat(target.c_str(), &existing) == 0 && existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
    return std::unexpected(FileError::os(EBUSY));
  }
  UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!to) return std::unexpected(last_error());
  // With a size of 100 and a tag at [40, 60), bytes 0 to 39 are copied, 20 patch bytes go in at
  // 40, and the last 40 are copied from 60.
  if (auto head = copy_range(from, to.get(), 0, patch.tag.start); !head) return head;
  if (auto area = write_exactly(to.get(), patch.bytes.data(), patch.bytes.size(), patch.tag.start); !area) {
    return area;
  }
  if (auto tail = copy_range(from, to.get(), patch.tag.end, size - patch.tag.end); !tail) return tail;
  // A file that grew while it was copied is not the file the patch was made for.
  const auto size_after = file_size(from);
  if (!size_after) return std::unexpected(size_after.error());
  if (*size_after != size) return std::unexpected(FileError::changed_while_read());
  return {};
}

}  // namespace vellumcrest
