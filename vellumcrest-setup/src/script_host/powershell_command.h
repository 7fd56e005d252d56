#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcrest {

// Sets UTF-8 input without a byte-order mark, reads the request envelope from standard input,
// compiles its script and calls it with the request as the one argument. First, before any .NET
// call: a PowerShell that application control holds to the constrained language could make none
// of them (not even reading the envelope), so it ends at once with one plain line and the exit
// code of a machine that cannot run the installer, 24, as the script's class table has it.
inline constexpr std::string_view kBootstrapCommand =
    "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { 'Setup failed: Windows PowerShell runs in ' "
    "+ $ExecutionContext.SessionState.LanguageMode + ' mode on this machine (application control); setup needs "
    "FullLanguage.'; exit 24 }; "
    "[Console]::InputEncoding = New-Object Text.UTF8Encoding($false); "
    "$envelope = [Console]::In.ReadToEnd() | ConvertFrom-Json; "
    "& ([ScriptBlock]::Create($envelope.script)) $envelope.request";

// Windows PowerShell 5.1 at its fixed place below the system root (system_root.h), or below
// "C:\Windows" when there is none. No PATH search.
std::string powershell_path(std::optional<std::string_view> system_root);

// The arguments after the program name, the bootstrap command last.
std::vector<std::string> powershell_arguments();

}  // namespace vellumcrest
