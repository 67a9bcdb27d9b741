// Windows side of the named objects: the system's own named mutexes, events
// and file mappings in the session's namespace ("Local\"), each made with a
// descriptor that admits the current user alone. The system already gives
// the properties the other side builds by hand: a mutex whose owner died is
// reported abandoned, and an object goes with the last handle to it, so a
// name always stands for a live holder. A system error's code is the
// system's own error number, and its message holds the system's text for it.

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/system_error_text.h"
#include "base/wide_text.h"
#include "common/kernel/named_objects.h"
#include "common/kernel/user_identity.h"

namespace oskel::common {
namespace {

SystemError errorOf(const char* step, DWORD code, std::string_view name) {
  return SystemError{step, static_cast<int>(code),
                     std::string(step) + " " + std::string(name) + " failed (" +
                         std::to_string(code) +
                         "): " + base::SystemErrorText(static_cast<int>(code))};
}

HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}
std::intptr_t numberOf(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

DWORD waitMillis(std::chrono::milliseconds timeout) {
  auto count = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
  return static_cast<DWORD>(count);
}

// The name and the user-only security for a create call, or the error that
// keeps it from being made.
struct CreateInputs {
  std::wstring name;
  SECURITY_ATTRIBUTES* security = nullptr;
};
SystemExpected<CreateInputs> createInputs(const char* step, std::string_view name) {
  auto wide = base::wideText(name);
  if (!wide || wide->empty()) return errorOf(step, ERROR_INVALID_NAME, name);
  auto* security = static_cast<SECURITY_ATTRIBUTES*>(UserIdentity::UserOnlyAttributes());
  if (security == nullptr) return errorOf(step, ::GetLastError(), name);
  return CreateInputs{*wide, security};
}

// --- mutex ---------------------------------------------------------------

// A wait far beyond any the programs make, so that the deadline stays in range.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(24 * 365);

// The system's mutex belongs to a thread and counts that thread's waits, so
// a second object of the same name on the owner's thread would own it too;
// these programs' objects own it one at a time, as on the other side, where
// each open file holds its own lock. The names this process has open, by
// handle, and the names one of its objects owns.
struct MutexOwners {
  std::mutex lock;
  std::condition_variable released;
  std::map<std::intptr_t, std::wstring> names;
  std::set<std::wstring> owned;
};
MutexOwners& mutexOwners() {
  static auto* owners = new MutexOwners;  // outlives the objects of static lifetime
  return *owners;
}

}  // namespace

bool IsAccessDenied(const SystemError& error) {
  return error.code == ERROR_ACCESS_DENIED;
}

SystemExpected<NamedMutex> NamedMutex::Open(std::string_view name) {
  auto inputs = createInputs("CreateMutex", name);
  if (!inputs.ok()) return inputs.error();
  HANDLE handle = ::CreateMutexW(inputs->security, FALSE, inputs->name.c_str());
  if (handle == nullptr) return errorOf("CreateMutex", ::GetLastError(), name);
  auto& owners = mutexOwners();
  std::lock_guard<std::mutex> guard(owners.lock);
  owners.names[numberOf(handle)] = inputs->name;
  return NamedMutex(numberOf(handle));
}

NamedMutex::~NamedMutex() {
  close();
}

bool NamedMutex::Wait(std::chrono::milliseconds timeout) {
  if (state_.handle == -1) return false;
  if (state_.owned) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::min(timeout, kLongestWait);
  auto& owners = mutexOwners();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    DWORD rc = ::WaitForSingleObject(handleOf(state_.handle), waitMillis(left));
    // An abandoned mutex was let go by a holder that died: it is ours now.
    if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) return false;
    std::unique_lock<std::mutex> guard(owners.lock);
    const std::wstring& name = owners.names[state_.handle];
    if (owners.owned.insert(name).second) {
      state_.owned = true;
      return true;
    }
    // Another object of this thread owns it: the system only counted a
    // second wait of its owner. Given back, and waited for as a peer's.
    ::ReleaseMutex(handleOf(state_.handle));
    if (!owners.released.wait_until(guard, deadline, [&] { return !owners.owned.count(name); }))
      return false;
  }
}

void NamedMutex::Release() {
  if (state_.handle == -1 || !state_.owned) return;
  auto& owners = mutexOwners();
  {
    std::lock_guard<std::mutex> guard(owners.lock);
    owners.owned.erase(owners.names[state_.handle]);
    ::ReleaseMutex(handleOf(state_.handle));
  }
  owners.released.notify_all();
  state_.owned = false;
}

void NamedMutex::close() {
  if (state_.handle == -1) return;
  Release();
  {
    auto& owners = mutexOwners();
    std::lock_guard<std::mutex> guard(owners.lock);
    owners.names.erase(state_.handle);
  }
  ::CloseHandle(handleOf(state_.handle));
  state_ = {};
}

// --- event ---------------------------------------------------------------

