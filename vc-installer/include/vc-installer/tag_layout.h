#pragma once

// The one definition of the installer tag's layout. The build step that appends the empty
// unsigned tag block to the template, the tag library and the stamping tool all use it.

#include <cstddef>
#include <string_view>

namespace vellumcrest::tag_layout {

inline constexpr std::string_view kTagMagic = "VellumcrestSetup";
inline constexpr std::string_view kUnsignedTrailer = "VellumcrestUnsignedSetup";
inline constexpr std::size_t kTagAreaSize = 16384;
inline constexpr std::size_t kReservedOffset = 16;
inline constexpr std::size_t kProfileLengthOffset = 17;
inline constexpr std::size_t kProfileOffset = 21;
inline constexpr std::size_t kProfileCapacity = kTagAreaSize - kProfileOffset;
inline constexpr std::size_t kUnsignedBlockSize = kTagAreaSize + kUnsignedTrailer.size() + 1;
inline constexpr std::size_t kLargestImage = 64 * 1024 * 1024;

static_assert(kProfileCapacity == 16363);
static_assert(kUnsignedBlockSize == 16409);

}  // namespace vellumcrest::tag_layout
