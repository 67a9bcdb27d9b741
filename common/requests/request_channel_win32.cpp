// Windows side of the request channel: a named pipe of this session, made
// with a descriptor that admits the current user alone and as the first
// instance of its name (nobody else can have made it first and listen in
// our place). Each client's process is asked who it runs as; a client of
// another user is refused before a byte of its request is read. A client
// whose process has already ended is known by what the pipe keeps of it,
// which the system tells only once the request is read. The client in turn
// takes only a pipe whose server runs as its own user.

#include <windows.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/system_error_text.h"
#include "base/wide_text.h"
#include "common/kernel/owned_handle.h"
#include "common/kernel/user_identity.h"
#include "common/requests/request_channel.h"

namespace oskel::common {
namespace {

constexpr std::size_t kMaxRequest = 64;
constexpr DWORD kBufferSize = 512;

// Named pipes have one namespace per machine: the session's number keeps
// two sessions of one user apart, as "Local\" does for the other objects.
std::wstring pipeName(const std::string& objectName) {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  auto name = base::wideText(ObjectFileName(objectName) + ".requests." + std::to_string(session));
  return L"\\\\.\\pipe\\" + name.value_or(L"Oskel.requests");
}

SystemError errorOf(const char* step, DWORD code) {
  return {step, static_cast<int>(code),
          std::string(step) + " failed (" + std::to_string(code) +
              "): " + base::SystemErrorText(static_cast<int>(code))};
}

using Handle = OwnedHandle;

// One overlapped transfer on `pipe`, waited for at most `wait` (and ended
// early by `stop` when given); false when it did not complete.
bool transfer(HANDLE pipe, bool write, void* buffer, DWORD size, DWORD& done, DWORD wait,
              HANDLE stop = nullptr) {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.ok()) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  BOOL started = write ? ::WriteFile(pipe, buffer, size, nullptr, &overlapped)
                       : ::ReadFile(pipe, buffer, size, nullptr, &overlapped);
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  HANDLE waits[2] = {event.get(), stop};
  DWORD which = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, wait);
  if (which != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &done, TRUE);
    return false;
  }
  return ::GetOverlappedResult(pipe, &overlapped, &done, FALSE) != 0;
}

bool sendAll(HANDLE pipe, std::string bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD done = 0;
    if (!transfer(pipe, true, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), done,
                  5000) ||
        done == 0)
      return false;
    sent += done;
  }
  return true;
}

// Reads one line of at most kMaxRequest bytes within `wait`; none on
// timeout, end or junk.
std::optional<std::string> readLine(HANDLE pipe, std::chrono::milliseconds wait, HANDLE stop) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (line.size() <= kMaxRequest) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    char c = 0;
    DWORD got = 0;
    if (!transfer(pipe, false, &c, 1, got, static_cast<DWORD>(left.count()), stop) || got == 0)
      return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

Handle makeInstance(const std::wstring& name, bool first) {
  auto* security = static_cast<SECURITY_ATTRIBUTES*>(UserIdentity::UserOnlyAttributes());
  if (security == nullptr) return Handle();
  DWORD mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return Handle(::CreateNamedPipeW(
      name.c_str(), mode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, security));
}

class PipeListener final : public RequestListener {
 public:
  PipeListener(std::wstring name, Handle first, Handle stop, Handler handler, LogLine log,
               PeerCheck check)
      : name_(std::move(name)),
        stop_(std::move(stop)),
        handler_(std::move(handler)),
        log_(std::move(log)),
        check_(std::move(check)) {
    thread_ = std::thread([this, first = std::move(first)]() mutable { Serve(std::move(first)); });
  }

  ~PipeListener() override {
    ::SetEvent(stop_.get());
    thread_.join();
  }

