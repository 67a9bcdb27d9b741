#pragma once
// The shop's only way to the shop server: the signed catalogue with a
// conditional request, a pack's preview archive, its signed manifest and
// its archive, the last resumable across broken connections and network
// outages. It talks to no other place than the server's base address,
// keeps every body within a limit, retries what is worth retrying and
// turns every failure into one of three kinds its callers act on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "shop/online/http_handler.h"
#include "shop/online/network_watch.h"
#include "shop/store/pack_manifest.h"
#include "shop/store/shop_paths.h"
#include "shop/store/signed_catalogue.h"
#include "shop/store/signed_text.h"

namespace oskel::shop {

enum class ShopFailureKind { Response, Http, Offline };

class ShopFailure : public std::runtime_error {
 public:
  explicit ShopFailure(ShopFailureKind kind, int status = 0);
  ShopFailureKind Kind;
  int Status;
  bool IsHttp(int status) const { return Kind == ShopFailureKind::Http && Status == status; }
};

// An answer with another status than the one expected; it never leaves the
// client as it is.
class HttpFailure : public std::runtime_error {
 public:
  HttpFailure(int status, std::optional<std::chrono::seconds> retryAfter);
  int Status;
  std::optional<std::chrono::seconds> RetryAfter;
  bool Retryable;
};

struct CatalogueResponse {
  std::optional<std::string> Text;  // none: the catalogue is unchanged
  std::optional<std::string> ETag;
  bool operator==(const CatalogueResponse&) const = default;
};

// Where the shop server is: the build's setting, which a test build may
// point elsewhere. Overrides count only where a test key is set.
struct ShopServer {
  using Lookup = std::function<std::optional<std::string>(const std::string&)>;
  // OSKEL_SHOP_URL of the environment, else of the build; empty: there is
  // no server and the shop stays offline. As for the certificate file, the
  // environment counts only where a test key is set and never in a
  // versioned build.
  static std::string BaseAddress(const Lookup& lookup, std::string_view built, bool versionedBuild);
  // A file of certificates to trust in place of the system's
  // (OSKEL_SHOP_CA): only where a test key is set and, as for the test key
  // itself, never in a versioned build (AppVersionInfo::Released).
  static std::optional<std::string> CaFile(const Lookup& lookup, bool versionedBuild);
  static std::string FromProcess();
  static std::optional<std::string> CaFromProcess();
  // A variable of the process environment, or none.
  static std::optional<std::string> ProcessVariable(const std::string& name);
  static std::string_view Built();
};

class ShopClient {
 public:
  using OnlineFn = std::function<bool()>;
  // Waits, raising CancelledException when `stop` is requested first.
  using SleepFn = std::function<void(std::chrono::milliseconds, std::stop_token)>;
  using NowFn = std::function<std::chrono::system_clock::time_point()>;
  using OnlineChanged = std::function<void(bool)>;
  using Progress = std::function<void(std::int64_t)>;

  static constexpr std::int64_t kBodyLimit = 4194304;
  static constexpr std::size_t kChunk = 65536;
  static constexpr std::chrono::seconds kRequestLimit{30};
  static constexpr std::chrono::hours kDownloadLimit{1};

  // Raises std::invalid_argument "app version" when the version does not
  // parse. Without `online` the client follows the platform's network and
  // raises NetworkReturned when it comes back.
  ShopClient(ShopPaths paths, ShopTrust trust, const std::string& appVersion,
             std::string baseAddress, std::shared_ptr<HttpHandler> handler = nullptr,
             OnlineFn online = nullptr, SleepFn sleep = nullptr, NowFn now = nullptr);
  ~ShopClient();
  ShopClient(const ShopClient&) = delete;
  ShopClient& operator=(const ShopClient&) = delete;

  CatalogueResponse Catalogue(const std::optional<std::string>& etag, std::stop_token stop = {});
  std::string Preview(const CatalogueEntry& entry, std::stop_token stop = {});
  std::string Manifest(const std::string& pack, std::stop_token stop = {});
  // The path of the verified archive in Downloads.
  std::string Archive(const PackManifest& manifest, const OnlineChanged& onlineChanged,
                      const Progress& progress, std::stop_token stop = {});
  void WaitForInternet(const OnlineChanged& onlineChanged, std::stop_token stop);
  bool Online() const { return online_(); }

  int SubscribeNetworkReturned(std::function<void()> handler);
  void UnsubscribeNetworkReturned(int token);
  // Stops following the network; requests still work.
  void Dispose();

  const std::string& BaseAddress() const { return base_; }
  const std::string& UserAgent() const { return userAgent_; }
  std::string PartialFile(const PackManifest& manifest) const;

  // The host name of an absolute address ("" when it has none).
  static std::string HostOf(const std::string& url);
  // Whether `url` goes to the base address's scheme, host and port, and
  // the scheme is https.
  static bool Reaches(const std::string& base, const std::string& url);
  // The wait before try n + 1: the larger of 2^n s and the Retry-After
  // (0 to 300 s).
  static std::chrono::seconds Delay(const std::optional<std::chrono::seconds>& retryAfter, int n);
  // The Retry-After of an answer: seconds, or a date less the answer's
  // Date (or `now`); below 0 taken as 0.
  static std::optional<std::chrono::seconds> RetryAfter(const HttpResponse& response,
                                                        std::chrono::system_clock::time_point now);
  // The default delay: a wait on the stop token.
  static void CancellableSleep(std::chrono::milliseconds duration, std::stop_token stop);

 private:
  std::unique_ptr<HttpResponse> Send(const std::string& path, const HttpRequest& extra,
                                     Deadline deadline, std::stop_token stop);
  std::string Fetch(const std::string& path, std::stop_token stop, bool retries);
  std::string ReadLimited(HttpResponse& response, std::int64_t limit, Deadline deadline,
                          std::stop_token stop, const std::function<void()>& tooLarge);
  void Attempt(const PackManifest& manifest, const std::string& partial, std::int64_t length,
               const Progress& progress, std::stop_token stop);
  void CheckAddress(const std::string& url) const;
  void TryDelete(const std::string& path) const;
  void RaiseNetworkReturned();

  ShopPaths paths_;
  ShopTrust trust_;
  std::string base_;
  std::string userAgent_;
  std::shared_ptr<HttpHandler> handler_;
  OnlineFn online_;
  SleepFn sleep_;
  NowFn now_;
  std::mutex eventLock_;
  std::map<int, std::function<void()>> returned_;
  int nextToken_ = 1;
  std::unique_ptr<NetworkWatch> watch_;
};

}  // namespace oskel::shop
