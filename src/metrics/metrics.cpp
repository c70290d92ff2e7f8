/*
 * Counts requests, uploads, cache results, database errors and pool waits, and renders them as
 * Prometheus text. A recording thread writes to its own Shard, which Mine creates and adds to the
 * global Registry on first use; Render has Sum merge the shards and then turns the totals into
 * metric families. Recording calls do nothing until Enable has run. Where both locks are held, the
 * registry's is taken before a shard's. Shards are not removed, so the counts of ended threads
 * stay in the totals.
 */
#include "metrics/metrics.h"

#include <dirent.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace cm::metrics {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Upper bounds in seconds. They must ascend, because Observe stops at the first bound that is not
// below the value.
constexpr std::array<double, 14> kRequestBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                 0.1,    0.25,  0.5,    1,     2.5,  5,     10};
constexpr std::array<double, 9> kPoolWaitBuckets{0.00001, 0.0001, 0.001, 0.005, 0.01,
                                                 0.05,    0.1,    1,     5};

// Counts are kept per bucket here, which makes observing and merging cheap; AddHistogram turns
// them into the cumulative form of the text format.
template <std::size_t N>
struct Histogram {
  std::array<std::uint64_t, N + 1> counts{};  // per bucket, the last one above every bound
  double sum = 0;

  void Observe(const std::array<double, N>& bounds, double value) {
    // Bounds are inclusive, as Prometheus's "le" label demands. With the request bounds, 0.003
    // exceeds the first three and lands at index 3 (up to 0.005); 12 exceeds all 14 and lands at
    // index 14.
    std::size_t i = 0;
    while (i < N && value > bounds[i]) ++i;
    ++counts[i];
    sum += value;
  }
  void Add(const Histogram& other) {
    for (std::size_t i = 0; i <= N; ++i) counts[i] += other.counts[i];
    sum += other.sum;
  }
};

using RequestHistogram = Histogram<kRequestBuckets.size()>;
using PoolWaitHistogram = Histogram<kPoolWaitBuckets.size()>;

// Holds views, not copies, so the texts must live as long as the shard that stores the key.
struct RequestKey {
  std::string_view route;
  std::string_view method;
  int status = 0;
  bool operator==(const RequestKey&) const = default;
};
struct RequestKeyHash {
  std::size_t operator()(const RequestKey& k) const {
    const std::size_t h = std::hash<std::string_view>()(k.route);
    // The factor and the shift keep the parts apart; a plain XOR would cancel out if route and
    // method hashed alike.
    return h ^ (std::hash<std::string_view>()(k.method) * 31) ^
           (static_cast<std::size_t>(k.status) << 7);
  }
};

// The counters that a thread's shard and the scrape's totals hold alike.
struct Counts {
  std::int64_t started = 0;
  std::int64_t finished = 0;
  std::uint64_t upload_bytes = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t cache_misses = 0;
  std::uint64_t edit_retries = 0;
  std::map<unsigned, std::uint64_t> statement_errors;
  PoolWaitHistogram pool_wait;

  // A new counter must be added here as well, or it would be recorded but stay at zero in the
  // scrape.
  void Add(const Counts& other) {
    started += other.started;
    finished += other.finished;
    upload_bytes += other.upload_bytes;
    cache_hits += other.cache_hits;
    cache_misses += other.cache_misses;
    edit_retries += other.edit_retries;
    for (const auto& [code, n] : other.statement_errors) statement_errors[code] += n;
    pool_wait.Add(other.pool_wait);
  }
};

// What one thread recorded. Only its thread writes it; a scrape reads it under the same lock,
// which is therefore almost never contended. Requests are keyed by the thread's own views of
// the route texts; the totals copy them into label strings.
struct Shard : Counts {
  // Guards the counters inherited from Counts as well as the two maps below.
  std::mutex mutex;
  std::unordered_map<RequestKey, std::uint64_t, RequestKeyHash> requests;
  // Keyed by route alone, so different methods and statuses of one pattern share a histogram.
  std::unordered_map<std::string_view, RequestHistogram> durations;
};

// The mutex guards the members here, while a shard's contents have their own lock. The unique_ptr
// keeps a Shard's address fixed when the vector grows, which the raw pointers held by Mine depend
// on.
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<Shard>> shards;
  std::function<PoolState()> pool_readout;
  std::string version;
};

