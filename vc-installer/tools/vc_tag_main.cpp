// vc-tag: see vc_tag_cli.h.

#include <iostream>
#include <string>
#include <vector>

#include "vc_tag_cli.h"

#ifdef _WIN32
#include <windows.h>

namespace {

std::string utf8_of(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.pop_back();  // the terminating zero
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8_of(argv[i]));
  return vellumcrest::run_vc_tag(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  return vellumcrest::run_vc_tag(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
}
#endif
