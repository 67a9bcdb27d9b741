#pragma once
// One object of a type for each thread that asks for it, destroyed when
// that thread ends.
//
// Platforms implement this header: on Linux with the language's thread
// storage, here in the header; on Windows in per_thread_win32.cpp. The
// Windows compiler emulates thread storage and, when a thread ends, may free
// an object's memory before its destructor has run, so a thread-local with a
// destructor reads freed memory (the process crashes now and then as its
// worker threads finish). There the object lives on the heap behind a
// fiber-local slot whose callback deletes it.

#include <utility>

namespace oskel::base {

// The calling thread's object for `Tag` (a type that names the use), made by
// `make()` on the first call. A struct declared at the call (`struct Name`
// in the argument list) is that function's own; calls in two functions
// share an object only through a tag declared once outside both.
template <class Tag, class T, class Make>
T& PerThread(Make make);

template <class Tag, class T>
T& PerThread() {
  return PerThread<Tag, T>([] { return T(); });
}

// The calling thread's object for `Tag` where it has been made and not yet
// destroyed; otherwise null (nothing is made).
template <class Tag, class T>
T* PerThreadIfMade();

}  // namespace oskel::base

#if defined(_WIN32)

namespace oskel::base::detail {

struct ThreadBox {
  unsigned long Slot = 0;
  virtual ~ThreadBox() = default;
};

template <class T>
struct TypedThreadBox final : ThreadBox {
  template <class Make>
  explicit TypedThreadBox(Make& make) : Value(make()) {}
  T Value;
};

// A new fiber-local slot; its boxes are deleted when their thread ends.
unsigned long NewThreadSlot();
ThreadBox* ThreadSlotBox(unsigned long slot);
void SetThreadSlotBox(unsigned long slot, ThreadBox* box);

template <class Tag, class T>
unsigned long SlotOf() {
  static const unsigned long slot = NewThreadSlot();
  return slot;
}

}  // namespace oskel::base::detail

namespace oskel::base {

template <class Tag, class T, class Make>
T& PerThread(Make make) {
  const unsigned long slot = detail::SlotOf<Tag, T>();
  if (detail::ThreadBox* box = detail::ThreadSlotBox(slot))
    return static_cast<detail::TypedThreadBox<T>*>(box)->Value;
  auto* box = new detail::TypedThreadBox<T>(make);
  box->Slot = slot;
  detail::SetThreadSlotBox(slot, box);
  return box->Value;
}

template <class Tag, class T>
T* PerThreadIfMade() {
  detail::ThreadBox* box = detail::ThreadSlotBox(detail::SlotOf<Tag, T>());
  return box ? &static_cast<detail::TypedThreadBox<T>*>(box)->Value : nullptr;
}

}  // namespace oskel::base

#else

namespace oskel::base::detail {

template <class Tag, class T>
struct ThreadHolder {
  T* Value = nullptr;
  ~ThreadHolder() {
    // Cleared first, as on Windows: what the destructor lets go of finds none.
    T* value = Value;
    Value = nullptr;
    delete value;
  }
};

// Held in a function: the compiler registers the destructor of a
// function's own thread-local, not always that of a variable template.
template <class Tag, class T>
ThreadHolder<Tag, T>& HolderOf() {
  thread_local ThreadHolder<Tag, T> holder;
  return holder;
}

}  // namespace oskel::base::detail

namespace oskel::base {

template <class Tag, class T, class Make>
T& PerThread(Make make) {
  auto& holder = detail::HolderOf<Tag, T>();
  if (!holder.Value) holder.Value = new T(make());
  return *holder.Value;
}

template <class Tag, class T>
T* PerThreadIfMade() {
  return detail::HolderOf<Tag, T>().Value;
}

}  // namespace oskel::base

#endif
