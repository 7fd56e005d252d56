/*
 * Keeps an error as one flat list of messages, outermost first, so adding context copies the chain
 * instead of nesting objects.
 */
#include "base/error.h"

namespace vellumcrest {

Error Error::os(std::uint32_t code) {
  return Error(system_message(code) + " (os error " + std::to_string(code) + ")");
}

Error Error::context(std::string message) const {
  Error outer(std::move(message));
  outer.causes_.reserve(causes_.size() + 1);
  // The old message goes ahead of its own causes, which keeps the order outermost first.
  outer.causes_.push_back(message_);
  outer.causes_.insert(outer.causes_.end(), causes_.begin(), causes_.end());
  return outer;
}

std::string Error::text() const {
  std::string text = message_;
  for (const std::string& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

}  // namespace vellumcrest
