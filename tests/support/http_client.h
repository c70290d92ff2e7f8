#pragma once
// A blocking HTTP client for tests that talk to the running cm-server (libcurl).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cm::test {

struct HttpResponse {
  int status = 0;  // 0 when the request could not be made
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First header of that name, case-insensitive; empty when absent.
  std::string Header(std::string_view name) const;
};

// Base URL of the server under test, from CM_TEST_BASE_URL (e.g. "http://127.0.0.1:7071").
std::string BaseUrl();

// target is a path with optional query ("/api/login?x=1"); headers are "Name", "value" pairs.
HttpResponse HttpRequest(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::string_view body = {});

// Sends bytes as they stand on a fresh TCP connection and returns everything read until the
// server closes or timeout_ms passes (malformed-request tests).
std::string RawExchange(std::string_view bytes, int timeout_ms = 3000);

// The same against another server than CM_TEST_BASE_URL (tests that start one of their own).
HttpResponse HttpRequestAt(std::string_view base_url, std::string_view method,
                           std::string_view target,
                           const std::vector<std::pair<std::string, std::string>>& headers = {},
                           std::string_view body = {});
std::string RawExchangeAt(std::string_view base_url, std::string_view bytes, int timeout_ms = 3000);

// Everything read until the server closed the connection (closed), or until cap_ms passed
// (closed false; the cap only ends a test whose server would never close).
struct RawExchangeResult {
  std::string received;
  bool closed = false;
};
RawExchangeResult RawExchangeUntilClosedAt(std::string_view base_url, std::string_view bytes,
                                           int cap_ms = 60000);

// The kernel's range of ephemeral (client source) ports, /proc/sys/net/ipv4/ip_local_port_range.
struct EphemeralPorts {
  unsigned short first = 32768;
  unsigned short last = 60999;
};
EphemeralPorts KernelEphemeralPorts();

// A loopback TCP port that was free a moment ago and lies outside the ephemeral range, for a
// server a test starts in-process; 0 when none was found.
unsigned short FreeLoopbackPort();

}  // namespace cm::test
