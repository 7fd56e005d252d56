#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vellumcrest {

// An error of the bootstrapper: a message and the chain of causes behind it, outermost first.
// Its text joins them with ": ", e.g. "starting Windows PowerShell 5.1: The system cannot find
// the file specified. (os error 2)".
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An operating-system error: the system's own text for the code and the code in decimal.
  static Error os(std::uint32_t code);

  // Puts a step's own message in front; this error becomes its cause.
  Error context(std::string message) const;

  const std::string& message() const { return message_; }
  std::span<const std::string> causes() const { return causes_; }
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <typename T>
using Result = std::expected<T, Error>;

// The system's message text for an operating-system error code, without a trailing line break.
std::string system_message(std::uint32_t code);

}  // namespace vellumcrest
