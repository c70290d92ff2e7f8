#pragma once
// Rendered answers kept together with the version of the data they show, in a fixed number of
// slots. A slot's answer is served again while the data's version is the one it was rendered
// at and it is younger than the maximum age; the age bounds how long a change made behind the
// service's back (by hand in the database) can go unseen. One render per slot runs at a time:
// requests that arrive meanwhile wait and take its result, so a burst of requests after a
// change costs one render, not one each.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/fiber.h"

namespace cm::web {

class VersionedAnswerCache {
 public:
  using Body = std::shared_ptr<const std::string>;
  struct Rendered {
    std::string body;
    std::optional<std::int64_t> version;  // the version the body shows; none: do not keep it
  };

  VersionedAnswerCache(std::size_t slots, std::chrono::milliseconds max_age);

  // The answer of slot for the data at version current (none when it could not be read: the
  // answer is rendered and not kept).
  Body Get(std::size_t slot, std::optional<std::int64_t> current,
           const std::function<Rendered()>& render);

 private:
  struct Slot {
    // Held while this slot's answer is rendered (which reads the database): a request waiting
    // for it inside a fiber suspends instead of blocking its I/O thread.
    FiberMutex rendering;
    std::mutex kept;  // guards the three fields below
    Body body;
    std::int64_t version = 0;
    std::chrono::steady_clock::time_point rendered_at;
  };
  // The kept answer when it shows version current (or, right after a render, a newer one).
  Body Fresh(Slot& slot, std::int64_t current, bool accept_newer) const;

  std::chrono::milliseconds max_age_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace cm::web