  void Acknowledge(const std::string& request) override {
    std::vector<Handle> waiting;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto range = waiting_.equal_range(request);
      for (auto it = range.first; it != range.second; ++it)
        waiting.push_back(std::move(it->second));
      waiting_.erase(range.first, range.second);
    }
    for (auto& pipe : waiting) sendAll(pipe.get(), "ack\n");
  }

 private:
  void Serve(Handle pending) {
    Handle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected.ok()) return;
    while (pending.ok()) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = connected.get();
      ::ResetEvent(connected.get());
      bool ready = false;
      if (!::ConnectNamedPipe(pending.get(), &overlapped)) {
        DWORD code = ::GetLastError();
        // A client may come before we wait for it (while the last one is
        // served), and even write and go: what it wrote is still in the pipe,
        // and a later launch that only signals goes at once.
        if (code == ERROR_PIPE_CONNECTED || code == ERROR_NO_DATA) {
          ready = true;
        } else if (code != ERROR_IO_PENDING) {
          pending = makeInstance(name_, false);
          continue;
        }
      }
      if (!ready) {
        HANDLE waits[2] = {connected.get(), stop_.get()};
        DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0) {
          ::CancelIoEx(pending.get(), &overlapped);
          DWORD ignored = 0;
          ::GetOverlappedResult(pending.get(), &overlapped, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        if (!::GetOverlappedResult(pending.get(), &overlapped, &ignored, FALSE)) {
          pending = makeInstance(name_, false);
          continue;
        }
      }
      // The next instance is up before this client is served, so a launch
      // that comes meanwhile finds the pipe.
      Handle peer = std::move(pending);
      pending = makeInstance(name_, false);
      Take(std::move(peer));
    }
  }

  void Take(Handle peer) {
    ULONG pid = 0;
    if (!::GetNamedPipeClientProcessId(peer.get(), &pid)) return;
    auto sid = UserIdentity::ProcessUserSid(static_cast<std::int32_t>(pid));
    // A peer that connects and says nothing must not hold the island's
    // requests up for long.
    auto readRequest = [&] {
      return readLine(peer.get(), std::chrono::milliseconds(2000), stop_.get());
    };
    std::optional<std::string> request;
    if (!sid) {
      // A launch that wrote its request and ended (no --wait) has no
      // process left to ask; the pipe still knows who it was, once read.
      request = readRequest();
      if (request) sid = UserIdentity::PipeClientUserSid(peer.get());
    }
    bool allowed = sid && (check_ ? check_(UserIdentity::RelativeId(*sid))
                                  : sid == UserIdentity::CurrentUserSid());
    if (!allowed) {
      if (log_)
        log_("requests: refused a request from pid " + std::to_string(pid) + " of user " +
             sid.value_or("(unknown)") + " (only this user may ask)");
      return;
    }
    if (!request) request = readRequest();
    if (!request || request->empty()) return;
    bool wantsAck = request->size() > 4 && request->compare(request->size() - 4, 4, " ack") == 0;
    if (wantsAck) {
      request->resize(request->size() - 4);
      std::lock_guard<std::mutex> g(lock_);
      waiting_.emplace(*request, std::move(peer));
    }
    if (handler_) handler_(*request);
  }

  std::wstring name_;
  Handle stop_;
  Handler handler_;
  LogLine log_;
  PeerCheck check_;
  std::mutex lock_;
  std::multimap<std::string, Handle> waiting_;
  std::thread thread_;
};

}  // namespace

SystemExpected<std::unique_ptr<RequestListener>> RequestListener::Listen(
    const std::string& objectName, Handler handler, LogLine log, PeerCheck check) {
  std::wstring name = pipeName(objectName);
  Handle first = makeInstance(name, true);
  if (!first.ok()) return errorOf("CreateNamedPipe", ::GetLastError());
  Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop.ok()) return errorOf("CreateEvent", ::GetLastError());
  return std::unique_ptr<RequestListener>(
      std::make_unique<PipeListener>(std::move(name), std::move(first), std::move(stop),
                                     std::move(handler), std::move(log), std::move(check)));
}

SendResult SendRequest(const std::string& objectName, const std::string& request,
                       std::optional<std::chrono::milliseconds> ackWait) {
  std::wstring name = pipeName(objectName);
  Handle pipe;
  for (int attempt = 0; attempt < 3 && !pipe.ok(); ++attempt) {
    // Identification only: the island may learn who asks, never act as us.
    pipe = Handle(::CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.ok()) break;
    if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(name.c_str(), 2000))
      return SendResult::Missing;
  }
  if (!pipe.ok()) return SendResult::Missing;
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &server) ||
      UserIdentity::ProcessUserSid(static_cast<std::int32_t>(server)) !=
          UserIdentity::CurrentUserSid())
    return SendResult::Missing;
  if (!sendAll(pipe.get(), request + (ackWait ? " ack\n" : "\n"))) return SendResult::Missing;
  if (!ackWait) return SendResult::Delivered;
  auto answer = readLine(pipe.get(), *ackWait, nullptr);
  return answer == "ack" ? SendResult::Delivered : SendResult::NotAnswered;
}

}  // namespace oskel::common
