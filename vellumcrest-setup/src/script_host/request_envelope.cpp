#include "script_host/request_envelope.h"

#include "system/path_folder.h"

namespace vellumcrest {
namespace {

// nlohmann's messages start with a bracketed identifier such as "[json.exception.type_error.316] ".
std::string without_exception_id(std::string_view what) {
  if (what.starts_with('[')) {
    if (const std::size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

Result<std::string> build_envelope(std::string_view filled_script, nlohmann::json request) {
  // nlohmann::json keeps object members in a std::map, which orders names by their bytes
  // (char_traits<char> compares as unsigned char), so insertion order never shows.
  nlohmann::json envelope = nlohmann::json::object();
  envelope["request"] = std::move(request);
  envelope["script"] = std::string(filled_script);
  try {
    return envelope.dump();  // compact, non-ASCII unescaped, strict about invalid UTF-8
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error(without_exception_id(e.what())));
  }
}

nlohmann::json with_installer_folder(nlohmann::json request, std::string_view own_final_path) {
  const auto action = request.find("action");
  if (action != request.end() && *action == "install") request["installer_folder"] = folder_of(own_final_path);
  return request;
}

}  // namespace vellumcrest
