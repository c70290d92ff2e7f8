#pragma once
// The one request context of this service's HTTP layer. Controllers, services, middleware and
// tests see only this type; the Beast session fills the request part and writes the answer part.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cm::http {

class Context;
using Handler = std::function<void(Context&)>;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // as received, path and query
  std::string path;    // percent-decoded path without the query
  std::string raw_query;
  std::vector<Header> headers;
  std::string body;
  std::string remote_addr;  // "ip:port"
};

// A byte range of a file on disk that the answer streams instead of an in-memory body.
struct FileBody {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the body is this text instead: a large answer shared by many requests as it is.
  std::shared_ptr<const std::string> shared_body;
  std::optional<FileBody> file;  // when set, the body is this file range

  void ClearBody() {
    body.clear();
    shared_body.reset();
    file.reset();
  }
};

class Context {
 public:
  explicit Context(Request request);

  // ---- request
  const std::string& Method() const { return request_.method; }
  const std::string& Path() const { return request_.path; }
  const std::string& RawQuery() const { return request_.raw_query; }
  const std::string& Body() const { return request_.body; }
  const std::string& RemoteAddr() const { return request_.remote_addr; }
  const Request& Req() const { return request_; }
  // Case-insensitive; the first header of that name, empty when absent.
  std::string_view RequestHeader(std::string_view name) const;
  bool HasRequestHeader(std::string_view name) const;
  // Query parameters, percent-decoded ('+' is a space), in the order received.
  const std::vector<std::pair<std::string, std::string>>& QueryParams() const;

  // The pattern of the route that serves the request (the route table's path or prefix), or
  // "unmatched": what metrics may name, never the raw path.
  std::string_view RoutePattern() const { return route_pattern_; }
  void SetRoutePattern(std::string_view pattern) { route_pattern_ = pattern; }

  // ---- per-request values, such as the verified token under "jwt"
  void SetValue(const std::string& key, std::any value) { values_[key] = std::move(value); }
  const std::any* Value(const std::string& key) const;

  // ---- handler chain
  void SetChain(const std::vector<Handler>* chain) {
    chain_ = chain;
    next_ = 0;
  }
  // Runs the next handler of the chain unless the chain was stopped.
  void Next();
  void StopExecution() { stopped_ = true; }
  bool IsStopped() const { return stopped_; }

  // ---- answer
  void SetStatus(int status) { response_.status = status; }
  int Status() const { return response_.status; }
  void SetHeader(std::string_view name, std::string value);  // replaces any of that name
  void AddHeader(std::string name, std::string value);       // e.g. a second Set-Cookie
  std::string_view ResponseHeader(std::string_view name) const;
  // Sets the body (replacing any) with the given content type.
  void Write(std::string body, std::string content_type);
  // A JSON document as the body, "application/json; charset=utf-8".
  void WriteJson(std::string json) { Write(std::move(json), "application/json; charset=utf-8"); }
  // A JSON document kept elsewhere (e.g. a cached answer) as the body, sent without a copy.
  void WriteSharedJson(std::shared_ptr<const std::string> json);
  bool BodyEmpty() const {
    return response_.body.empty() && !response_.file &&
           (!response_.shared_body || response_.shared_body->empty());
  }
  // Answers with the file at path, honouring Range and If-Modified-Since; a non-empty
  // download_name adds "Content-Disposition: attachment;filename=<name>". A missing file answers
  // 404, an unreadable one 403, both without a body. Returns false when nothing was sent.
  bool SendFile(const std::string& path, std::string_view download_name);
  const Response& Res() const { return response_; }
  Response& MutableRes() { return response_; }

 private:
  Request request_;
  Response response_;
  std::map<std::string, std::any, std::less<>> values_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
  const std::vector<Handler>* chain_ = nullptr;
  size_t next_ = 0;
  bool stopped_ = false;
  std::string_view route_pattern_ = "unmatched";
};

// Percent-decoding; '+' becomes a space when plus_is_space. nullopt on a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace cm::http
