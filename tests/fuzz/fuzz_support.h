#pragma once
// Shared pieces of the libFuzzer targets: fixed settings (the fuzzers never read the environment)
// and a check that stops the run with a message when an invariant breaks.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "conf/project.h"

namespace cm::fuzz {

inline void InstallSettings() {
  static const bool installed = [] {
    conf::Settings settings;
    settings.SignSecret = "Fz0sign0secret01";
    settings.CookieSecret = "Fz0cookie0secret";
    conf::Set(settings);
    return true;
  }();
  (void)installed;
}

inline void Require(bool condition, std::string_view what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace cm::fuzz
