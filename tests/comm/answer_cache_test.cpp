// Rendered answers kept per version: when one is served again, when it is rendered afresh, and
// that a burst of requests after a change renders once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "web/utils/answer_cache.h"

namespace cm::web {
namespace {

using namespace std::chrono_literals;
using Rendered = VersionedAnswerCache::Rendered;

// A renderer that counts its calls and shows the data at a version the test sets.
struct Source {
  std::atomic<int> renders{0};
  std::atomic<std::int64_t> version{1};
  bool keepable = true;
  Rendered operator()() {
    const int n = ++renders;
    Rendered r{"render " + std::to_string(n), std::nullopt};
    if (keepable) r.version = version.load();
    return r;
  }
};

TEST(VersionedAnswerCacheTest, ServesAgainOnlyWhileTheVersionStands) {
  VersionedAnswerCache cache(2, 60s);
  Source source;
  auto render = [&] { return source(); };

  auto first = cache.Get(0, 1, render);
  EXPECT_EQ(*first, "render 1");
  EXPECT_EQ(cache.Get(0, 1, render), first) << "same version: the kept answer itself";
  EXPECT_EQ(source.renders, 1);

  source.version = 2;
  EXPECT_EQ(*cache.Get(0, 2, render), "render 2") << "a moved version renders again";
  EXPECT_EQ(*cache.Get(0, 2, render), "render 2");
  EXPECT_EQ(*cache.Get(1, 2, render), "render 3") << "slots are kept apart";
  EXPECT_EQ(*cache.Get(0, 2, render), "render 2");
  EXPECT_EQ(source.renders, 3);
}

TEST(VersionedAnswerCacheTest, ARequestThatReadAnOlderVersionTakesANewerRender) {
  VersionedAnswerCache cache(1, 60s);
  Source source;
  auto render = [&] { return source(); };
  source.version = 6;
  EXPECT_EQ(*cache.Get(0, 6, render), "render 1");
  // Read version 5 just before the change to 6 was rendered: the newer answer is as current.
  EXPECT_EQ(*cache.Get(0, 5, render), "render 1");
  EXPECT_EQ(source.renders, 1);
}

TEST(VersionedAnswerCacheTest, UnknownVersionsAreNeverKept) {
  VersionedAnswerCache cache(1, 60s);
  Source source;
  auto render = [&] { return source(); };

  // The version could not be read: render, keep nothing.
  EXPECT_EQ(*cache.Get(0, std::nullopt, render), "render 1");
  EXPECT_EQ(*cache.Get(0, std::nullopt, render), "render 2");
  // The rows could not be read with their version: the answer is sent once, not kept.
  source.keepable = false;
  EXPECT_EQ(*cache.Get(0, 1, render), "render 3");
  EXPECT_EQ(*cache.Get(0, 1, render), "render 4");
  // A slot out of range renders every time.
  source.keepable = true;
  EXPECT_EQ(*cache.Get(7, 1, render), "render 5");
  EXPECT_EQ(*cache.Get(7, 1, render), "render 6");
}

TEST(VersionedAnswerCacheTest, AnAnswerExpiresAfterItsMaximumAge) {
  // Kept while younger than its maximum age (a minute: far longer than this test runs).
  VersionedAnswerCache young(1, 60s);
  Source kept;
  EXPECT_EQ(*young.Get(0, 1, [&] { return kept(); }), "render 1");
  EXPECT_EQ(*young.Get(0, 1, [&] { return kept(); }), "render 1");

  // Rendered afresh once it is older than that, the version unchanged.
  VersionedAnswerCache cache(1, 30ms);
  Source source;
  auto render = [&] { return source(); };
  EXPECT_EQ(*cache.Get(0, 1, render), "render 1");
  const auto rendered = std::chrono::steady_clock::now();  // the answer is no younger
  std::this_thread::sleep_until(rendered + 30ms);
  EXPECT_EQ(*cache.Get(0, 1, render), "render 2") << "a hand edit shows after the maximum age";
}

TEST(VersionedAnswerCacheTest, ABurstAfterAChangeRendersOnce) {
  VersionedAnswerCache cache(1, 60s);
  constexpr int kRequests = 8;
  std::atomic<int> renders{0}, arrived{0};
  // The render goes on only once every request of the burst has come: those after the first
  // come while it renders.
  auto render_during_burst = [&] {
    ++renders;
    EXPECT_TRUE(test::WaitUntil([&] { return arrived.load() == kRequests; }));
    return Rendered{"tree", 5};
  };
  std::vector<std::thread> requests;
  std::atomic<int> served{0};
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&] {
      ++arrived;
      if (*cache.Get(0, 5, render_during_burst) == "tree") ++served;
    });
  }
  for (auto& t : requests) t.join();
  EXPECT_EQ(served, kRequests);
  EXPECT_EQ(renders, 1);
}

}  // namespace
}  // namespace cm::web
