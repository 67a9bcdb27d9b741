#pragma once
// The one way the shop reaches the network: an HTTP GET whose response is
// handed over as soon as its headers are in, with the body pulled by the
// caller in reads of its own size, so that size limits, time limits and
// cancellation hold between any two reads. The client's own handler goes
// over libcurl (curl_http_handler.h); tests put a fake server behind it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskel::shop {

using Deadline = std::chrono::steady_clock::time_point;

// A transport failure: no connection, a broken stream, a refused
// certificate, headers over their limit.
class HttpRequestException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A time limit of the request (not the caller's cancellation) ran out.
class TimeoutException : public std::runtime_error {
 public:
  TimeoutException() : std::runtime_error("timed out") {}
};

struct HttpRequest {
  std::string Url;
  // Name and value, sent as given.
  std::vector<std::pair<std::string, std::string>> Headers;
};

class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Up to `out.size()` bytes, 0 at the end of the body. Raises
  // HttpRequestException on a transport failure, TimeoutException past the
  // deadline and CancelledException when `stop` is requested.
  virtual std::size_t Read(std::span<char> out, Deadline deadline, std::stop_token stop) = 0;
};

struct HttpResponse {
  int Status = 0;
  // The final response's headers, names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::unique_ptr<HttpBody> Body;

  // The first header of this name, compared without letter case.
  std::optional<std::string> Header(std::string_view name) const;
  // Content-Length when it is a plain decimal number.
  std::optional<std::int64_t> ContentLength() const;
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Sends a GET and returns once the final response's headers are in.
  // Failures as HttpBody::Read.
  virtual std::unique_ptr<HttpResponse> Send(const HttpRequest& request, Deadline deadline,
                                             std::stop_token stop) = 0;
};

}  // namespace oskel::shop
