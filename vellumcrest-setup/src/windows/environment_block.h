#pragma once

#include <string>
#include <string_view>

namespace vellumcrest {

// A child's environment block for CreateProcessW (CREATE_UNICODE_ENVIRONMENT): the entries of
// `current` (a block as GetEnvironmentStringsW returns it) in their order, with `name` set to
// `value`. Names compare without regard to case, as Windows treats them: an entry of that name
// is replaced, and the new entry goes where the block's sorted order puts it.
std::wstring environment_block_with(const wchar_t* current, std::wstring_view name, std::wstring_view value);

}  // namespace vellumcrest
