/*
 * Fetches the catalogue, previews, manifests and archives of packs from one shop server and turns
 * what goes wrong into a few exception types. Requests go through Send, which holds them to the
 * origin of the base address and refuses redirects; small bodies are read whole under a size
 * limit. An archive is downloaded into a partial file that survives failed attempts: Archive
 * measures it, Attempt adds to it, and the path is returned once size and hash match the manifest.
 * Network probe, sleep and clock are functions given to the constructor, and a requested stop ends
 * the loops with CancelledException.
 */
#include "shop/online/shop_client.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <system_error>

#include "base/crypto.h"
#include "common/install/app_version.h"
#include "shop/online/curl_http_handler.h"
#include "shop/store/installed_packs.h"
#include "shop/store/value_formats.h"

#ifndef OSKEL_SHOP_URL
#define OSKEL_SHOP_URL ""
#endif

namespace oskel::shop {

namespace {

// The status is used for Http alone. Response leaves the switch, so the last line also covers a
// value outside the enum.
std::string kindName(ShopFailureKind kind, int status) {
  switch (kind) {
    case ShopFailureKind::Http:
      return "HTTP " + std::to_string(status);
    case ShopFailureKind::Offline:
      return "Offline";
    case ShopFailureKind::Response:
      break;
  }
  return "Response";
}

// Scheme, host and port of an absolute address, the scheme and host in
// lower case, the port the scheme's own when none is written.
struct Origin {
  std::string Scheme;
  std::string Host;
  int Port = 0;
  bool operator==(const Origin&) const = default;
};

// The cast to unsigned char is needed: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns nothing when the text is not plainly scheme, host and port, so that a comparison fails
// instead of resting on a guess. Scheme HTTPS, host Shop and port text 8443 give {https, shop,
// 8443}.
std::optional<Origin> originOf(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Origin origin;
  origin.Scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  // The authority ends at the first slash, question mark or hash sign; when there is none, it is
  // the whole rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information is refused, because what stands before the @ can look like the host while the
  // request goes to what follows it.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view portText;
  // An IPv6 host stands in brackets and has colons of its own, so the port is looked for only
  // after the closing bracket. The host keeps its brackets here.
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    origin.Host = lower(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    std::size_t at = authority.rfind(':');
    origin.Host = lower(authority.substr(0, at));
    if (at != std::string_view::npos) portText = authority.substr(at + 1);
  }
  if (origin.Host.empty()) return std::nullopt;
  if (portText.empty()) {
    // With the default filled in, an https address without a port equals one that writes 443.
    // Other schemes get 0. A colon with nothing after it counts as no port.
    origin.Port = origin.Scheme == "https" ? 443 : origin.Scheme == "http" ? 80 : 0;
  } else {
    // At most five digits, so the sum below stays within 99999 and cannot overflow.
    if (portText.size() > 5) return std::nullopt;
    for (char c : portText) {
      if (c < '0' || c > '9') return std::nullopt;
      origin.Port = origin.Port * 10 + (c - '0');
    }
  }
  return origin;
}

std::string hostOfUrl(const std::string& url) {
  auto origin = originOf(url);
  if (!origin) return "";
  std::string host = origin->Host;
  // The route lookup gets the bare IPv6 address, so the first and last characters, the brackets,
  // come off.
  if (host.starts_with("[")) host = host.substr(1, host.size() - 2);
  return host;
}

// Failures of the connection, of time or of the system may pass, so another attempt can help. A
// ShopFailure is none of these and ends the request at once.
bool retryableTransport(const std::exception& failure) {
  return dynamic_cast<const HttpRequestException*>(&failure) != nullptr ||
         dynamic_cast<const TimeoutException*>(&failure) != nullptr ||
         dynamic_cast<const std::system_error*>(&failure) != nullptr ||
         dynamic_cast<const std::ios_base::failure*>(&failure) != nullptr;
}

// What a failure that is not retried any more looks like to the caller.
[[noreturn]] void exposed(const std::exception_ptr& failure) {
  try {
    // Rethrown to be sorted by type. HttpFailure, which carries retry details, becomes a
    // ShopFailure with the status, and a timeout becomes an HttpRequestException. Whatever matches
    // neither leaves this function as it came.
    std::rethrow_exception(failure);
  } catch (const HttpFailure& f) {
    throw ShopFailure(ShopFailureKind::Http, f.Status);
  } catch (const TimeoutException&) {
    throw HttpRequestException("timed out");
  }
}

HttpFailure failureOf(const HttpResponse& response, std::chrono::system_clock::time_point now) {
  return HttpFailure(response.Status, ShopClient::RetryAfter(response, now));
}

}  // namespace

// The status is kept for Http alone and is 0 for the other kinds, whatever was passed in.
ShopFailure::ShopFailure(ShopFailureKind kind, int status)
    : std::runtime_error(kindName(kind, status)),
      Kind(kind),
      Status(kind == ShopFailureKind::Http ? status : 0) {}

// Too many requests and server errors can pass with time: 429 and 503 are retryable, 404 is not.
HttpFailure::HttpFailure(int status, std::optional<std::chrono::seconds> retryAfter)
    : std::runtime_error("HTTP " + std::to_string(status)),
      Status(status),
      RetryAfter(retryAfter),
      Retryable(status == 429 || (status >= 500 && status <= 599)) {}

std::string_view ShopServer::Built() {
  return OSKEL_SHOP_URL;
}

// The environment can replace the built-in address only in a build without a version, and only
// when the test key variable is set and not empty. The URL variable alone changes nothing.
std::string ShopServer::BaseAddress(const Lookup& lookup, std::string_view built,
                                    bool versionedBuild) {
  std::string address(built);
  auto testKey = versionedBuild ? std::nullopt : lookup("OSKEL_PACKS_TEST_KEY");
  if (testKey && !testKey->empty()) {
    if (auto given = lookup("OSKEL_SHOP_URL"); given && !given->empty()) address = *given;
  }
  // Request paths start without a slash, so the address has to end in one. An empty address stays
  // empty.
  if (!address.empty() && address.back() != '/') address += '/';
  return address;
}

// Bound to the same two conditions as the address, so a versioned build does not take another
// certificate authority from the environment.
std::optional<std::string> ShopServer::CaFile(const Lookup& lookup, bool versionedBuild) {
  if (versionedBuild) return std::nullopt;
  auto testKey = lookup("OSKEL_PACKS_TEST_KEY");
  if (!testKey || testKey->empty()) return std::nullopt;
  auto file = lookup("OSKEL_SHOP_CA");
  if (!file || file->empty()) return std::nullopt;
  return file;
}

std::optional<std::string> ShopServer::ProcessVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A std::string must not be made from a null pointer. A variable that is set but empty comes
  // back as empty text, which the callers above treat like one not set.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string ShopServer::FromProcess() {
  return BaseAddress(ProcessVariable, Built(), common::AppVersionInfo::Released());
}

