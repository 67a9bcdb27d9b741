/*
 * Sends HTTPS GETs through libcurl and lets the caller pull the body piece by piece. Send sets up
 * a Transfer, starts it and waits for the headers; the Transfer then becomes the response's body,
 * so later reads go on driving the same curl handle. The callbacks run inside curl_multi_perform
 * or curl_easy_pause on the caller's thread, so a Transfer's own state has no lock. It does hold a
 * reference to the handler's Shared pool, which has to outlive its curl handle.
 */
#include "shop/online/curl_http_handler.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "shop/online/system_trust.h"
#include "shop/store/installed_packs.h"

namespace oskel::shop {

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // tolower takes only unsigned char values or EOF, and a plain char may be negative.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> HttpResponse::ContentLength() const {
  auto text = Header("Content-Length");
  // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the loop below
  // cannot overflow. A longer text gives no length, even with leading zeros.
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::int64_t> ParseHttpDate(const std::string& text) {
  time_t when = curl_getdate(text.c_str(), nullptr);
  // curl_getdate returns -1 for a text it cannot read, so the second before 1970 also counts as no
  // date.
  if (when == -1) return std::nullopt;
  return static_cast<std::int64_t>(when);
}

// The pool every request of one handler shares: connections, TLS sessions
// and name lookups.
struct CurlHttpHandler::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Shared() {
    static std::once_flag once;
    // curl's global setup has to precede its other calls and runs once for the process, however
    // many handlers are built.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share = curl_share_init();
    if (share == nullptr) throw HttpRequestException("no HTTP share");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Shared() { curl_share_cleanup(share); }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

namespace {

constexpr std::size_t kChunk = 65536;

// One request on its own multi handle, driven by whichever thread waits
// for it: curl moves only while the caller asks for headers or bytes.
class Transfer : public HttpBody {
 public:
  Transfer(std::shared_ptr<CurlHttpHandler::Shared> shared, std::size_t headerLimit)
      : shared_(std::move(shared)), headerLimit_(headerLimit) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) throw HttpRequestException("no HTTP handle");
  }
  ~Transfer() override {
    // The easy handle leaves the multi handle before either is freed. shared_ is released only
    // after this body has run, so the share still exists when curl_easy_cleanup lets go of it.
    if (added_) curl_multi_remove_handle(multi_, easy_);
    curl_slist_free_all(headers_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  CURL* Easy() { return easy_; }

  void Start(const HttpRequest& request) {
    // curl_slist_append copies each line, but CURLOPT_HTTPHEADER keeps only a pointer to the list,
    // so headers_ stays allocated until the destructor.
    for (const auto& [name, value] : request.Headers)
      headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    curl_easy_setopt(easy_, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
      throw HttpRequestException("HTTP request not started");
    added_ = true;
  }

  // Ownership of this object comes in as self and leaves as the response's body. When Drive or
  // Fail throws, self is destroyed on the way out and the request ends with it.
  std::unique_ptr<HttpResponse> AwaitHeaders(std::unique_ptr<Transfer> self, Deadline deadline,
                                             std::stop_token stop) {
    Drive(deadline, stop, [this] { return headersDone_ || finished_; });
    // A short body may finish in the same step as the headers, so finished_ alone is no failure; a
    // break after the headers shows up in Read.
    if (!headersDone_) Fail();
    auto response = std::make_unique<HttpResponse>();
    response->Status = status_;
    response->Headers = std::move(headers);
    response->Body = std::move(self);
    return response;
  }

  std::size_t Read(std::span<char> out, Deadline deadline, std::stop_token stop) override {
    while (pending_.size() == taken_ && !finished_) {
      if (paused_) {
        // Cleared before the call because curl may run OnBody inside curl_easy_pause and pause
        // again. The loop then looks at pending_ once more before it waits.
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      Drive(deadline, stop, [this] { return finished_ || paused_ || pending_.size() > taken_; });
    }
    if (pending_.size() == taken_) {
      // Reached only when every received byte has been handed out, so an error never hides data
      // that came before it.
      if (result_ != CURLE_OK) Fail();
      return 0;
    }
    // With 20000 bytes held and an out of 8192, three reads return 8192, 8192 and 3616; the last
    // one empties the buffer.
    std::size_t n = std::min(out.size(), pending_.size() - taken_);
    std::memcpy(out.data(), pending_.data() + taken_, n);
    taken_ += n;
    if (taken_ == pending_.size()) {
      pending_.clear();
      taken_ = 0;
    }
    return n;
  }

  std::vector<std::pair<std::string, std::string>> headers;

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t n = size * count;
    // Hold at most one chunk beyond what the reader has not taken yet; curl
    // hands the paused bytes over again once the reader drained them.
    if (t->pending_.size() - t->taken_ >= kChunk) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->pending_.append(data, n);
    return n;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t n = size * count;
    // Interim responses count too, since the sum is not reset at a new status line.
    t->headerBytes_ += n;
    if (t->headerBytes_ > t->headerLimit_) {
      t->headerTooLarge_ = true;
      // A count other than n makes curl end the transfer with a write error, which Fail replaces
      // by its own message.
      return 0;
    }
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response begins (after an interim 1xx one): its headers only.
      t->headers.clear();
      t->status_ = 0;
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        int status = 0;
        // "HTTP/1.1 200 OK" gives 2, 20, 200. In "20x" the x sets -1000, and a digit after a bad
        // character cannot lift the value above zero, so the status becomes 0.
        for (char c : code) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : -1000;
        t->status_ = status > 0 ? status : 0;
      }
    } else if (line.empty()) {
      // The blank line after a 1xx status leaves headersDone_ unset, so the wait goes on to the
      // next status line.
      if (t->status_ >= 200) t->headersDone_ = true;
    } else {
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
          value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
          value.remove_suffix(1);
        t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
    }
    return n;
  }

  // Moves the transfer until `done` holds, sleeping in curl's poll between
  // steps: a silent or slow server costs a wake-up a second, not a core, and
  // the deadline is checked at every wake-up.
  template <typename Done>
  void Drive(Deadline deadline, const std::stop_token& stop, Done done) {
    // curl_multi_wakeup also counts for the next poll, so a stop that comes just before the poll
    // is not slept through.
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_); });
    while (true) {
      if (stop.stop_requested()) throw CancelledException();
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        result_ = CURLE_FAILED_INIT;
        finished_ = true;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          result_ = message->data.result;
          finished_ = true;
        }
      }
      // Checked before the deadline, so a result already in wins over a limit that has just
      // passed. Each condition passed in includes finished_; without it an ended transfer would
      // wait for the deadline.
      if (done()) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than a millisecond counts as expired. With 2500 ms left
      // the poll sleeps at most 1000, with 300 left at most 300.
      if (left.count() <= 0) throw TimeoutException();
      int wait = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
      curl_multi_poll(multi_, nullptr, 0, wait, nullptr);
    }
  }

  [[noreturn]] void Fail() {
    if (headerTooLarge_) throw HttpRequestException("response headers over their limit");
    throw HttpRequestException(curl_easy_strerror(result_));
  }

  std::shared_ptr<CurlHttpHandler::Shared> shared_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  std::size_t headerLimit_;
  std::size_t headerBytes_ = 0;
  bool headerTooLarge_ = false;
  int status_ = 0;
  bool headersDone_ = false;
  bool finished_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::string pending_;
  std::size_t taken_ = 0;
};

}  // namespace

CurlHttpHandler::CurlHttpHandler(Options options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

CurlHttpHandler::~CurlHttpHandler() = default;

std::unique_ptr<HttpResponse> CurlHttpHandler::Send(const HttpRequest& request, Deadline deadline,
                                                    std::stop_token stop) {
  auto transfer = std::make_unique<Transfer>(shared_, options_.HeaderLimit);
  CURL* easy = transfer->Easy();
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Content stays as the server encoded it, while the framing of a chunked transfer is removed.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A CaFile decides alone; otherwise a nonzero SystemTrustSslOptions is passed on, and zero
  // leaves curl's defaults.
  if (options_.CaFile)
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.CaFile->c_str());
  else if (long systemTrust = SystemTrustSslOptions())
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, systemTrust);
  // Running out of this limit surfaces through Fail as HttpRequestException, whereas the deadline
  // raises TimeoutException.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(options_.ConnectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_MAXLIFETIME_CONN,
                   static_cast<long>(options_.ConnectionLife.count()));
  transfer->Start(request);
  Transfer* raw = transfer.get();
  return raw->AwaitHeaders(std::move(transfer), deadline, stop);
}

}  // namespace oskel::shop
