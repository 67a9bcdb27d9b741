#pragma once
// Named kernel objects that the windowed programs of one state folder meet
// on: a mutex, an event and a shared-memory section, named by
// StateRoot::InstanceName. Platforms implement this header
// (named_objects_linux.cpp).
//
// Only the current user may open any of them. Each exists only while a live
// process holds it: a holder that dies (even killed outright) lets go of its
// mutex, and an event or section that no live process holds is treated as
// gone, never as something to trust.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"

namespace oskel::common {

// A failed system call: the step that failed, the system's error number and
// a message that says what failed with the system's text for the number
// (base::SystemErrorText) once.
struct SystemError {
  std::string step;
  int code = 0;
  std::string message;
  bool operator==(const SystemError&) const = default;
};

template <class T>
using SystemExpected = base::Expected<T, SystemError>;

// Whether the system refused the object to this user (it exists, but is
// another user's or more privileged), rather than failing for another reason.
bool IsAccessDenied(const SystemError& error);

// The per-user folder that holds the objects' files: $XDG_RUNTIME_DIR/oskel,
// else oskel-<uid> in the temporary folder. Made 0700 when missing; refused
// unless it is a real folder (no link) owned by us with mode 0700.
SystemExpected<std::string> RuntimeFolder();

// The entry of the runtime folder that stands for an object's name:
// "Local\Oskel.<hex>.island-state" -> "Oskel.<hex>.island-state", never a
// path of its own (no slash, never a hidden or parent entry).
std::string ObjectFileName(std::string_view name);

class NamedMutex {
 public:
  // Opens the mutex, creating it when needed, without owning it.
  static SystemExpected<NamedMutex> Open(std::string_view name);

  NamedMutex(NamedMutex&& other) noexcept : state_(std::exchange(other.state_, {})) {}
  NamedMutex& operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::exchange(other.state_, {});
    }
    return *this;
  }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  // Waits up to `timeout` to own it; true when owned. A holder that died
  // while owning it has let go, so that counts as taken too.
  [[nodiscard]] bool Wait(std::chrono::milliseconds timeout);
  void Release();

 private:
  struct State {
    std::intptr_t handle = -1;
    bool owned = false;
  };
  explicit NamedMutex(std::intptr_t handle) : state_{handle, false} {}
  void close();
  State state_;
};

enum class EventReset { Auto, Manual };

class NamedEvent {
 public:
  // Creates the event, or opens it when a live process holds it already
  // (then its reset mode and state are the holder's, and `Existed` is true).
  static SystemExpected<NamedEvent> Create(std::string_view name, EventReset reset,
                                           bool initiallySet);
  // Opens the event only while a live process holds it.
  static SystemExpected<NamedEvent> OpenExisting(std::string_view name);

  NamedEvent(NamedEvent&& other) noexcept : state_(std::exchange(other.state_, {})) {}
  NamedEvent& operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::exchange(other.state_, {});
    }
    return *this;
  }
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  // Signals it: an auto-reset event wakes one waiter and resets, a manual
  // one stays set and wakes all.
  void Set();
  void Reset();
  // True when it was signalled within `timeout`.
  [[nodiscard]] bool Wait(std::chrono::milliseconds timeout);
  bool Existed() const { return state_.existed; }

 private:
  struct State {
    std::intptr_t handle = -1;
    void* word = nullptr;
    bool existed = false;
  };
  NamedEvent(std::intptr_t handle, void* word, bool existed) : state_{handle, word, existed} {}
  void close();
  State state_;
};

class SharedSection {
 public:
  // Creates the section of `size` bytes, or opens the one a live process
  // holds (`Existed`). An existing object is accepted only when it is ours
  // (owner, mode 0600, exactly this size); a leftover that no live process
  // holds starts again zeroed. Failing steps are named "open" or "map".
  static SystemExpected<SharedSection> Create(std::string_view name, std::size_t size);
  // Opens the section only while a live process holds it.
  static SystemExpected<SharedSection> OpenExisting(std::string_view name, std::size_t size,
                                                    bool readOnly);

  // The name the section has in the system's shared-memory namespace: the
  // user id is part of it, so two users never meet on one name.
  static std::string SystemName(std::string_view name);

  SharedSection(SharedSection&& other) noexcept : state_(std::exchange(other.state_, {})) {}
  SharedSection& operator=(SharedSection&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::exchange(other.state_, {});
    }
    return *this;
  }
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;
  // The last holder removes the name.
  ~SharedSection();

  std::byte* Data() const { return static_cast<std::byte*>(state_.view); }
  std::size_t Size() const { return state_.size; }
  bool Existed() const { return state_.existed; }

 private:
  struct State {
    std::intptr_t handle = -1;
    void* view = nullptr;
    std::size_t size = 0;
    bool existed = false;
    std::string systemName;
  };
  SharedSection(std::intptr_t handle, void* view, std::size_t size, bool existed,
                std::string systemName)
      : state_{handle, view, size, existed, std::move(systemName)} {}
  void close();
  State state_;
};

}  // namespace oskel::common