std::optional<std::string> ShopServer::CaFromProcess() {
  return CaFile(ProcessVariable, common::AppVersionInfo::Released());
}

ShopClient::ShopClient(ShopPaths paths, ShopTrust trust, const std::string& appVersion,
                       std::string baseAddress, std::shared_ptr<HttpHandler> handler,
                       OnlineFn online, SleepFn sleep, NowFn now)
    : paths_(std::move(paths)), trust_(trust), base_(std::move(baseAddress)) {
  // Checked first, since the text goes into the User-Agent header of every request.
  if (!AppVersion::Parse(appVersion)) throw std::invalid_argument("app version");
  if (!base_.empty() && base_.back() != '/') base_ += '/';
  userAgent_ = "Oskel/" + appVersion;
  handler_ = handler ? std::move(handler)
                     : std::make_shared<CurlHttpHandler>(
                           CurlHttpHandler::Options{ShopServer::CaFromProcess()});
  sleep_ = sleep ? std::move(sleep) : SleepFn(&CancellableSleep);
  now_ = now ? std::move(now) : NowFn([] { return std::chrono::system_clock::now(); });
  if (online) {
    online_ = std::move(online);
  } else {
    // The host is copied into the probe, so the probe does not depend on this object. A client
    // given its own probe gets no watch, and its subscribers then hear nothing from the system.
    std::string host = hostOfUrl(base_);
    online_ = [host] { return Network::RouteTo(host); };
    watch_ = std::make_unique<NetworkWatch>([this] { RaiseNetworkReturned(); });
  }
}

