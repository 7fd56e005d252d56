#include "script_host/clr_variables.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vellumcrest {
namespace {

bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool starts_with_letters(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_letters(text.substr(0, prefix.size()), prefix);
}

// Whole names. The profiler prefixes below cover their _PATH, _32, _64 and ARM variants.
constexpr std::array<std::string_view, 7> kNames = {
    "COR_ENABLE_PROFILING",      // .NET Framework profiler
    "CORECLR_ENABLE_PROFILING",  // .NET profiler
    "CORECLR_ENABLE_NOTIFICATION_PROFILERS",
    "DOTNET_STARTUP_HOOKS",    // assemblies run before the program's own entry
    "DOTNET_ADDITIONAL_DEPS",  // further dependency files, hence assemblies
    "APPDOMAIN_MANAGER_ASM",   // .NET Framework: an assembly loaded into every AppDomain
    "APPDOMAIN_MANAGER_TYPE",
};
constexpr std::array<std::string_view, 3> kNamePrefixes = {"COR_PROFILER", "CORECLR_PROFILER",
                                                           "CORECLR_NOTIFICATION_PROFILERS"};

// Runtime settings that name code to load, read with either prefix below.
constexpr std::array<std::string_view, 7> kSettings = {
    "GCName", "GCPath",                 // a standalone garbage collector
    "JitName", "AltJit", "AltJitName",  // another JIT compiler
    "InstallRoot", "Version",           // .NET Framework: the runtime from another folder
};
constexpr std::array<std::string_view, 2> kSettingPrefixes = {"COMPlus_", "DOTNET_"};

}  // namespace

bool loads_code_into_the_clr(std::string_view name) {
  const auto is = [name](std::string_view known) { return same_letters(name, known); };
  const auto begins = [name](std::string_view prefix) { return starts_with_letters(name, prefix); };
  if (std::ranges::any_of(kNames, is) || std::ranges::any_of(kNamePrefixes, begins)) return true;
  return std::ranges::any_of(kSettingPrefixes, [&](std::string_view prefix) {
    return begins(prefix) && std::ranges::any_of(kSettings, [&](std::string_view setting) {
             return same_letters(name.substr(prefix.size()), setting);
           });
  });
}

}  // namespace vellumcrest