// Deliberately never destroyed: threads still recording while statics are torn down would
// otherwise use a dead mutex and dead shards.
Registry& Global() {
  static Registry& registry = *std::make_unique<Registry>().release();  // lives past exit
  return registry;
}

// Relaxed order is enough, since the flag publishes no other data; the version is read under the
// registry mutex. A thread may merely notice the change a little late.
std::atomic<bool> g_enabled{false};

// The first call on a thread takes the registry mutex, later ones just read the pointer. It must
// therefore not be called with that mutex held, nor with a shard locked, as that would reverse the
// lock order used by Sum.
Shard& Mine() {
  thread_local Shard* shard = [] {
    auto owned = std::make_unique<Shard>();
    Shard* raw = owned.get();
    std::lock_guard lock(Global().mutex);
    Global().shards.push_back(std::move(owned));
    return raw;
  }();
  return *shard;
}

bool On() {
  return g_enabled.load(std::memory_order_relaxed);
}

// Maps the client's method text to a fixed set, so that made-up methods cannot create ever more
// series. The result is a view of a literal, so it can be kept in a RequestKey after the request
// is gone. The match is case-sensitive: "get" counts as "other".
std::string_view KnownMethod(std::string_view method) {
  for (std::string_view known :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "CONNECT", "TRACE"}) {
    if (method == known) return known;
  }
  return "other";
}

// ---- scrape

ClientMetric::Label Label(std::string name, std::string value) {
  return ClientMetric::Label{std::move(name), std::move(value)};
}

MetricFamily Family(std::string name, std::string help, MetricType type) {
  MetricFamily family;
  family.name = std::move(name);
  family.help = std::move(help);
  family.type = type;
  return family;
}

// For counters and gauges; any type other than Counter is written as a gauge. Histograms go
// through AddHistogram.
void AddValue(MetricFamily& family, std::vector<ClientMetric::Label> labels, double value) {
  ClientMetric metric;
  metric.label = std::move(labels);
  if (family.type == MetricType::Counter)
    metric.counter.value = value;
  else
    metric.gauge.value = value;
  family.metric.push_back(std::move(metric));
}

template <std::size_t N>
void AddHistogram(MetricFamily& family, std::vector<ClientMetric::Label> labels,
                  const std::array<double, N>& bounds, const Histogram<N>& h) {
  ClientMetric metric;
  metric.label = std::move(labels);
  // Per-bucket counts 2, 1, 0, 4 come out as 2, 3, 3, 7.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < N; ++i) {
    cumulative += h.counts[i];
    metric.histogram.bucket.push_back({cumulative, bounds[i]});
  }
  cumulative += h.counts[N];
  // The format requires a final +Inf bucket equal to the sample count, hence the same running
  // total for both.
  metric.histogram.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  metric.histogram.sample_count = cumulative;
  metric.histogram.sample_sum = h.sum;
  family.metric.push_back(std::move(metric));
}

// Owns its label strings, so it can be used after the locks are released. The ordered maps make
// the output sorted and stable between scrapes.
struct Totals : Counts {
  std::map<std::tuple<std::string, std::string, int>, std::uint64_t> requests;
  std::map<std::string, RequestHistogram> durations;
};

// Holds the registry mutex throughout, so a thread recording for the first time waits until the
// sum is done. Shards are locked one after another, so the totals are not a snapshot of a single
// instant.
Totals Sum() {
  Totals t;
  std::lock_guard registry_lock(Global().mutex);
  for (const auto& shard : Global().shards) {
    std::lock_guard lock(shard->mutex);
    t.Add(*shard);
    for (const auto& [key, n] : shard->requests)
      t.requests[{std::string(key.method), std::string(key.route), key.status}] += n;
    for (const auto& [route, h] : shard->durations) t.durations[std::string(route)].Add(h);
  }
  return t;
}

