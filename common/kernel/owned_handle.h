#pragma once
// The one owner of a Windows handle: it closes the handle when it goes,
// unless the handle was handed on with release(). A null handle and the
// system's invalid handle both hold nothing. Only Windows files use it;
// platforms implement the close (owned_handle_win32.cpp).

#include <utility>

namespace oskel::common {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(void* handle) : handle_(empty(handle) ? nullptr : handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  void* get() const { return handle_; }
  bool ok() const { return handle_ != nullptr; }
  void* release() { return std::exchange(handle_, nullptr); }
  // Closes the held handle, if any, and holds `handle` instead.
  void reset(void* handle = nullptr);

 private:
  static bool empty(void* handle) {
    return handle == nullptr || handle == reinterpret_cast<void*>(-1);
  }
  void* handle_ = nullptr;
};

}  // namespace oskel::common
