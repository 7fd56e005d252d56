#include "script_host/clr_variables.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(ClrVariables, LeavesOutWhatLoadsCodeWhateverTheCase) {
  for (const char* name :
       {"COR_ENABLE_PROFILING", "COR_PROFILER", "cor_profiler_path", "COR_PROFILER_PATH_64", "CORECLR_ENABLE_PROFILING",
        "CORECLR_PROFILER_PATH_ARM64", "CORECLR_ENABLE_NOTIFICATION_PROFILERS", "CORECLR_NOTIFICATION_PROFILERS_64",
        "DOTNET_STARTUP_HOOKS", "DOTNET_ADDITIONAL_DEPS", "APPDOMAIN_MANAGER_ASM", "APPDOMAIN_MANAGER_TYPE",
        "COMPlus_GCName", "DOTNET_gcname", "DOTNET_GCPath", "COMPLUS_JitName", "DOTNET_AltJit", "COMPlus_AltJitName",
        "COMPlus_InstallRoot", "COMPLUS_VERSION"}) {
    EXPECT_TRUE(loads_code_into_the_clr(name)) << name;
  }
}

TEST(ClrVariables, KeepsRuntimeSettingsThatLoadNothing) {
  // PowerShell 7 under Wine needs the first; the rest merely look alike.
  for (const char* name : {"DOTNET_EnableWriteXorExecute", "COMPlus_EnableWriteXorExecute", "DOTNET_gcServer",
                           "DOTNET_CLI_TELEMETRY_OPTOUT", "DOTNET_ROOT", "COMPlus_GCNameX", "DOTNET_Versions",
                           "COR_ENABLE_PROFILINGS", "Path", "PSModulePath", "VELLUMCREST_SETUP_EXE", "", "DOTNET_"}) {
    EXPECT_FALSE(loads_code_into_the_clr(name)) << name;
  }
}

}  // namespace
}  // namespace vellumcrest
