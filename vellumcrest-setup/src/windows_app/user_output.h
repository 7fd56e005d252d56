#pragma once

#include "entry/entry.h"

namespace vellumcrest {

// Standard output and error are whatever handles the process inherited (a GUI-subsystem
// process often has none: then the text is dropped); errors go to a message box.
class Win32UserOutput : public UserOutput {
 public:
  void write_stdout(std::string_view text) override;
  void write_stderr(std::string_view text) override;
  void show_error(std::string_view text) override;
};

// Writes all of `text` to a standard handle; false when the handle is missing or refuses.
bool write_std_handle(unsigned long std_handle_id, std::string_view text);

}  // namespace vellumcrest