ShopClient::~ShopClient() {
  Dispose();
}

// The watch's callback holds this object, so the watch goes first. A second call finds no watch
// and does nothing, which lets the destructor call it again.
void ShopClient::Dispose() {
  watch_.reset();
}

// The token handed back is the key for unsubscribing. The counter only rises, so a token is not
// given to a second handler.
int ShopClient::SubscribeNetworkReturned(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(eventLock_);
  returned_[nextToken_] = std::move(handler);
  return nextToken_++;
}

void ShopClient::UnsubscribeNetworkReturned(int token) {
  std::lock_guard<std::mutex> lock(eventLock_);
  returned_.erase(token);
}

// The handlers are copied under the lock and called outside it, so one of them may subscribe or
// unsubscribe without locking itself out. A handler removed while this runs can therefore still be
// called once more.
void ShopClient::RaiseNetworkReturned() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard<std::mutex> lock(eventLock_);
    for (const auto& [token, handler] : returned_) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) handler();
}

void ShopClient::CancellableSleep(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is always false, so a spurious wake does not end the sleep; only the time or the
  // stop does. The mutex is local because nothing is shared and the wait merely needs one.
  wake.wait_for(lock, stop, duration, [] { return false; });
  if (stop.stop_requested()) throw CancelledException();
}

// The longer of 2^n seconds and the server's wish, which counts up to 300. For n = 2 that is 4 s
// without a wish, 10 s for a wish of 10 and 300 s for one of 900. The clamp on n keeps the shift
// in range.
std::chrono::seconds ShopClient::Delay(const std::optional<std::chrono::seconds>& retryAfter,
                                       int n) {
  std::int64_t base = std::int64_t{1} << std::clamp(n, 0, 30);
  std::int64_t after = retryAfter ? std::clamp<std::int64_t>(retryAfter->count(), 0, 300) : 0;
  return std::chrono::seconds(std::max(base, after));
}

std::optional<std::chrono::seconds> ShopClient::RetryAfter(
    const HttpResponse& response, std::chrono::system_clock::time_point now) {
  auto text = response.Header("Retry-After");
  if (!text) return std::nullopt;
  std::string_view value = *text;
  bool negative = value.starts_with("-");
  std::string_view digits = negative ? value.substr(1) : value;
  // Eighteen digits always fit in 64 bits, so std::stoll cannot overflow. Longer digit strings go
  // on to the date parser.
  if (!digits.empty() && digits.size() <= 18 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (negative) return std::chrono::seconds(0);
    return std::chrono::seconds(std::stoll(std::string(digits)));
  }
  auto when = ParseHttpDate(*text);
  if (!when) return std::nullopt;
  std::int64_t reference =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The server's own Date is preferred to the local clock, so a clock set wrong here does not
  // stretch the wait. A Date of 12:00:00 with a retry at 12:00:30 gives 30 s; a time already past
  // gives 0.
  if (auto date = response.Header("Date")) {
    if (auto sent = ParseHttpDate(*date)) reference = *sent;
  }
  return std::chrono::seconds(std::max<std::int64_t>(0, *when - reference));
}

std::string ShopClient::HostOf(const std::string& url) {
  return hostOfUrl(url);
}

// Since the target must be https and equal to the base in scheme, host and port, a base that is
// not https reaches nothing, not even itself.
bool ShopClient::Reaches(const std::string& base, const std::string& url) {
  auto from = originOf(base);
  auto target = originOf(url);
  return from && target && target->Scheme == "https" && *target == *from;
}

void ShopClient::CheckAddress(const std::string& url) const {
  if (!Reaches(base_, url)) throw std::logic_error("the shop client only talks to " + base_);
}

