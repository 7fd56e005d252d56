#pragma once

// The bootstrapper's view of an installer file (its own, for the profile and the removal
// copy), with the file errors as the bootstrapper's errors.

#include "base/error.h"
#include "vc-image-file/image_view.h"

namespace vellumcrest {

Result<ImageView> open_image_file(const NativePath& path);
// Through a file already open, which stays the caller's.
Result<ImageView> open_image_file(NativeFile file);

Result<void> write_patched_copy(const ImageView& image, const NativePath& target, const TagAreaPatch& patch);

}  // namespace vellumcrest
