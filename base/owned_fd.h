#pragma once
// The one owner of a system file descriptor: it closes the descriptor when
// it goes, unless the descriptor was handed on with release(). Platforms
// implement the close (owned_fd_linux.cpp).

namespace oskel::base {

class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { (void)close(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      (void)close();
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor on; this owner no longer closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes it now: the system's answer (0, or -1 with errno), 0 when empty.
  int close();

 private:
  int fd_;
};

}  // namespace oskel::base
