#include "windows/running_image_file.h"

#include <windows.h>

#include "system/own_executable.h"

namespace vellumcrest {
namespace {

// ntdll's comparison of the files behind two mapped views, the one the loader itself uses: the
// first view mapped as an image, the second as data. It compares the files themselves, not
// their names, so no rename can fool it.
using AreMappedFilesTheSame = LONG(NTAPI*)(PVOID image_view, PVOID data_view);

Error not_the_running_image() { return Error("the setup file was moved or replaced after it started"); }

Result<bool> backs_running_image(HANDLE file) {
  const auto same = reinterpret_cast<AreMappedFilesTheSame>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtAreMappedFilesTheSame")));
  if (same == nullptr) return std::unexpected(Error::os(GetLastError()));
  // A file that cannot be mapped (an empty one) is not the running image either.
  const UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return false;
  void* const view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 1);
  if (view == nullptr) return false;
  const LONG status = same(GetModuleHandleW(nullptr), view);
  UnmapViewOfFile(view);
  return status == 0;
}

}  // namespace

Result<UniqueHandle> open_running_image_file() {
  const auto path = own_executable_path();
  if (!path) return std::unexpected(path.error());
  UniqueHandle file(CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(Error::os(GetLastError()).context("holding the setup executable open"));
  const Result<bool> running = backs_running_image(file.get());
  if (!running) return std::unexpected(running.error().context("checking the setup executable"));
  if (!*running) return std::unexpected(not_the_running_image());
  return file;
}

}  // namespace vellumcrest
