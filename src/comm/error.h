#pragma once
// Failures travel between layers as values carrying a short text; the texts are part of the API.
#include <string>
#include <string_view>
#include <utility>

namespace cm {

class Error {
 public:
  Error() = default;  // no error
  static Error Of(std::string text) { return Error(std::move(text)); }

  explicit operator bool() const { return failed_; }
  const std::string& Text() const { return text_; }

 private:
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}
  bool failed_ = false;
  std::string text_;
};

// A value together with the error of the operation that produced it (the value is meaningful
// only when there is no error, unless an operation says otherwise).
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace cm
