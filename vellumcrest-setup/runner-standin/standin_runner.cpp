// Development stand-in for the agent runner. It is embedded in development builds in place of
// the real runner image, honours the runner's command line, and records each call so tests can
// check what the install script asked of it:
//   install --server-url URL     (enrollment token in VELLUMCREST_ENROLLMENT_TOKEN)
//   uninstall [--purge]
// Each call appends one line to the file named by VELLUMCREST_STANDIN_RECORD, or else to
// "standin-runner-record.txt" beside the executable. The token itself is never recorded: only
// its length and whether it carries the enrollment-token prefix.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::filesystem::path record_path(const char* argv0) {
  if (const char* named = std::getenv("VELLUMCREST_STANDIN_RECORD"); named && *named) return named;
  return std::filesystem::absolute(argv0).parent_path() / "standin-runner-record.txt";
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

int usage() {
  std::fputs("usage: install --server-url URL | uninstall [--purge]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string record;
  if (argc == 4 && std::strcmp(argv[1], "install") == 0 && std::strcmp(argv[2], "--server-url") == 0) {
    const char* token = std::getenv("VELLUMCREST_ENROLLMENT_TOKEN");
    const std::string_view token_text = token ? token : "";
    record = std::string("{\"command\":\"install\",\"server_url\":\"") + escaped(argv[3]) +
             "\",\"token_length\":" + std::to_string(token_text.size()) +
             ",\"token_prefix_ok\":" + (token_text.starts_with("vce_") ? "true" : "false") + "}";
  } else if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "uninstall") == 0) {
    if (argc == 3 && std::strcmp(argv[2], "--purge") != 0) return usage();
    record = std::string("{\"command\":\"uninstall\",\"purge\":") + (argc == 3 ? "true" : "false") + "}";
  } else {
    return usage();
  }
  std::ofstream(record_path(argv[0]), std::ios::app) << record << '\n';
  std::printf("development stand-in runner: %s\n", argv[1]);
  return 0;
}
