#include <windows.h>

#include "base/time.h"
#include "common/supervision/process_facts.h"

namespace oskel::common {

std::int32_t CurrentProcessId() {
  return static_cast<std::int32_t>(::GetCurrentProcessId());
}

std::string SystemDescription() {
  // GetVersionEx answers what the manifest admits; the system's own answer
  // comes from ntdll.
  using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto call = ntdll ? reinterpret_cast<RtlGetVersionCall>(
                          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
  if (call == nullptr || call(&info) != 0) return "Windows";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." +
         std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
}

std::optional<std::int64_t> ProcessStartTicks(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  bool ok = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
  DWORD code = 0;
  bool alive = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  if (!ok || !alive) return std::nullopt;
  std::int64_t fileTime = (static_cast<std::int64_t>(created.dwHighDateTime) << 32) |
                          static_cast<std::int64_t>(created.dwLowDateTime);
  return fileTime - base::kFileTimeUnixEpoch + base::kDotNetTicksUnixEpoch;
}

}  // namespace oskel::common
