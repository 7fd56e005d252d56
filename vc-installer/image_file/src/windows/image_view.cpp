#include "vc-image-file/image_view.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "vc-installer/tag_layout.h"
#include "windows/unique_handle.h"

namespace vellumcrest {
namespace {

FileError last_error() { return FileError::os(GetLastError()); }

// Sole owner of a mapped view; unmaps it when destroyed.
class UniqueView {
 public:
  UniqueView() = default;
  explicit UniqueView(const void* base) : base_(base) {}
  UniqueView(UniqueView&& other) noexcept : base_(std::exchange(other.base_, nullptr)) {}
  UniqueView& operator=(UniqueView&& other) noexcept {
    if (this != &other) {
      reset();
      base_ = std::exchange(other.base_, nullptr);
    }
    return *this;
  }
  UniqueView(const UniqueView&) = delete;
  UniqueView& operator=(const UniqueView&) = delete;
  ~UniqueView() { reset(); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(base_); }

 private:
  void reset() {
    if (base_ != nullptr) UnmapViewOfFile(base_);
    base_ = nullptr;
  }

  const void* base_ = nullptr;
};

std::expected<void, FileError> write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
    bytes = bytes.subspan(written);
  }
  return {};
}

}  // namespace

struct ImageView::Owner {
  // Read access with read sharing only, so that it can sit beside any other reader of the
  // file, including the running bootstrapper's hold on its own file. While the view is mapped
  // the file cannot be truncated (ERROR_USER_MAPPED_FILE), so its pages stay readable.
  UniqueHandle file;
  UniqueHandle mapping;
  UniqueView view;
  std::size_t size = 0;
};

namespace {

std::expected<std::unique_ptr<ImageView::Owner>, FileError> map_file(UniqueHandle file) {
  LARGE_INTEGER file_size{};
  if (!GetFileSizeEx(file.get(), &file_size)) return std::unexpected(last_error());
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(file_size.QuadPart),
                                                       tag_layout::kLargestImage + 1));
  auto owner = std::make_unique<ImageView::Owner>();
  owner->size = size;
  // An empty file cannot be mapped; its empty span is refused by the library as any other.
  if (size > 0) {
    owner->mapping.reset(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!owner->mapping) return std::unexpected(last_error());
    const void* base = MapViewOfFile(owner->mapping.get(), FILE_MAP_READ, 0, 0, size);
    if (base == nullptr) return std::unexpected(last_error());
    owner->view = UniqueView(base);
  }
  owner->file = std::move(file);
  return owner;
}

}  // namespace

std::expected<ImageView, FileError> ImageView::open(const NativePath& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_error());
  auto owner = map_file(std::move(file));
  if (!owner) return std::unexpected(owner.error());
  return ImageView(std::move(*owner));
}

std::expected<ImageView, FileError> ImageView::open(NativeFile file) {
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return std::unexpected(last_error());
  }
  auto owner = map_file(UniqueHandle(duplicate));
  if (!owner) return std::unexpected(owner.error());
  return ImageView(std::move(*owner));
}

ImageView::ImageView(std::unique_ptr<Owner> owner) : owner_(std::move(owner)) {}
ImageView::ImageView(ImageView&&) noexcept = default;
ImageView& ImageView::operator=(ImageView&&) noexcept = default;
ImageView::~ImageView() = default;

void ImageView::close() { owner_.reset(); }

ImageBytes ImageView::bytes() const {
  if (!owner_ || owner_->size == 0) return {};
  return {owner_->view.data(), owner_->size};
}

std::expected<void, FileError> ImageView::write_patched_copy(const NativePath& target,
                                                             const TagAreaPatch& patch) const {
  const ImageBytes image = bytes();
  if (patch.tag.end > image.size() || patch.bytes.size() != patch.tag.size()) {
    return std::unexpected(FileError::changed_while_read());
  }
  // Written from the view, which is the file itself: no attributes, times or streams of the
  // source come along, and the bytes around the tag are the ones the patch was made from.
  UniqueHandle to(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!to) return std::unexpected(last_error());
  if (auto head = write_all(to.get(), image.first(patch.tag.start)); !head) return head;
  if (auto area = write_all(to.get(), patch.bytes); !area) return area;
  return write_all(to.get(), image.subspan(patch.tag.end));
}

}  // namespace vellumcrest
