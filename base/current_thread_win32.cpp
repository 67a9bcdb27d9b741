#include <windows.h>

#include "base/current_thread.h"
#include "base/utf8.h"
#include "base/wide_text.h"

namespace oskel::base {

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
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& f) {
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  return (ticks(kernel) + ticks(user)) * 100;  // 100 ns units
}

}  // namespace oskel::base
