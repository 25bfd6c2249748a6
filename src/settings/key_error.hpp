#pragma once
// Errors whose message names a settings key. A key may hold NUL bytes and what() stops at the
// first of them, so these errors also keep their whole text for the Python layer to pass on.
#include <memory>
#include <stdexcept>
#include <string>

namespace zeb {

template <typename StandardError>
class KeyError : public StandardError {
public:
  explicit KeyError(const std::string& message)
      : StandardError(message), text_(std::make_shared<const std::string>(message)) {}

  const std::string& text() const noexcept { return *text_; }

private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const std::string> text_;
};

// A setter was given a key that the store does not have (Python RuntimeError).
using UnknownSettingError = KeyError<std::runtime_error>;
// A non-strict getter was given a key that the store does not have (Python IndexError).
using MissingKeyError = KeyError<std::out_of_range>;

}  // namespace zeb
