#pragma once
// The service's Prometheus metrics. Hooks on the hot path record into a shard of the calling
// thread (its own uncontended lock, no shared cache line); a scrape sums the shards and writes
// the text format with prometheus-cpp's serializer. Until Enable() runs (the monitor listener is
// off), every hook returns at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cm::metrics {

// The route label of a request that matched no route.
inline constexpr std::string_view kUnmatchedRoute = "unmatched";

// Turns recording on; cm_build_info then reports this build's version.
void Enable();
bool Enabled();

using Clock = std::chrono::steady_clock;

// A request begins: counted in flight until RequestFinished. Returns the start time.
Clock::time_point RequestStarted();
// route: the pattern of the route that served it (it must outlive the process's serving, as the
// route table does) or kUnmatchedRoute. method is reduced to a known method or "other".
void RequestFinished(Clock::time_point started, std::string_view method, std::string_view route,
                     int status);

void UploadBytes(std::uint64_t bytes);
void TreeViewCache(bool hit);
// A tree edit repeated after the database chose it as a deadlock victim (error 1213).
void TreeEditRetry();
// A statement failed with this server error number.
void StatementError(unsigned code);
// Time a statement waited for a pooled connection.
void PoolWait(std::chrono::nanoseconds waited);

struct PoolState {
  int idle = 0;
  int busy = 0;
};
// Where a scrape reads the connection pool's state (the engine registers it).
void SetPoolReadout(std::function<PoolState()> readout);

// The text exposition of every metric (content type "text/plain; version=0.0.4").
std::string Render();

}  // namespace cm::metrics
