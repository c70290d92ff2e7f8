/*
 * Turns an exception from a later handler into a logged failure and an empty 500 answer. Recover
 * catches, the helpers name the exception's type and collect the stack, and Fail writes the log
 * line before it resets the answer.
 */
#include "web/middleware/recover.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace cm::middleware {

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // The demangler allocates the result with malloc, so it is released with free, not delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

std::string CurrentExceptionType() {
  // Gives a type only while an exception is being handled, so this must be called from inside a
  // catch block.
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr ? Demangle(type->name()) : "unknown";
}

// The frames leading to the handler that caught the failure (where it was thrown is gone by
// then; the type and message say what failed).
std::string CallStack() {
  std::array<void*, 32> frames{};
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  // One allocation holds the pointers and their texts; freeing the array frees both.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames.data(), count),
                                                  std::free);
  std::string out;
  if (!symbols) return out;
  for (int i = 1; i < count; ++i) {
    out += "\n    ";
    out += symbols.get()[i];
  }
  return out;
}

void Fail(http::Context& ctx, std::string_view cause) {
  spdlog::error("Recovered from a failure: {} {} from {}: {}{}", ctx.Method(), ctx.Path(),
                ctx.RemoteAddr(), cause, CallStack());
  // Drops what the handler had written before it failed.
  ctx.MutableRes().ClearBody();
  ctx.SetStatus(500);
  ctx.StopExecution();
}

}  // namespace

http::Handler Recover() {
  return [](http::Context& ctx) {
    try {
      ctx.Next();
    } catch (const std::exception& e) {
      Fail(ctx, CurrentExceptionType() + ": " + e.what());
    } catch (...) {
      // For a thrown value outside std::exception only the type is known: throw 5 is logged as
      // "int".
      Fail(ctx, CurrentExceptionType());
    }
  };
}

}  // namespace cm::middleware
