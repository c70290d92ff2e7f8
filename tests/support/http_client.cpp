/*
 * Talks to a server in two ways: whole HTTP requests through libcurl, and bytes of the test's
 * choosing over a plain socket. The short forms fill in BaseUrl() and pass on to the functions
 * that take a base URL; each call opens its own connection and blocks. A failed exchange comes
 * back as a value, such as status 0 or an empty text. The port functions at the end pick a
 * loopback port for a server that a test starts itself.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>

#include "http/context.h"

namespace cm::test {

namespace {

// curl_global_init has to run before the first handle is made; call_once keeps requests from
// several threads to a single initialisation.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl may deliver a body in several pieces, hence append. Returning anything but the full count
// would abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();  // a new answer begins (after a "100 Continue", for example)
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                         std::string(Trim(line.substr(colon + 1))));
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct HostPort {
  std::string host;
  std::string port;
};

// "http://host:port[/...]" -> host and port.
HostPort ParseBaseUrl(std::string_view url) {
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  size_t colon = url.rfind(':');
  if (colon == std::string_view::npos) return {std::string(url), "80"};
  return {std::string(url.substr(0, colon)), std::string(url.substr(colon + 1))};
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (http::EqualsIgnoreCase(key, name)) return value;
  return {};
}

std::string BaseUrl() {
  const char* url = std::getenv("CM_TEST_BASE_URL");
  return url == nullptr ? std::string() : std::string(url);
}

HttpResponse HttpRequest(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body) {
  return HttpRequestAt(BaseUrl(), method, target, headers, body);
}

HttpResponse HttpRequestAt(std::string_view base_url, std::string_view method,
                           std::string_view target,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::string_view body) {
  InitCurlOnce();
  HttpResponse response;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return response;

  const std::string url = std::string(base_url) + std::string(target);
  const std::string method_text(method);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 30000L);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // HEAD needs NOBODY: with only the method word changed, curl would wait for the body that
  // Content-Length announces.
  if (method == "HEAD") {
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    // curl keeps this pointer without copying, so body must live until curl_easy_perform returns.
    // The size is given because a string_view need not end in a zero byte and may contain some.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  curl_slist* raw_list = nullptr;
  // Sent at once: tests should not wait for "100 Continue".
  raw_list = curl_slist_append(raw_list, "Expect:");
  for (const auto& [name, value] : headers) {
    // curl drops "Name:" but sends "Name;" as a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw_list = curl_slist_append(raw_list, line.c_str());
  }
  std::unique_ptr<curl_slist, SlistDeleter> list(raw_list);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());

  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &response.headers);

  // Headers and body collected before the failure are dropped, so status 0 comes with nothing
  // else.
  if (curl_easy_perform(curl.get()) != CURLE_OK) return HttpResponse{};
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

std::string RawExchange(std::string_view bytes, int timeout_ms) {
  return RawExchangeAt(BaseUrl(), bytes, timeout_ms);
}

std::string RawExchangeAt(std::string_view base_url, std::string_view bytes, int timeout_ms) {
  return RawExchangeUntilClosedAt(base_url, bytes, timeout_ms).received;
}

RawExchangeResult RawExchangeUntilClosedAt(std::string_view base_url, std::string_view bytes,
                                           int cap_ms) {
  RawExchangeResult result;
  const HostPort where = ParseBaseUrl(base_url);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found) != 0) return result;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);

  int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd < 0) return result;
  std::unique_ptr<int, void (*)(int*)> socket_guard(&fd, [](int* s) { ::close(*s); });
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) return result;

  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error here, where SIGPIPE would
    // end the test program. send may take only part of the bytes, so the loop moves on by n.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<size_t>(n);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cap_ms);
  char buffer[16 * 1024];
  while (true) {
    // Each wait gets only what is left of cap_ms: with 3000 and 1200 ms gone, poll waits at most
    // 1800. A server that keeps sending small pieces can't stretch the total.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is an orderly close and -1 an error such as a reset; both count as closed. The breaks
    // above leave it false.
    if (n <= 0) {
      result.closed = true;
      break;
    }
    result.received.append(buffer, static_cast<size_t>(n));
  }
  return result;
}

EphemeralPorts KernelEphemeralPorts() {
  EphemeralPorts ports;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned first = 0, last = 0;
  // An unreadable or implausible range leaves the defaults of EphemeralPorts.
  if (range >> first >> last && first > 0 && first <= last && last <= 65535) {
    ports.first = static_cast<unsigned short>(first);
    ports.last = static_cast<unsigned short>(last);
  }
  return ports;
}

unsigned short FreeLoopbackPort() {
  // Below the ephemeral range (or above it when too little room is left below): a port inside
  // it can be taken by a client's own connection attempt while nothing listens on it.
  const EphemeralPorts ephemeral = KernelEphemeralPorts();
  // With the default range the pick is from 10000 to 32767. A range of 1024 to 60999 leaves 61000
  // to 65535 instead.
  unsigned first = 10000, last = ephemeral.first - 1u;
  if (ephemeral.first < 11000) {
    first = ephemeral.last + 1u;
    last = 65535;
  }
  // All callers share one generator, and mt19937 must not be used by two threads at once, hence
  // the lock.
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<unsigned> pick(first, last);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<unsigned short>(pick(random));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // bind fails when another socket holds the port. This socket is closed at once, so the port
    // isn't reserved for the caller.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (bound) return port;
  }
  return 0;
}

}  // namespace cm::test
