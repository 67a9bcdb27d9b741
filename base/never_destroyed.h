#pragma once
// A process-wide object that is built on first use and never destroyed.
// Detached worker threads may still be running while the program exits; an
// object they use must therefore outlive every exit handler. Placed in static
// storage (not leaked on the heap), so leak checkers still see it as reachable.
//
//   Service& Service::shared() {
//     static base::NeverDestroyed<Service> instance;
//     return *instance;
//   }

#include <new>
#include <utility>

namespace oskel::base {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  ~NeverDestroyed() = default;  // deliberately leaves the object alone

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace oskel::base