// The process's own figures from /proc, as every Prometheus client library exports them.
void AddProcessMetrics(std::vector<MetricFamily>& out) {
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold blanks and parentheses) start after ") ".
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                             std::istream_iterator<std::string>());
  // f[0] is field 3 (state): utime is field 14, stime 15, starttime 22, rss 24.
  auto field = [&f](std::size_t number) {
    // Takes the field numbers of the proc manual: field(14) reads f[11]. A number past the end
    // gives 0.
    return number - 3 < f.size() ? std::stod(f[number - 3]) : 0.0;
  };

  double boot_time = 0;
  std::ifstream procStat("/proc/stat");
  for (std::string line; std::getline(procStat, line);)
    if (line.rfind("btime ", 0) == 0) boot_time = std::stod(line.substr(6));

  double open_fds = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    // Skips "." and "..", which are not descriptors.
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++open_fds;
    ::closedir(dir);
    open_fds -= 1;  // the directory being read
  }

  auto cpu = Family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                    MetricType::Counter);
  // CPU times are in clock ticks: 150 user and 50 system ticks at 100 per second make 2 seconds.
  AddValue(cpu, {}, (field(14) + field(15)) / ticks);
  out.push_back(std::move(cpu));
  auto rss =
      Family("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge);
  // The kernel reports the resident size in pages, so it is multiplied up to bytes.
  AddValue(rss, {}, field(24) * page);
  out.push_back(std::move(rss));
  auto fds = Family("process_open_fds", "Number of open file descriptors.", MetricType::Gauge);
  AddValue(fds, {}, open_fds);
  out.push_back(std::move(fds));
  auto start = Family("process_start_time_seconds",
                      "Start time of the process since unix epoch in seconds.", MetricType::Gauge);
  // The start is given in ticks since boot, so the boot time is added: boot at 1000 and 5000 ticks
  // at 100 per second give 1050.
  AddValue(start, {}, boot_time + field(22) / ticks);
  out.push_back(std::move(start));
}

}  // namespace

void Enable() {
  {
    // The version is set before the flag goes up. Whatever happened before this call has not been
    // counted.
    std::lock_guard lock(Global().mutex);
    Global().version = CM_VERSION;
  }
  g_enabled.store(true, std::memory_order_relaxed);
}

bool Enabled() {
  return On();
}

Clock::time_point RequestStarted() {
  // The default time point marks a request that was not counted. RequestFinished ignores it, so a
  // request running when metrics are enabled does not push the in-flight number below its true
  // value.
  if (!On()) return {};
  Shard& s = Mine();
  std::lock_guard lock(s.mutex);
  ++s.started;
  // Read last, so that waiting for the lock is not part of the request's measured time.
  return Clock::now();
}

// The route's text is stored as a view in the thread's shard and read by later scrapes, so it must
// stay alive and unchanged for the rest of the process; a string owned by the request will not do.
void RequestFinished(Clock::time_point started, std::string_view method, std::string_view route,
                     int status) {
  if (!On() || started == Clock::time_point{}) return;
  // Taken before the lock, again to keep the wait for it out of the duration.
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  Shard& s = Mine();
  std::lock_guard lock(s.mutex);
  ++s.finished;
  ++s.requests[RequestKey{route, KnownMethod(method), status}];
  s.durations[route].Observe(kRequestBuckets, seconds);
}

void UploadBytes(std::uint64_t bytes) {
  if (!On()) return;
  Shard& s = Mine();
  std::lock_guard lock(s.mutex);
  s.upload_bytes += bytes;
}

void TreeViewCache(bool hit) {
  if (!On()) return;
  Shard& s = Mine();
  std::lock_guard lock(s.mutex);
  ++(hit ? s.cache_hits : s.cache_misses);
}

void TreeEditRetry() {
  if (!On()) return;
  Shard& s = Mine();
  std::lock_guard lock(s.mutex);
  ++s.edit_retries;
}

void StatementError(unsigned code) {
  if (!On()) return;
  Shard& s = Mine();
  std::lock_guard lock(s.mutex);
  ++s.statement_errors[code];
}

void PoolWait(std::chrono::nanoseconds waited) {
  if (!On()) return;
  Shard& s = Mine();
  std::lock_guard lock(s.mutex);
  // Converted to seconds, the unit of the bucket bounds.
  s.pool_wait.Observe(kPoolWaitBuckets, std::chrono::duration<double>(waited).count());
}

