#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "system/child_process.h"

namespace vellumcrest {

// A child's environment block for CreateProcessW (CREATE_UNICODE_ENVIRONMENT): the entries of
// `current` (a block as GetEnvironmentStringsW returns it) in their order, with each of
// `variables` set, and without the entries whose name (as UTF-8) `leave_out` picks, when given.
// Names compare without regard to case, as Windows treats them: an entry of a set name is
// replaced, and each new entry goes where the block's sorted order puts it.
std::wstring environment_block_with(const wchar_t* current, std::span<const EnvironmentVariable> variables,
                                    const std::function<bool(std::string_view name)>& leave_out = {});

}  // namespace vellumcrest
