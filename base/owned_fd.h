#pragma once
// The one owner of a system file descriptor: it closes the descriptor when
// it goes, unless the descriptor was handed on with release(). Every
// descriptor the program opens is held by one of these. Platforms implement
// the close (owned_fd_linux.cpp, and owned_fd_win32.cpp).

#include <utility>

namespace oskel::base {

class OwnedFd {
 public:
  // -1 (or any negative number, such as a failed open's answer) holds nothing.
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { (void)close(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor on; this owner no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes it now: the system's answer (0, or -1 with errno), 0 when empty.
  int close();
  // Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd != fd_) (void)close();
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace oskel::base
