/*
 * Implements the state that the handlers of one request share: lookups in the request, the query
 * parsed on demand, the walk along the handler chain and edits of the answer. A handler passes
 * control on by calling Next on the same context, and regains it when the later handlers return.
 * Both body writers clear the earlier body first, so a file or shared text set before cannot
 * remain beside the new one.
 */
#include "http/context.h"

#include <cctype>

namespace cm::http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 may be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be present: "%4" fails as 2 >= 2, while "%41" passes and gives 4 * 16 + 1
      // = 65, 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Context::Context(Request request) : request_(std::move(request)) {}

// The view points into request_; an absent header and an empty one look alike here, which
// HasRequestHeader can tell apart.
std::string_view Context::RequestHeader(std::string_view name) const {
  for (const auto& h : request_.headers)
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  return {};
}

bool Context::HasRequestHeader(std::string_view name) const {
  for (const auto& h : request_.headers)
    if (EqualsIgnoreCase(h.name, name)) return true;
  return false;
}

const std::vector<std::pair<std::string, std::string>>& Context::QueryParams() const {
  // Parsed on the first call only; an empty query is cached too.
  if (!query_) {
    query_.emplace();
    std::string_view q = request_.raw_query;
    while (!q.empty()) {
      size_t amp = q.find('&');
      std::string_view piece = q.substr(0, amp);
      q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
      if (piece.empty()) continue;
      size_t eq = piece.find('=');
      std::string_view key = piece.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      auto k = PercentDecode(key, true);
      auto v = PercentDecode(value, true);
      // A malformed escape keeps the raw text of that key or value: "a=%zz" yields "%zz".
      query_->emplace_back(k ? *k : std::string(key), v ? *v : std::string(value));
    }
  }
  return *query_;
}

const std::any* Context::Value(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void Context::Next() {
  if (stopped_ || chain_ == nullptr) return;
  if (next_ < chain_->size()) {
    // The index moves before the call, since the handler may call Next itself and would otherwise
    // run again.
    const Handler& h = (*chain_)[next_++];
    h(*this);
  }
}

void Context::SetHeader(std::string_view name, std::string value) {
  // Drops every match, duplicates included; the new header goes last.
  for (auto it = response_.headers.begin(); it != response_.headers.end();) {
    if (EqualsIgnoreCase(it->name, name))
      it = response_.headers.erase(it);
    else
      ++it;
  }
  response_.headers.push_back(Header{std::string(name), std::move(value)});
}

void Context::AddHeader(std::string name, std::string value) {
  response_.headers.push_back(Header{std::move(name), std::move(value)});
}

std::string_view Context::ResponseHeader(std::string_view name) const {
  for (const auto& h : response_.headers)
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  return {};
}

void Context::Write(std::string body, std::string content_type) {
  response_.ClearBody();
  response_.body = std::move(body);
  SetHeader("Content-Type", std::move(content_type));
}

void Context::WriteSharedJson(std::shared_ptr<const std::string> json) {
  response_.ClearBody();
  response_.shared_body = std::move(json);
  SetHeader("Content-Type", "application/json; charset=utf-8");
}

}  // namespace cm::http
