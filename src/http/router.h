#pragma once
// Route table of the HTTP layer: exact (method, path) routes and prefix routes, each with its
// full handler chain fixed at registration, route groups with their own middleware, global
// middleware, and one handler for every error status whose answer body is still empty.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace cm::http {

struct Route {
  std::string method;  // "GET", ...; "*" for any method
  std::string path;    // exact path, or the prefix of a prefix route
  bool prefix = false;
  std::vector<Handler> chain;
  bool on_io_thread = false;  // see Router::RunOnIoThread
};

// What the naming rule makes of a controller operation name: "PostSectionSerialUpdate" gives
// method "POST" and path "/section/serial/update"; "Get" gives "GET" and "". A first word that
// names no method (or "All"/"Any", which give "*") leaves ok false.
struct OperationRoute {
  bool ok = false;
  std::string method;
  std::string path;
};
OperationRoute RouteFromOperationName(std::string_view operation);

class Router {
 public:
  // Registers a route; its chain is: global middleware, the root middleware added so far with
  // Use, then the given handlers.
  void Handle(std::string_view method, std::string path, std::vector<Handler> handlers);
  // A route for every path that starts with prefix (the prefix itself included).
  void HandlePrefix(std::string_view method, std::string prefix, std::vector<Handler> handlers);
  // Appended to the root middleware: applies to routes registered after this call.
  void Use(Handler middleware);
  // Put at the very front of the chain of every route, registered before or after.
  void UseGlobal(Handler middleware);
  // Runs at the end of a request whose status is >= 400 and whose body is empty.
  void OnAnyErrorCode(Handler handler);

  // Runs the request through its route (or 404) and the error handler. HEAD is answered by a
  // HEAD route, or else by a GET prefix route (static directories); an exact GET route does not
  // answer it. Exceptions escaping a chain answer 500 (the recovery middleware normally catches
  // them first).
  void Serve(Context& ctx) const;
  // Answers a request that never reached a route (malformed, too large) with status: the global
  // middleware runs, then the error handler.
  void ServeError(Context& ctx, int status) const;

  // Marks the exact route (method, path) as one whose handlers never wait (no database, file or
  // network): the server then runs it on the connection's I/O thread instead of handing it to the
  // worker pool and back, two thread switches fewer per request. False when no such route exists.
  bool RunOnIoThread(std::string_view method, std::string_view path);
  // Whether a request for (method, path) is served by a route marked so.
  bool RunsOnIoThread(std::string_view method, std::string_view path) const;

  const std::vector<Route>& Routes() const { return routes_; }

 private:
  // The exact route of (method, path), else its longest prefix route; an empty method stands
  // for any method.
  const Route* Match(std::string_view method, std::string_view path) const;
  // The route that serves (method, path): the exact match, or for HEAD the GET prefix route.
  const Route* Resolve(std::string_view method, std::string_view path) const;
  // The route a request for (method, path) is counted under in the metrics: the one that serves
  // it, or else the route of that path under another method (a HEAD of an API route, a wrong
  // method). Null for a path no route knows, or none (a request that could not be read).
  const Route* Counted(std::string_view method, std::string_view path) const;
  void RunErrorHandler(Context& ctx) const;

  std::vector<Route> routes_;
  std::vector<Handler> root_middleware_;
  std::vector<Handler> global_middleware_;  // also already spliced into routes_
  Handler error_handler_;
};

// A named group of routes under a common path prefix with its own middleware.
class Party {
 public:
  Party(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
  void Use(Handler middleware) { middleware_.push_back(std::move(middleware)); }
  // Registers the route that the naming rule derives from operation; returns false when the
  // name derives no route.
  bool HandleOperation(std::string_view operation, Handler handler);

 private:
  Router& router_;
  std::string prefix_;
  std::vector<Handler> middleware_;
};

}  // namespace cm::http