SystemExpected<NamedEvent> NamedEvent::Create(std::string_view name, EventReset reset,
                                              bool initiallySet) {
  auto inputs = createInputs("CreateEventEx", name);
  if (!inputs.ok()) return inputs.error();
  DWORD flags = (reset == EventReset::Manual ? CREATE_EVENT_MANUAL_RESET : 0) |
                (initiallySet ? CREATE_EVENT_INITIAL_SET : 0);
  HANDLE handle = ::CreateEventExW(inputs->security, inputs->name.c_str(), flags,
                                   SYNCHRONIZE | EVENT_MODIFY_STATE);
  if (handle == nullptr) return errorOf("CreateEventEx", ::GetLastError(), name);
  bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  return NamedEvent(numberOf(handle), nullptr, existed);
}

SystemExpected<NamedEvent> NamedEvent::OpenExisting(std::string_view name) {
  auto wide = base::wideText(name);
  if (!wide || wide->empty()) return errorOf("OpenEvent", ERROR_INVALID_NAME, name);
  HANDLE handle = ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, wide->c_str());
  if (handle == nullptr) return errorOf("OpenEvent", ::GetLastError(), name);
  return NamedEvent(numberOf(handle), nullptr, true);
}

NamedEvent::~NamedEvent() {
  close();
}

void NamedEvent::Set() {
  if (state_.handle != -1) ::SetEvent(handleOf(state_.handle));
}

void NamedEvent::Reset() {
  if (state_.handle != -1) ::ResetEvent(handleOf(state_.handle));
}

bool NamedEvent::Wait(std::chrono::milliseconds timeout) {
  if (state_.handle == -1) return false;
  return ::WaitForSingleObject(handleOf(state_.handle), waitMillis(timeout)) == WAIT_OBJECT_0;
}

void NamedEvent::close() {
  if (state_.handle == -1) return;
  ::CloseHandle(handleOf(state_.handle));
  state_ = {};
}

// --- section -------------------------------------------------------------

namespace {

// A section is taken as ours only when it is exactly as large as asked (in
// whole pages: the system keeps no finer size).
bool viewIsOfSize(void* view, std::size_t size) {
  MEMORY_BASIC_INFORMATION info{};
  if (::VirtualQuery(view, &info, sizeof info) != sizeof info) return false;
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  std::size_t page = system.dwPageSize ? system.dwPageSize : 4096;
  return info.RegionSize == (size + page - 1) / page * page;
}

}  // namespace

std::string SharedSection::SystemName(std::string_view name) {
  // The session's namespace and the user-only descriptor keep users apart.
  return std::string(name);
}

SystemExpected<SharedSection> SharedSection::Create(std::string_view name, std::size_t size) {
  auto inputs = createInputs("open", name);
  if (!inputs.ok()) return inputs.error();
  if (size == 0) return errorOf("open", ERROR_INVALID_PARAMETER, name);
  auto wide64 = static_cast<std::uint64_t>(size);
  HANDLE handle = ::CreateFileMappingW(
      INVALID_HANDLE_VALUE, inputs->security, PAGE_READWRITE, static_cast<DWORD>(wide64 >> 32),
      static_cast<DWORD>(wide64 & 0xFFFFFFFFu), inputs->name.c_str());
  if (handle == nullptr) return errorOf("open", ::GetLastError(), name);
  bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = ::MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (view == nullptr) {
    DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    return errorOf("map", code, name);
  }
  if (existed && !viewIsOfSize(view, size)) {
    ::UnmapViewOfFile(view);
    ::CloseHandle(handle);
    return errorOf("open", ERROR_ACCESS_DENIED, name);
  }
  return SharedSection(numberOf(handle), view, size, existed, SystemName(name));
}

SystemExpected<SharedSection> SharedSection::OpenExisting(std::string_view name, std::size_t size,
                                                          bool readOnly) {
  auto wide = base::wideText(name);
  if (!wide || wide->empty()) return errorOf("open", ERROR_INVALID_NAME, name);
  DWORD access = readOnly ? FILE_MAP_READ : FILE_MAP_READ | FILE_MAP_WRITE;
  HANDLE handle = ::OpenFileMappingW(access, FALSE, wide->c_str());
  if (handle == nullptr) return errorOf("open", ::GetLastError(), name);
  void* view = ::MapViewOfFile(handle, access, 0, 0, size);
  if (view == nullptr) {
    DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    return errorOf("map", code, name);
  }
  if (!viewIsOfSize(view, size)) {
    ::UnmapViewOfFile(view);
    ::CloseHandle(handle);
    return errorOf("open", ERROR_ACCESS_DENIED, name);
  }
  return SharedSection(numberOf(handle), view, size, true, SystemName(name));
}

SharedSection::~SharedSection() {
  close();
}

void SharedSection::close() {
  if (state_.view != nullptr) ::UnmapViewOfFile(state_.view);
  if (state_.handle != -1) ::CloseHandle(handleOf(state_.handle));
  state_ = {};
}

}  // namespace oskel::common