std::unique_ptr<HttpResponse> ShopClient::Send(const std::string& path, const HttpRequest& extra,
                                               Deadline deadline, std::stop_token stop) {
  HttpRequest request;
  request.Url = base_ + path;
  // Checked before the handler sees the request. A failure is a logic_error, because the address
  // is put together here and is not the server's doing.
  CheckAddress(request.Url);
  request.Headers.emplace_back("User-Agent", userAgent_);
  // Only the headers of extra are used; its address is not looked at.
  for (const auto& header : extra.Headers) request.Headers.push_back(header);
  // Status 304 is let through for Catalogue, which can ask with an ETag. The other callers accept
  // only 200, or 206 for an archive, and so reject it themselves.
  auto response = handler_->Send(request, deadline, stop);
  // Redirects are never followed: the shop answers from its own address.
  if (response->Status >= 300 && response->Status <= 399 && response->Status != 304)
    throw ShopFailure(ShopFailureKind::Response);
  return response;
}

std::string ShopClient::ReadLimited(HttpResponse& response, std::int64_t limit, Deadline deadline,
                                    std::stop_token stop, const std::function<void()>& tooLarge) {
  // The caller's handler may throw an exception of its own; when there is none, or it returns, the
  // failure is a bad response.
  auto over = [&] {
    if (tooLarge) tooLarge();
    throw ShopFailure(ShopFailureKind::Response);
  };
  // A declared length over the limit ends the request before any body is read. The loop still
  // counts, because the header may be absent or untrue.
  if (auto declared = response.ContentLength(); declared && *declared > limit) over();
  std::string body;
  if (!response.Body) return body;
  std::string chunk(kChunk, '\0');
  while (true) {
    std::size_t n = response.Body->Read(chunk, deadline, stop);
    if (n == 0) return body;
    // Tested before the append, so the body does not outgrow the limit; a body of exactly the
    // limit passes.
    if (static_cast<std::int64_t>(body.size() + n) > limit) over();
    body.append(chunk.data(), n);
  }
}

