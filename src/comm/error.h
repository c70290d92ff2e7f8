#pragma once
// Failures travel between layers as values carrying a kind and a short text; the texts are part of
// the API. Code decides on the kind, never on the text: the web layer maps each kind to its answer
// in one place.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace cm {

enum class ErrorKind : std::uint8_t {
  kInvalid,    // the request is not acceptable as it stands (a field, a value, a state)
  kNotFound,   // what the request names does not exist (for the caller)
  kForbidden,  // the caller may not do it
  kConflict,   // it contradicts what is stored (a closed contract, a total above the price)
  kInternal,   // the service failed (the database, a file)
};

class Error {
 public:
  Error() = default;  // no error
  static Error Of(std::string text) { return Error(ErrorKind::kInvalid, std::move(text)); }
  static Error Of(ErrorKind kind, std::string text) { return Error(kind, std::move(text)); }
  static Error NotFound(std::string text) { return Of(ErrorKind::kNotFound, std::move(text)); }
  static Error Forbidden(std::string text) { return Of(ErrorKind::kForbidden, std::move(text)); }
  static Error Conflict(std::string text) { return Of(ErrorKind::kConflict, std::move(text)); }
  static Error Internal(std::string text) { return Of(ErrorKind::kInternal, std::move(text)); }

  explicit operator bool() const { return failed_; }
  const std::string& Text() const { return text_; }
  ErrorKind Kind() const { return kind_; }

 private:
  Error(ErrorKind kind, std::string text) : failed_(true), kind_(kind), text_(std::move(text)) {}
  bool failed_ = false;
  ErrorKind kind_ = ErrorKind::kInvalid;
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
