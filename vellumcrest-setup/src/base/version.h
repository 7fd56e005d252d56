/*
 * Fixed texts the program shows about itself, as inline constants so that the sources including
 * them share one definition each.
 */
#pragma once

#include <string_view>

namespace vellumcrest {

inline constexpr std::string_view kProgramName = "vellumcrest-setup";
inline constexpr std::string_view kProgramVersion = "1.0.0-rc.9 (38afeab023c4)";
inline constexpr std::string_view kProgramAbout = "Install and connect an agent to Vellumcrest";
// Caption of every message box.
inline constexpr std::string_view kProductTitle = "Vellumcrest Setup";

}  // namespace vellumcrest
