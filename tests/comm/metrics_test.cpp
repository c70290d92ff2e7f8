// The metrics recorded on many threads add up exactly at a scrape; labels come only from the
// bounded sets (route patterns, known methods), never from what a client sent.
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cm {
namespace {

// The value of the sample line that starts with key, -1 when there is none.
double Sample(const std::string& scrape, const std::string& key) {
  std::istringstream lines(scrape);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + " ", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return -1;
}

TEST(MetricsTest, ThreadsAddUpAndLabelsStayBounded) {
  metrics::Enable();
  const std::string before = metrics::Render();
  const std::string key =
      R"(cm_http_requests_total{method="GET",route="/metrics/test",status="200"})";
  const double start = std::max(0.0, Sample(before, key));

  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        auto started = metrics::RequestStarted();
        metrics::RequestFinished(started, "GET", "/metrics/test", 200);
      }
      metrics::RequestFinished(metrics::RequestStarted(), "BREW /coffee", "/metrics/test", 418);
      metrics::UploadBytes(10);
    });
  }
  for (auto& thread : threads) thread.join();

  const std::string after = metrics::Render();
  EXPECT_EQ(Sample(after, key), start + kThreads * kEach);
  EXPECT_EQ(
      Sample(after, R"(cm_http_requests_total{method="other",route="/metrics/test",status="418"})"),
      kThreads);
  EXPECT_EQ(after.find("BREW"), std::string::npos);
  EXPECT_EQ(Sample(after, "cm_http_requests_in_flight"), 0);
  EXPECT_GE(Sample(after, "cm_upload_bytes_total"), kThreads * 10);
  EXPECT_GE(Sample(after, R"(cm_http_request_duration_seconds_count{route="/metrics/test"})"),
            kThreads * (kEach + 1));
  EXPECT_EQ(Sample(after, std::string("cm_build_info{version=\"") + CM_VERSION + "\"}"), 1);
  EXPECT_GT(Sample(after, "process_start_time_seconds"), 1.6e9);
  EXPECT_GT(Sample(after, "process_resident_memory_bytes"), 0);
}

}  // namespace
}  // namespace cm
