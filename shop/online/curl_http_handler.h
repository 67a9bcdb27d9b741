#pragma once
// The client's own HTTP handler over libcurl: HTTPS only, no redirects,
// cookies, credentials or content decoding, the peer's certificate and host
// name always verified, connections pooled and renewed after five minutes,
// response headers limited to 64 KiB.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "shop/online/http_handler.h"

namespace oskel::shop {

class CurlHttpHandler : public HttpHandler {
 public:
  struct Options {
    // A file of certificates to trust in place of the system's (without
    // one, the system's authorities: SystemTrustSslOptions).
    std::optional<std::string> CaFile;
    std::chrono::seconds ConnectTimeout{15};
    std::chrono::seconds ConnectionLife{300};
    std::size_t HeaderLimit = 65536;
  };

  explicit CurlHttpHandler(Options options);
  ~CurlHttpHandler() override;

  std::unique_ptr<HttpResponse> Send(const HttpRequest& request, Deadline deadline,
                                     std::stop_token stop) override;

  struct Shared;

 private:
  Options options_;
  std::shared_ptr<Shared> shared_;
};

// A date of an HTTP header (Date, Retry-After) as seconds since 1970.
std::optional<std::int64_t> ParseHttpDate(const std::string& text);

}  // namespace oskel::shop
