#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "base/owned_fd.h"
#include "common/kernel/file_watcher.h"

namespace oskel::common {
namespace {

using base::OwnedFd;

SystemError errorOf(const char* step, int code) {
  return SystemError{step, code, std::string(step) + ": " + std::strerror(code)};
}

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(OwnedFd inotify, OwnedFd stop, std::string fileName, Changed changed)
      : inotify_(std::move(inotify)), stop_(std::move(stop)) {
    thread_ = std::thread([this, fileName = std::move(fileName), changed = std::move(changed)] {
      Loop(fileName, changed);
    });
  }
  ~InotifyWatcher() override {
    std::uint64_t one = 1;
    ssize_t unused = ::write(stop_.get(), &one, sizeof one);
    (void)unused;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop(const std::string& fileName, const Changed& changed) {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) {
        if (fds[0].revents) return;  // the descriptor broke
        continue;
      }
      ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      bool ours = false;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len > 0 && fileName == event->name) ours = true;
        // The whole folder went, or the watch was dropped: nothing more comes.
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF)) return;
        at += sizeof(inotify_event) + event->len;
      }
      if (ours && changed) changed();
    }
  }

  OwnedFd inotify_;
  OwnedFd stop_;
  std::thread thread_;
};

}  // namespace

SystemExpected<std::unique_ptr<FileWatcher>> FileWatcher::Watch(const std::string& folder,
                                                                const std::string& fileName,
                                                                Changed changed) {
  if (fileName.empty() || fileName.find('/') != std::string::npos)
    return errorOf("inotify_add_watch", EINVAL);
  OwnedFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify.ok()) return errorOf("inotify_init1", errno);
  if (::inotify_add_watch(
          inotify.get(), folder.c_str(),
          IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR) < 0)
    return errorOf("inotify_add_watch", errno);
  OwnedFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.ok()) return errorOf("eventfd", errno);
  return std::unique_ptr<FileWatcher>(std::make_unique<InotifyWatcher>(
      std::move(inotify), std::move(stop), fileName, std::move(changed)));
}

}  // namespace oskel::common