// Makes a single attempt, with one deadline for the headers and the body together; trying again is
// left to the caller.
CatalogueResponse ShopClient::Catalogue(const std::optional<std::string>& etag,
                                        std::stop_token stop) {
  if (!online_()) throw ShopFailure(ShopFailureKind::Offline);
  Deadline deadline = std::chrono::steady_clock::now() + kRequestLimit;
  HttpRequest extra;
  if (etag) extra.Headers.emplace_back("If-None-Match", *etag);
  auto response = Send("api/v1/catalogue", extra, deadline, stop);
  // The whole answer is buffered first, within the client's buffer limit.
  std::string body = ReadLimited(*response, kBodyLimit, deadline, stop, [] {
    throw HttpRequestException("response body over the buffer limit");
  });
  // Done before the status is looked at, so that a 304 from a test server is refused as well.
  if (trust_.Production) {
    auto mode = response->Header("Oskel-Shop-Mode");
    if (mode) {
      std::string_view rest = *mode;
      // The header is a comma-separated list whose items are compared whole, without the spaces
      // around them: "a, test" is refused, "testing" is not.
      while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // A catalogue from a test server never reaches a production install.
        if (item == "test") throw ShopFailure(ShopFailureKind::Response);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  // A 304 means something only when an ETag was sent; without one it falls to the next line and is
  // refused. The answer has no text and hands the same ETag back.
  if (response->Status == 304 && etag) return CatalogueResponse{std::nullopt, etag};
  if (response->Status != 200) throw ShopFailure(ShopFailureKind::Response);
  auto text = Json::Utf8(body);
  // Only a strong, quoted tag of up to 512 characters is accepted: "abc" in its quotes passes, the
  // same with W/ before it does not. The least size of 2 keeps a lone quote from counting as both
  // the opening and the closing one.
  auto tag = response->Header("ETag");
  if (!text || !tag || tag->starts_with("W/") || tag->size() < 2 || tag->front() != '"' ||
      tag->back() != '"' || tag->size() > 512)
    throw ShopFailure(ShopFailureKind::Response);
  return CatalogueResponse{std::move(text), std::move(tag)};
}

std::string ShopClient::Preview(const CatalogueEntry& entry, std::stop_token stop) {
  // Testing entry.Preview here is also what permits its use without a test further down.
  if (!entry.Preview || !online_()) throw ShopFailure(ShopFailureKind::Offline);
  Deadline deadline = std::chrono::steady_clock::now() + kDownloadLimit;
  auto response =
      Send("api/v1/packs/" + entry.Id + "/" + std::to_string(entry.Version) + "/preview", {},
           deadline, stop);
  if (response->Status != 200) throw ShopFailure(ShopFailureKind::Response);
  // The signed size is the read limit, so a longer body is dropped early. A shorter or altered one
  // is caught by the comparison after it.
  std::string bytes = ReadLimited(*response, entry.Preview->Size, deadline, stop, [] {
    throw PackVerificationException("preview larger than signed");
  });
  if (static_cast<std::int64_t>(bytes.size()) != entry.Preview->Size ||
      base::sha256Hex(bytes) != entry.Preview->Sha256)
    throw PackVerificationException("preview does not match the catalogue");
  return bytes;
}

std::string ShopClient::Manifest(const std::string& pack, std::stop_token stop) {
  // The name becomes part of the request path, so anything that is not a valid pack id is stopped
  // before a request is made.
  if (!PackId::Valid(pack)) throw ShopFailure(ShopFailureKind::Response);
  // Only the encoding is checked here. Verifying the signature is the caller's part, before
  // anything in the text is used.
  std::string body = Fetch("api/v1/packs/" + pack + "/manifest", stop, true);
  auto text = Json::Utf8(body);
  if (!text) throw ShopFailure(ShopFailureKind::Response);
  return *text;
}

// With retries there are up to four attempts, n = 0 to 3, and waits of 1, 2 and 4 s between them
// unless the server asks for longer.
std::string ShopClient::Fetch(const std::string& path, std::stop_token stop, bool retries) {
  for (int n = 0;; ++n) {
    if (stop.stop_requested()) throw CancelledException();
    if (!online_()) throw ShopFailure(ShopFailureKind::Offline);
    std::exception_ptr failure;
    std::optional<std::chrono::seconds> retryAfter;
    bool retryable = false;
    try {
      Deadline deadline = std::chrono::steady_clock::now() + kRequestLimit;
      auto response = Send(path, {}, deadline, stop);
      // Thrown to the handlers below, so that a bad status and a broken connection are weighed in
      // the same place.
      if (response->Status != 200) throw failureOf(*response, now_());
      return ReadLimited(*response, kBodyLimit, deadline, stop, nullptr);
    } catch (const CancelledException&) {
      throw;
    } catch (const HttpFailure& f) {
      if (!f.Retryable) throw ShopFailure(ShopFailureKind::Http, f.Status);
      failure = std::current_exception();
      retryAfter = f.RetryAfter;
      retryable = true;
    } catch (const std::exception& e) {
      failure = std::current_exception();
      retryable = retryableTransport(e);
    }
    // Asked again after the failure: when the network has gone meanwhile, the caller hears Offline
    // and not the error that this caused.
    if (!online_()) throw ShopFailure(ShopFailureKind::Offline);
    if (!retries || !retryable || n == 3) exposed(failure);
    sleep_(Delay(retryAfter, n), stop);
  }
}

// Polls once a second. The callback gets false on every turn and true at the end, even when the
// network was there all along, so it has to bear repeated values.
void ShopClient::WaitForInternet(const OnlineChanged& onlineChanged, std::stop_token stop) {
  while (!online_()) {
    if (onlineChanged) onlineChanged(false);
    if (stop.stop_requested()) throw CancelledException();
    sleep_(std::chrono::seconds(1), stop);
  }
  if (onlineChanged) onlineChanged(true);
}

// The archive's hash is part of the name, so a partial left by another archive of the same version
// is not continued by mistake.
std::string ShopClient::PartialFile(const PackManifest& manifest) const {
  return paths_.Downloads() + "/" + manifest.Pack + "-" + std::to_string(manifest.Version) + "-" +
         manifest.Archive.Sha256 + ".partial";
}

// A file that cannot be removed must not hide the failure being reported. A partial left behind is
// measured again by the next download.
void ShopClient::TryDelete(const std::string& path) const {
  try {
    paths_.DeleteTree(path);
  } catch (const std::system_error&) {
  }
}

// Each turn starts from the partial's length on disk, so progress survives failed attempts and
// earlier runs. n counts failed attempts and not turns: after the fourth failure the error goes to
// the caller.
std::string ShopClient::Archive(const PackManifest& manifest, const OnlineChanged& onlineChanged,
                                const Progress& progress, std::stop_token stop) {
  paths_.CreateDirectory(paths_.Downloads());
  const std::string partial = PartialFile(manifest);
  paths_.Check(partial);
  const std::int64_t size = manifest.Archive.Size;
  int n = 0;
  bool longWait = false;
  while (true) {
    if (stop.stop_requested()) throw CancelledException();
    WaitForInternet(onlineChanged, stop);
    std::int64_t length = 0;
    {
      // The handle lives only in this block, so it is gone before the file is hashed, deleted or
      // opened again by Attempt.
      auto file = paths_.OpenPlainFile(partial, true);
      if (!file) throw UnsafePathException("partial download is not a plain file");
      length = file->Size();
    }
    // The only way out with a path. For a signed size of 1000, a partial of 400 is continued, one
    // of 1000 is hashed and one of 1001 is deleted.
    if (length == size) {
      if (paths_.Sha256File(partial) == manifest.Archive.Sha256) return partial;
      // Without this the next call would find the full length again and fail on the same bytes
      // instead of downloading anew.
      TryDelete(partial);
      throw PackVerificationException("archive hash");
    }
    if (length > size) {
      TryDelete(partial);
      throw PackVerificationException("archive larger than signed");
    }
    std::exception_ptr failure;
    std::optional<std::chrono::seconds> retryAfter;
    bool retryable = false;
    bool offline = false;
    try {
      Attempt(manifest, partial, length, progress, stop);
      // Attempt returns once the file has its signed size; the next turn then checks the hash.
      continue;
    } catch (const CancelledException&) {
      throw;
    } catch (const PackVerificationException&) {
      TryDelete(partial);
      throw;
    } catch (const HttpFailure& f) {
      if (!f.Retryable) throw ShopFailure(ShopFailureKind::Http, f.Status);
      // A wish of more than 300 s is not waited for. One of exactly 300 s is waited out once, and
      // a further 429 after that ends the download.
      if (f.Status == 429 &&
          ((f.RetryAfter && *f.RetryAfter > std::chrono::seconds(300)) || longWait))
        throw ShopFailure(ShopFailureKind::Http, 429);
      failure = std::current_exception();
      retryAfter = f.RetryAfter;
      retryable = true;
    } catch (const ShopFailure& f) {
      failure = std::current_exception();
      offline = f.Kind == ShopFailureKind::Offline;
    } catch (const std::exception& e) {
      failure = std::current_exception();
      retryable = retryableTransport(e);
    }
    // With the network gone the failure is dropped, even one that is not retryable such as a bad
    // Content-Range, and the download later goes on from the partial.
    if (offline || !online_()) {
      // Waiting for the network is not an attempt.
      if (onlineChanged) onlineChanged(false);
      sleep_(std::chrono::seconds(1), stop);
      continue;
    }
    if (!retryable || n == 3) exposed(failure);
    std::chrono::seconds delay = Delay(retryAfter, n);
    try {
      // The failure is held as an exception pointer, so it is thrown again just to read its
      // status. Other kinds leave longWait as it is.
      std::rethrow_exception(failure);
    } catch (const HttpFailure& f) {
      if (f.Status == 429 && delay >= std::chrono::seconds(300)) longWait = true;
    } catch (...) {
    }
    sleep_(delay, stop);
    ++n;
  }
}

// Makes one request and appends what arrives to the partial. It returns only when the signed size
// is reached and reports everything else by throwing; the hash is left to the caller.
void ShopClient::Attempt(const PackManifest& manifest, const std::string& partial,
                         std::int64_t length, const Progress& progress, std::stop_token stop) {
  const std::int64_t size = manifest.Archive.Size;
  Deadline attempt = std::chrono::steady_clock::now() + kDownloadLimit;
  HttpRequest extra;
  // With 400 bytes on disk this asks for "bytes=400-", the rest from the 401st byte on.
  if (length > 0) extra.Headers.emplace_back("Range", "bytes=" + std::to_string(length) + "-");
  auto response =
      Send("api/v1/packs/" + manifest.Pack + "/" + std::to_string(manifest.Version) + "/archive",
           extra, attempt, stop);
  if (response->Status != 200 && response->Status != 206) throw failureOf(*response, now_());
  auto file = paths_.OpenPlainFile(partial, false);
  if (!file) throw UnsafePathException("partial download is not a plain file");
  std::int64_t at = length;
  if (response->Status == 200) {
    // A whole archive of another length than the signed one is not the
    // signed archive, however well it arrives: said as such, not as a
    // connection lost once the shorter one has come in.
    if (auto declared = response->ContentLength(); declared && *declared != size)
      throw PackVerificationException(*declared > size ? "archive larger than signed"
                                                       : "archive smaller than signed");
    // A 200 brings the whole archive even when a range was asked for, so the old bytes have to go
    // or the new ones would be added behind them.
    file->Truncate();
    at = 0;
  } else {
    // For 400 of 1000 bytes this is "bytes 400-999/1000". A part that starts elsewhere or belongs
    // to another size would be joined on at the wrong place.
    std::string expected = "bytes " + std::to_string(length) + "-" + std::to_string(size - 1) +
                           "/" + std::to_string(size);
    auto range = response->Header("Content-Range");
    if (!range || *range != expected) throw ShopFailure(ShopFailureKind::Response);
  }
  std::string buffer(kChunk, '\0');
  std::size_t filled = 0;
  auto write = [&] {
    if (filled == 0) return;
    // Checked before the append, so the partial does not grow past the signed size. Progress is
    // given the total on disk, not the bytes just added.
    if (at + static_cast<std::int64_t>(filled) > size)
      throw PackVerificationException("archive larger than signed");
    file->Append(std::string_view(buffer.data(), filled));
    at += static_cast<std::int64_t>(filled);
    filled = 0;
    if (progress) progress(at);
  };
  while (true) {
    try {
      while (filled < kChunk) {
        // Each read has its own limit, so a stalled connection ends early while a slow but steady
        // one may use the whole time of the attempt.
        Deadline read = std::min(attempt, std::chrono::steady_clock::now() + kRequestLimit);
        std::size_t n =
            response->Body
                ? response->Body->Read(std::span<char>(buffer.data() + filled, kChunk - filled),
                                       read, stop)
                : 0;
        if (n == 0) break;
        filled += n;
      }
    } catch (const TimeoutException&) {
      // The bytes that came before a stall or a break are kept: the next
      // attempt asks for the rest, and the hash of the whole file checks them.
      write();
      throw;
    } catch (const HttpRequestException&) {
      write();
      throw;
    }
    // Taken before write() sets filled back to 0. The buffer stays short only when the body has
    // ended; an archive of whole chunks ends with one more turn that reads nothing.
    const bool ended = filled < kChunk;
    if (filled > 0) {
      // After a stop or a lost network this buffer is discarded; the partial stays as it was and
      // the next download asks for these bytes again.
      if (stop.stop_requested()) throw CancelledException();
      if (!online_()) throw ShopFailure(ShopFailureKind::Offline);
      write();
    }
    if (ended) {
      // A body that ends early counts as a transport failure, so Archive tries again and asks only
      // for what is lacking.
      if (at != size) throw HttpRequestException("connection lost");
      return;
    }
  }
}

}  // namespace oskel::shop
