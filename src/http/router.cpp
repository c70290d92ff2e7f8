#include "http/router.h"

#include <array>
#include <cctype>
#include <exception>

namespace cm::http {

namespace {

struct MethodWord {
  std::string_view word;
  std::string_view method;
};

// The first word of an operation name, in title case, and the method it stands for.
constexpr std::array<MethodWord, 11> kMethodWords{{
    {"Get", "GET"},
    {"Head", "HEAD"},
    {"Patch", "PATCH"},
    {"Put", "PUT"},
    {"Post", "POST"},
    {"Delete", "DELETE"},
    {"Options", "OPTIONS"},
    {"Connect", "CONNECT"},
    {"Trace", "TRACE"},
    {"All", "*"},
    {"Any", "*"},
}};

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

bool IsAsciiAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80;
}

std::string Lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A prefix route serves its prefix and everything below it, but "/public" does not serve
// "/publicity".
bool PrefixMatches(std::string_view prefix, std::string_view path) {
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  if (path.size() == prefix.size() || prefix.empty()) return true;
  return prefix.back() == '/' || path[prefix.size()] == '/';
}

// An empty method matches every route whatever its method (see Router::Counted).
bool MethodMatches(std::string_view route_method, std::string_view method) {
  return route_method == "*" || route_method == method || method.empty();
}

}  // namespace

OperationRoute RouteFromOperationName(std::string_view operation) {
  OperationRoute result;
  if (operation.empty() || !IsUpper(operation.front())) return result;
  for (char c : operation)
    if (!IsAsciiAlnum(c)) return result;

  // Cut before every capital letter.
  std::vector<std::string_view> words;
  size_t start = 0;
  for (size_t i = 1; i <= operation.size(); ++i) {
    if (i == operation.size() || IsUpper(operation[i])) {
      words.push_back(operation.substr(start, i - start));
      start = i;
    }
  }

  for (const auto& candidate : kMethodWords) {
    if (candidate.word == words.front()) {
      result.method = std::string(candidate.method);
      break;
    }
  }
  if (result.method.empty()) return result;

  for (size_t i = 1; i < words.size(); ++i) {
    result.path += '/';
    result.path += Lower(words[i]);
  }
  result.ok = true;
  return result;
}

void Router::Handle(std::string_view method, std::string path, std::vector<Handler> handlers) {
  Route route;
  route.method = std::string(method);
  route.path = std::move(path);
  route.chain = global_middleware_;
  route.chain.insert(route.chain.end(), root_middleware_.begin(), root_middleware_.end());
  for (auto& handler : handlers) route.chain.push_back(std::move(handler));
  routes_.push_back(std::move(route));
}

void Router::HandlePrefix(std::string_view method, std::string prefix,
                          std::vector<Handler> handlers) {
  Handle(method, std::move(prefix), std::move(handlers));
  routes_.back().prefix = true;
}

void Router::Use(Handler middleware) {
  root_middleware_.push_back(std::move(middleware));
}

void Router::UseGlobal(Handler middleware) {
  // Every chain already starts with the global middleware registered so far; the new one goes
  // right after them so that global middleware keeps its registration order.
  const auto position = static_cast<std::ptrdiff_t>(global_middleware_.size());
  for (auto& route : routes_) route.chain.insert(route.chain.begin() + position, middleware);
  global_middleware_.push_back(std::move(middleware));
}

void Router::OnAnyErrorCode(Handler handler) {
  error_handler_ = std::move(handler);
}

const Route* Router::Match(std::string_view method, std::string_view path) const {
  for (const auto& route : routes_)
    if (!route.prefix && route.path == path && MethodMatches(route.method, method)) return &route;

  const Route* best = nullptr;
  for (const auto& route : routes_) {
    if (!route.prefix || !MethodMatches(route.method, method)) continue;
    if (!PrefixMatches(route.path, path)) continue;
    if (best == nullptr || route.path.size() > best->path.size()) best = &route;
  }
  return best;
}

bool Router::RunOnIoThread(std::string_view method, std::string_view path) {
  for (auto& route : routes_) {
    if (!route.prefix && route.method == method && route.path == path) {
      route.on_io_thread = true;
      return true;
    }
  }
  return false;
}

const Route* Router::Resolve(std::string_view method, std::string_view path) const {
  const Route* route = Match(method, path);
  if (route != nullptr || method != "HEAD") return route;
  // The static directories answer HEAD like their GET, without the body. An API route answers
  // only the methods it lists: a HEAD of it would run its GET handler, token check and database
  // read included.
  route = Match("GET", path);
  return route != nullptr && route->prefix ? route : nullptr;
}

const Route* Router::Counted(std::string_view method, std::string_view path) const {
  if (path.empty()) return nullptr;
  if (const Route* route = Resolve(method, path)) return route;
  return Match({}, path);
}

bool Router::RunsOnIoThread(std::string_view method, std::string_view path) const {
  const Route* route = Resolve(method, path);
  return route != nullptr && route->on_io_thread;
}

void Router::Serve(Context& ctx) const {
  const Route* route = Resolve(ctx.Method(), ctx.Path());

  if (route != nullptr) {
    ctx.SetRoutePattern(route->path);
    ctx.SetChain(&route->chain);
  } else {
    // No route: the global middleware still runs, so that every answer carries its headers.
    ctx.SetStatus(404);
    ctx.SetChain(&global_middleware_);
    if (const Route* known = Counted(ctx.Method(), ctx.Path())) ctx.SetRoutePattern(known->path);
  }
  try {
    ctx.Next();
  } catch (...) {
    ctx.StopExecution();
    ctx.SetStatus(500);
    ctx.MutableRes().ClearBody();
  }
  RunErrorHandler(ctx);
}

void Router::ServeError(Context& ctx, int status) const {
  if (const Route* known = Counted(ctx.Method(), ctx.Path())) ctx.SetRoutePattern(known->path);
  ctx.SetStatus(status);
  ctx.SetChain(&global_middleware_);
  try {
    ctx.Next();
  } catch (...) {
    ctx.SetStatus(status);
  }
  RunErrorHandler(ctx);
}

void Router::RunErrorHandler(Context& ctx) const {
  if (!error_handler_ || ctx.Status() < 400 || !ctx.BodyEmpty()) return;
  try {
    error_handler_(ctx);
  } catch (...) {
    // The status alone still tells the client what happened.
  }
}

bool Party::HandleOperation(std::string_view operation, Handler handler) {
  OperationRoute route = RouteFromOperationName(operation);
  if (!route.ok) return false;
  std::vector<Handler> chain = middleware_;
  chain.push_back(std::move(handler));
  router_.Handle(route.method, prefix_ + route.path, std::move(chain));
  return true;
}

}  // namespace cm::http
