/*
 * Carries one request per connection over a unix stream socket, as a line of text that ends in "
 * ack" when the sender waits for an answer. The listener's own thread accepts a peer, checks its
 * user, reads the line and calls the handler, one peer at a time. Connections that want an answer
 * are parked by request name until Acknowledge, which may run on another thread, writes "ack" to
 * them; a mutex guards that map. Both ends derive the same socket path from the object name.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/owned_fd.h"
#include "base/system_error_text.h"
#include "common/requests/request_channel.h"

namespace oskel::common {
namespace {

// Counts the line without its newline but with the " ack" suffix, which leaves 60 bytes for the
// name of a request that wants an answer.
constexpr std::size_t kMaxRequest = 64;

SystemExpected<std::string> socketPath(const std::string& objectName) {
  auto folder = common::RuntimeFolder();
  if (!folder.ok()) return folder.error();
  std::string path = *folder + "/" + common::ObjectFileName(objectName) + ".requests";
  // The terminating NUL must fit too, so a path exactly as long as sun_path is refused; addressOf
  // copies size() + 1 bytes and relies on this check.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    return common::SystemError{"bind", ENAMETOOLONG, "socket path too long: " + path};
  return path;
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

common::SystemError errorOf(const char* step, int code) {
  return {step, code, base::SystemErrorText(code)};
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a peer that has already closed its end would raise SIGPIPE and by
    // default end the process; here it is just a failed send.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one line of at most kMaxRequest bytes within `wait`; none on
// timeout, end or junk.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds wait) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + wait;
  // At 64 bytes the loop runs once more, so the newline of a line of full length is still read; a
  // 65th byte other than newline ends it with none. The deadline covers the whole line, so a peer
  // that trickles bytes gains no extra time.
  while (line.size() <= kMaxRequest) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

class SocketListener final : public RequestListener {
 public:
  SocketListener(base::OwnedFd socket, base::OwnedFd stop, std::string path, Handler handler,
                 LogLine log, PeerCheck check)
      : socket_(std::move(socket)),
        stop_(std::move(stop)),
        path_(std::move(path)),
        handler_(std::move(handler)),
        log_(std::move(log)),
        check_(std::move(check)) {
    // Started in the body, once the members that Serve uses are initialized.
    thread_ = std::thread([this] { Serve(); });
  }

  ~SocketListener() override {
    // An eventfd takes 8-byte writes, and a non-zero count makes it readable, which wakes the poll
    // in Serve. The join then waits for a peer still being served, including its handler call, so
    // the handler must not destroy the listener.
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
    ::unlink(path_.c_str());
  }

  void Acknowledge(const std::string& request) override {
    // The connections are moved out under the lock and written to after it is released, so a slow
    // peer does not block Take. They close when the vector goes, so each gets at most one answer.
    std::vector<base::OwnedFd> waiting;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto range = waiting_.equal_range(request);
      for (auto it = range.first; it != range.second; ++it)
        waiting.push_back(std::move(it->second));
      waiting_.erase(range.first, range.second);
    }
    for (auto& fd : waiting) sendAll(fd.get(), "ack\n");
  }

 private:
  void Serve() {
    for (;;) {
      pollfd p[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      int ready = ::poll(p, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // Stop is looked at before the socket, so connections still queued at shutdown are not
      // served.
      if (ready < 0 || (p[1].revents & POLLIN)) return;
      if (!(p[0].revents & POLLIN)) continue;
      base::OwnedFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() < 0) continue;
      Take(std::move(peer));
    }
  }

  void Take(base::OwnedFd peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel recorded these credentials when the peer connected, so they hold even if the
    // sender has exited since.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return;
    if (!check_(credentials.uid)) {
      if (log_)
        log_("requests: refused a request from pid " + std::to_string(credentials.pid) +
             " of user " + std::to_string(credentials.uid) + " (only this user may ask)");
      return;
    }
    // A peer that connects and says nothing must not hold the island's
    // requests up for long.
    auto request = readLine(peer.get(), std::chrono::milliseconds(2000));
    if (!request || request->empty()) return;
    // "open ack" has 8 bytes, its last 4 match, and "open" remains. A bare " ack" is too short to
    // count and stays a request name as it is.
    bool wantsAck = request->size() > 4 && request->compare(request->size() - 4, 4, " ack") == 0;
    if (wantsAck) {
      request->resize(request->size() - 4);
      std::lock_guard<std::mutex> g(lock_);
      waiting_.emplace(*request, std::move(peer));
    }
    // The connection is parked before this call and the lock is already released, so the handler
    // may itself call Acknowledge for this request.
    if (handler_) handler_(*request);
  }

  base::OwnedFd socket_;
  base::OwnedFd stop_;
  std::string path_;
  Handler handler_;
  LogLine log_;
  PeerCheck check_;
  std::mutex lock_;
  std::multimap<std::string, base::OwnedFd> waiting_;
  std::thread thread_;
};

}  // namespace

SystemExpected<std::unique_ptr<RequestListener>> RequestListener::Listen(
    const std::string& objectName, Handler handler, LogLine log, PeerCheck check) {
  auto path = socketPath(objectName);
  if (!path.ok()) return path.error();
  if (!check) check = [own = ::getuid()](std::uint32_t uid) { return uid == own; };
  base::OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return errorOf("socket", errno);
  // Only the owner of the instance mutex listens, so a leftover endpoint is a
  // dead island's and may go.
  ::unlink(path->c_str());
  sockaddr_un address = addressOf(*path);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return errorOf("bind", errno);
  // The kernel completes connections into this queue before accept, so a sender can connect and
  // write while the thread is busy with another peer.
  if (::listen(socket.get(), 16) != 0) return errorOf("listen", errno);
  base::OwnedFd stop(::eventfd(0, EFD_CLOEXEC));
  if (stop.get() < 0) return errorOf("eventfd", errno);
  return std::unique_ptr<RequestListener>(
      std::make_unique<SocketListener>(std::move(socket), std::move(stop), *path,
                                       std::move(handler), std::move(log), std::move(check)));
}

SendResult SendRequest(const std::string& objectName, const std::string& request,
                       std::optional<std::chrono::milliseconds> ackWait) {
  auto path = socketPath(objectName);
  if (!path.ok()) return SendResult::Missing;
  base::OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return SendResult::Missing;
  sockaddr_un address = addressOf(*path);
  int rc;
  do {
    rc = ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return SendResult::Missing;
  if (!sendAll(socket.get(), request + (ackWait ? " ack\n" : "\n"))) return SendResult::Missing;
  // Delivered here means that the bytes were written to the socket, not that the handler has run.
  if (!ackWait) return SendResult::Delivered;
  auto answer = readLine(socket.get(), *ackWait);
  return answer == "ack" ? SendResult::Delivered : SendResult::NotAnswered;
}

}  // namespace oskel::common
