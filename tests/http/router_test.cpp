/*
 * Runs requests through a Router in memory, without a socket, and checks which handlers ran and in
 * what order. Mark and Answer build handlers that append their names to a shared trace; the first
 * kind passes the request on, the second ends the chain. The fixture's error handler leaves its
 * name there too, so a request that finds no route is visible as well. The fixture's Serve clears
 * the trace before each request and hands back the context, from which the tests read status and
 * body.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "http/router.h"

namespace cm::http {
namespace {

Context MakeContext(std::string method, std::string path) {
  Request request;
  request.method = std::move(method);
  // The target takes its copy before the next line moves path away; in the other order it would be
  // built from a moved-from string.
  request.target = path;
  request.path = std::move(path);
  return Context(std::move(request));
}

// A middleware that notes its name in trace and passes the request on.
Handler Mark(std::vector<std::string>& trace, std::string name) {
  // The name is captured by value because the handler outlives this call, the trace by reference
  // because the test reads it after the request.
  return [&trace, name](Context& ctx) {
    trace.push_back(name);
    ctx.Next();
  };
}

Handler Answer(std::vector<std::string>& trace, std::string name, std::string body = "ok") {
  // Without a call to Next, nothing registered behind this handler runs. The default body is not
  // empty, so the answer counts as complete.
  return [&trace, name, body](Context& ctx) {
    trace.push_back(name);
    ctx.Write(body, "text/plain");
  };
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes a body of its own, so a test can tell an answer made here from one a handler left
    // behind.
    router.OnAnyErrorCode([this](Context& ctx) {
      trace.push_back("error-handler");
      ctx.WriteJson("{}");
    });
  }

  Context Serve(std::string method, std::string path) {
    trace.clear();
    Context ctx = MakeContext(std::move(method), std::move(path));
    router.Serve(ctx);
    return ctx;
  }

  Router router;
  std::vector<std::string> trace;
};

// Registration order differs from running order here: identity is registered last and runs first,
// while the static route comes before both Use calls and so skips recover and logger.
TEST_F(RouterTest, ChainOrderIsGlobalThenRootThenGroupThenHandler) {
  router.HandlePrefix("GET", "/public", {Answer(trace, "static")});
  router.Use(Mark(trace, "recover"));
  router.Use(Mark(trace, "logger"));
  Party group(router, "/api/contract");
  group.Use(Mark(trace, "auth"));
  // The operation name supplies method and path, and the group puts its prefix in front:
  // PostSectionAdd is served as POST /api/contract/section/add.
  ASSERT_TRUE(group.HandleOperation("PostSectionAdd", Answer(trace, "add")));
  router.UseGlobal(Mark(trace, "identity"));

  Serve("POST", "/api/contract/section/add");
  EXPECT_EQ(trace, (std::vector<std::string>{"identity", "recover", "logger", "auth", "add"}));

  // Root middleware applies only to routes registered after it; global ones to all.
  Serve("GET", "/public/a.pdf");
  EXPECT_EQ(trace, (std::vector<std::string>{"identity", "static"}));
}

TEST_F(RouterTest, GlobalMiddlewareKeepsRegistrationOrderAndReachesLaterRoutes) {
  router.Handle("GET", "/before", {Answer(trace, "before")});
  router.UseGlobal(Mark(trace, "first"));
  router.UseGlobal(Mark(trace, "second"));
  router.Handle("GET", "/after", {Answer(trace, "after")});

  Serve("GET", "/before");
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "second", "before"}));
  Serve("GET", "/after");
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "second", "after"}));
}

TEST_F(RouterTest, UnknownPathAndUnlistedMethodAnswer404ThroughGlobalMiddleware) {
  router.UseGlobal(Mark(trace, "identity"));
  Party login(router, "/api/login");
  // A name that is only a method adds no path, so the route is the group's prefix itself.
  login.HandleOperation("Post", Answer(trace, "login"));

  // The three misses are a known path with another method, an unknown path, and a known path with
  // a trailing slash, which is not folded onto the route without one.
  for (auto [method, path] : {std::pair{"GET", "/api/login"}, std::pair{"POST", "/api/nothing"},
                              std::pair{"POST", "/api/login/"}}) {
    SCOPED_TRACE(std::string(method) + " " + path);
    Context ctx = Serve(method, path);
    EXPECT_EQ(ctx.Status(), 404);
    EXPECT_EQ(trace, (std::vector<std::string>{"identity", "error-handler"}));
  }
}

TEST_F(RouterTest, MiddlewareThatDoesNotCallNextStopsTheChain) {
  Party group(router, "/api/projectAccount");
  group.Use([this](Context& ctx) {
    trace.push_back("auth");
    ctx.SetStatus(401);
    ctx.WriteJson(R"({"code": "501"})");
  });
  group.HandleOperation("Get", Answer(trace, "profile"));

  Context ctx = Serve("GET", "/api/projectAccount");
  EXPECT_EQ(ctx.Status(), 401);
  // The answer has a body, so the error handler stays out of it.
  EXPECT_EQ(trace, (std::vector<std::string>{"auth"}));
  EXPECT_EQ(ctx.Res().body, R"({"code": "501"})");
}

TEST_F(RouterTest, ErrorHandlerRunsOnlyForErrorStatusWithEmptyBody) {
  // The error handler takes over from status 400 upwards: 399 is left alone and 400 is handled. A
  // body written by the route keeps it out, as in the 404 case with "gone".
  const struct {
    int status;
    const char* body;
    bool handled;
  } cases[] = {
      {200, "", false}, {302, "", false}, {399, "", false},     {400, "", true},
      {500, "", true},  {418, "", true},  {404, "gone", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh router for each case, so that /x has only this case's handler and the flag belongs
    // to this case alone.
    Router local;
    bool handled = false;
    local.OnAnyErrorCode([&handled](Context&) { handled = true; });
    local.Handle("GET", "/x", {[&c](Context& ctx) {
                   ctx.SetStatus(c.status);
                   if (*c.body != '\0') ctx.Write(c.body, "text/plain");
                 }});
    Context ctx = MakeContext("GET", "/x");
    local.Serve(ctx);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(ctx.Status(), c.status);
  }
}

TEST_F(RouterTest, ExceptionEscapingTheChainAnswers500) {
  router.Handle("GET", "/boom", {[](Context& ctx) {
                  ctx.Write("partial", "text/plain");
                  // The text written before the throw must not survive: the answer ends up with
                  // status 500 and only the error handler's body.
                  throw std::runtime_error("boom");
                }});
  Context ctx = Serve("GET", "/boom");
  EXPECT_EQ(ctx.Status(), 500);
  EXPECT_EQ(ctx.Res().body, "{}");
  EXPECT_EQ(trace, (std::vector<std::string>{"error-handler"}));
}

TEST_F(RouterTest, PrefixRoutesMatchWholeSegmentsAndPreferTheLongest) {
  router.HandlePrefix("GET", "/public", {Answer(trace, "public")});
  router.HandlePrefix("GET", "/swagger/", {Answer(trace, "swagger")});
  router.HandlePrefix("GET", "/public/special", {Answer(trace, "special")});
  router.Handle("GET", "/public/exact", {Answer(trace, "exact")});

  // /publicity begins with the characters of /public but is another segment, so it misses.
  // /public/special/x fits two prefixes and goes to the longer one, although that was registered
  // later, and an exact route wins over a prefix. A prefix registered with a trailing slash does
  // not cover the path without it.
  const struct {
    const char* path;
    const char* handler;
  } cases[] = {
      {"/public", "public"},
      {"/public/a/b.pdf", "public"},
      {"/publicity", "error-handler"},
      {"/public/special/x", "special"},
      {"/public/exact", "exact"},
      {"/swagger/", "swagger"},
      {"/swagger/index.html", "swagger"},
      {"/swagger", "error-handler"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Serve("GET", c.path);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0], c.handler);
  }
}

TEST_F(RouterTest, HeadIsServedByStaticDirectoriesOnlyAndAnyMatchesEveryMethod) {
  router.Handle("GET", "/page", {Answer(trace, "get")});
  router.Handle("HEAD", "/own", {Answer(trace, "head")});
  router.Handle("GET", "/own", {Answer(trace, "get-own")});
  router.Handle("*", "/any", {Answer(trace, "any")});
  router.HandlePrefix("GET", "/public", {Answer(trace, "static")});
  Party contract(router, "/api/contract");
  contract.Use(Mark(trace, "auth"));
  ASSERT_TRUE(contract.HandleOperation("GetSectionAll", Answer(trace, "section-all")));

  // The trace tells the two handlers of /own apart, and shows that auth does not run when the
  // group's route misses.
  const struct {
    const char* method;
    const char* path;
    std::vector<std::string> trace;
    int status;
  } cases[] = {
      // An exact GET route does not answer HEAD: the catch-all 404, no handler or check runs.
      {"HEAD", "/page", {"error-handler"}, 404},
      {"HEAD", "/api/contract/section/all", {"error-handler"}, 404},
      {"GET", "/api/contract/section/all", {"auth", "section-all"}, 200},
      {"HEAD", "/own", {"head"}, 200},
      {"HEAD", "/public/a.pdf", {"static"}, 200},
      {"HEAD", "/public", {"static"}, 200},
      {"DELETE", "/any", {"any"}, 200},
      {"HEAD", "/any", {"any"}, 200},
      {"POST", "/page", {"error-handler"}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Context ctx = Serve(c.method, c.path);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(ctx.Status(), c.status);
  }
}

TEST_F(RouterTest, ServeErrorRunsGlobalMiddlewareAndTheErrorHandler) {
  router.UseGlobal(Mark(trace, "identity"));
  // Method and path are empty, as for a request that was never parsed. No route is looked up, so
  // the status stays 413 instead of becoming 404.
  Context ctx = MakeContext("", "");
  router.ServeError(ctx, 413);
  EXPECT_EQ(ctx.Status(), 413);
  EXPECT_EQ(trace, (std::vector<std::string>{"identity", "error-handler"}));
}

}  // namespace
}  // namespace cm::http