// Render calls a copy of the function, so an old readout may still be running after it has been
// replaced here; whatever it captures must remain valid until then.
void SetPoolReadout(std::function<PoolState()> readout) {
  std::lock_guard lock(Global().mutex);
  Global().pool_readout = std::move(readout);
}

std::string Render() {
  const Totals t = Sum();
  std::vector<MetricFamily> out;

  auto requests = Family("cm_http_requests_total", "HTTP requests answered, by route pattern.",
                         MetricType::Counter);
  for (const auto& [key, n] : t.requests) {
    const auto& [method, route, status] = key;
    AddValue(
        requests,
        {Label("method", method), Label("route", route), Label("status", std::to_string(status))},
        static_cast<double>(n));
  }
  out.push_back(std::move(requests));

  auto durations =
      Family("cm_http_request_duration_seconds",
             "Time from a parsed request to its answer, by route pattern.", MetricType::Histogram);
  for (const auto& [route, h] : t.durations)
    AddHistogram(durations, {Label("route", route)}, kRequestBuckets, h);
  out.push_back(std::move(durations));

  auto inFlight =
      Family("cm_http_requests_in_flight", "HTTP requests being answered now.", MetricType::Gauge);
  // The difference is taken over all threads, so it also holds for a request that starts on one
  // thread and finishes on another.
  AddValue(inFlight, {}, static_cast<double>(t.started - t.finished));
  out.push_back(std::move(inFlight));

  std::function<PoolState()> readout;
  std::string version;
  {
    std::lock_guard lock(Global().mutex);
    // Copied out so that the readout runs without the registry mutex. If it recorded a metric on a
    // thread that has no shard yet, Mine would lock that mutex a second time and deadlock.
    readout = Global().pool_readout;
    version = Global().version;
  }
  // Until a readout is set, a default PoolState is reported.
  const PoolState pool = readout ? readout() : PoolState{};
  auto connections = Family("cm_db_pool_connections", "Database connections of the pool by state.",
                            MetricType::Gauge);
  AddValue(connections, {Label("state", "idle")}, pool.idle);
  AddValue(connections, {Label("state", "busy")}, pool.busy);
  out.push_back(std::move(connections));

  auto wait = Family("cm_db_pool_wait_seconds", "Time a statement waited for a pooled connection.",
                     MetricType::Histogram);
  AddHistogram(wait, {}, kPoolWaitBuckets, t.pool_wait);
  out.push_back(std::move(wait));

  auto errors = Family("cm_db_statement_errors_total",
                       "Failed database statements by server error number.", MetricType::Counter);
  // A code appears once it has occurred; before the first error the family has no samples.
  for (const auto& [code, n] : t.statement_errors)
    AddValue(errors, {Label("code", std::to_string(code))}, static_cast<double>(n));
  out.push_back(std::move(errors));

  auto cache = Family("cm_tree_view_cache_total", "Tree view answers served from the cache or not.",
                      MetricType::Counter);
  // Hit and miss are both written even at zero, so the two series exist from the first scrape.
  AddValue(cache, {Label("result", "hit")}, static_cast<double>(t.cache_hits));
  AddValue(cache, {Label("result", "miss")}, static_cast<double>(t.cache_misses));
  out.push_back(std::move(cache));

  auto retries = Family("cm_tree_edit_retries_total",
                        "Tree edits repeated after a deadlock (error 1213).", MetricType::Counter);
  AddValue(retries, {}, static_cast<double>(t.edit_retries));
  out.push_back(std::move(retries));

  auto uploads =
      Family("cm_upload_bytes_total", "Bytes of uploaded documents stored.", MetricType::Counter);
  AddValue(uploads, {}, static_cast<double>(t.upload_bytes));
  out.push_back(std::move(uploads));

  // The build, through the library's own registry.
  prometheus::Registry registry;
  // The information is in the label, the value being a constant 1. The registry is local and built
  // anew for each scrape, so repeated calls do not pile up gauges.
  prometheus::BuildGauge()
      .Name("cm_build_info")
      .Help("The running build; the value is always 1.")
      .Register(registry)
      .Add({{"version", version}})
      .Set(1);
  for (auto& family : registry.Collect()) out.push_back(std::move(family));

  AddProcessMetrics(out);
  return prometheus::TextSerializer().Serialize(out);
}

}  // namespace cm::metrics
