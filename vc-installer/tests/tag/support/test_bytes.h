#pragma once

// Byte buffers for building test images.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace vellumcrest::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts);
void append(Bytes& target, std::span<const std::uint8_t> tail);
void put_u16_le(Bytes& target, std::size_t offset, std::uint16_t value);
void put_u32_le(Bytes& target, std::size_t offset, std::uint32_t value);

// A tag area as a template or a configured installer carries it: the magic, a zero reserved byte,
// the profile length (the text's size unless given) and the text, then zeros.
Bytes tag_area(std::string_view profile_text = {});
Bytes tag_area_with_length(std::uint32_t length, std::string_view profile_text = {});
// The tag area followed by the unsigned trailer text and a zero byte.
Bytes unsigned_tag_block(std::string_view profile_text = {});

}  // namespace vellumcrest::test
