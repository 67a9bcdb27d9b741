#include <windows.h>

#include <cstring>

#include "base/current_thread.h"
#include "base/under_wine.h"
#include "base/utf8.h"
#include "base/wide_text.h"

namespace oskel::base {
namespace {

std::uint64_t threadTimesNanoseconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& f) {
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  return (ticks(kernel) + ticks(user)) * 100;  // 100 ns units
}

// Under Wine on a Linux host the clock is read from the host itself. Wine
// answers GetThreadTimes with a round trip to its server and a read of the
// thread's /proc stat file, some 30 µs, counted in the scheduler's 10 ms
// ticks, and the island reads the clock eight times a frame. A Windows
// thread under Wine is a Linux thread, so the host's thread clock
// (clock_gettime with CLOCK_THREAD_CPUTIME_ID, a plain system call from
// any code there) is the same count, in nanoseconds, for under a
// microsecond.
#if defined(__x86_64__) && defined(__GNUC__)
bool hostThreadClock(std::uint64_t& nanoseconds) {
  struct {
    long long seconds, nanoseconds;
  } at{};
  long long result = 228;     // clock_gettime on x86-64 Linux
  const long long clock = 3;  // CLOCK_THREAD_CPUTIME_ID
  asm volatile("syscall" : "+a"(result) : "D"(clock), "S"(&at) : "rcx", "r11", "memory");
  if (result != 0 || at.seconds < 0 || at.nanoseconds < 0) return false;
  nanoseconds = static_cast<std::uint64_t>(at.seconds) * 1000000000ULL +
                static_cast<std::uint64_t>(at.nanoseconds);
  return true;
}

bool linuxHost() {
  using HostVersion = void(CDECL*)(const char** system, const char** release);
  const auto version = reinterpret_cast<HostVersion>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_host_version")));
  if (version == nullptr) return false;
  const char *system = nullptr, *release = nullptr;
  version(&system, &release);
  return system != nullptr && std::strcmp(system, "Linux") == 0;
}
#endif

// Whether the host's clock is read: only under Wine on Linux, and only once
// a first reading agrees with Wine's own (within a few of its ticks).
bool readsHostClock() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool host = [] {
    if (!runningUnderWine() || !linuxHost()) return false;
    std::uint64_t ours = 0;
    if (!hostThreadClock(ours)) return false;
    const std::uint64_t wine = threadTimesNanoseconds();
    const std::uint64_t apart = ours > wine ? ours - wine : wine - ours;
    return apart < 100000000ULL;  // 0.1 s
  }();
  return host;
#else
  return false;
#endif
}

}  // namespace

void setCurrentThreadName(const std::string& name) {
  // Thread descriptions came with Windows 10 1607: looked up rather than
  // linked, so the program still starts where the call is missing.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set == nullptr) return;
  // Windows keeps the whole name; the 15-byte cut keeps both systems alike.
  const auto wide = wideText(sanitizeUtf8(name.substr(0, 15)));
  if (wide) (void)set(::GetCurrentThread(), wide->c_str());
}

void lowerCurrentThreadPriority() {
  // Background work the user does not wait for runs below normal.
  const HANDLE self = ::GetCurrentThread();
  const int current = ::GetThreadPriority(self);
  if (current == THREAD_PRIORITY_ERROR_RETURN || current <= THREAD_PRIORITY_BELOW_NORMAL) return;
  (void)::SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL);
}

std::uint64_t currentThreadCpuNanoseconds() {
#if defined(__x86_64__) && defined(__GNUC__)
  std::uint64_t host = 0;
  if (readsHostClock() && hostThreadClock(host)) return host;
#endif
  return threadTimesNanoseconds();
}

}  // namespace oskel::base
