/*
 * Answers each question by opening a handle to the process concerned, asking the system through it
 * and closing it again; no state is kept between calls. OtherProcessesOf takes a snapshot of the
 * process list and compares session, program file and user with those of this process. Its two
 * helpers reduce a file and a user to values that can be compared directly.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <memory>
#include <optional>
#include <tuple>

#include "base/time.h"
#include "base/wide_text.h"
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
  // The size tells the call which layout of the structure it is given, so it has to be set
  // beforehand.
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto call = ntdll ? reinterpret_cast<RtlGetVersionCall>(
                          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
  // Zero is the success status here, unlike the BOOL calls elsewhere in this code.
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
  // An ended process can still be opened while somebody holds a handle to it, and its creation
  // time can still be read. The exit code tells such a process from a running one.
  bool alive = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  if (!ok || !alive) return std::nullopt;
  // FILETIME splits a 64-bit count of 100 ns into two halves: high 1 and low 5 make 4294967301.
  // The unit is already that of the ticks, so the return below only moves the starting point and
  // scales nothing.
  std::int64_t fileTime = (static_cast<std::int64_t>(created.dwHighDateTime) << 32) |
                          static_cast<std::int64_t>(created.dwLowDateTime);
  return fileTime - base::kFileTimeUnixEpoch + base::kDotNetTicksUnixEpoch;
}

namespace {

// The user of a process's token, as bytes to compare; empty when it cannot
// be read.
std::string tokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  // Asked twice: the first call has no buffer and fails on purpose, leaving the needed size in
  // `size`.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string out;
  if (size > 0) {
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
      // The SID lies inside `buffer`, so its bytes are copied out before the buffer is freed. They
      // may contain NULs, which is why the copy goes by length.
      PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
      if (::IsValidSid(sid)) out.assign(static_cast<const char*>(sid), ::GetLengthSid(sid));
    }
  }
  ::CloseHandle(token);
  return out;
}

// A file's identity (volume and file index), so that two spellings of one
// program file (drive letters or not, either separator, any case) compare
// equal; none when it cannot be opened.
std::optional<std::tuple<DWORD, DWORD, DWORD>> fileIdentity(const std::wstring& path) {
  // Asks for attributes only and shares everything, so that a program file that is running or open
  // elsewhere can still be opened.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!ok) return std::nullopt;
  return std::make_tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}

}  // namespace

std::vector<std::int32_t> OtherProcessesOf(const std::string& path, std::string_view) {
  std::vector<std::int32_t> found;
  auto wanted = base::wideText(path);
  if (!wanted || wanted->empty()) return found;
  // Worked out once, before the loop. Returning when it is none matters for the comparison below:
  // a process whose file cannot be opened also yields none, and would otherwise match.
  const auto target = fileIdentity(*wanted);
  if (!target) return found;
  const DWORD own = ::GetCurrentProcessId();
  DWORD ownSession = 0;
  if (!::ProcessIdToSessionId(own, &ownSession)) return found;
  const std::string ownUser = tokenUser(::GetCurrentProcess());
  // For the same reason an unreadable user of our own ends the search: tokenUser gives empty text
  // for each process it cannot read.
  if (ownUser.empty()) return found;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless this is set.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    DWORD pid = entry.th32ProcessID;
    DWORD session = 0;
    // Id 0 is the system's idle process. The session is asked by id, so processes of other
    // sessions are dropped before a handle is opened.
    if (pid == own || pid == 0 || pid > INT32_MAX || !::ProcessIdToSessionId(pid, &session) ||
        session != ownSession)
      continue;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) continue;
    std::wstring image(32768, L'\0');
    // Goes in as the room in characters and comes back as the length written, without the closing
    // NUL. It holds that length only after success, so the query has to stay first in the &&
    // chain.
    DWORD length = static_cast<DWORD>(image.size());
    bool same = ::QueryFullProcessImageNameW(process, 0, image.data(), &length) &&
                fileIdentity(image.substr(0, length)) == target && tokenUser(process) == ownUser;
    ::CloseHandle(process);
    if (same) found.push_back(static_cast<std::int32_t>(pid));
  }
  ::CloseHandle(snapshot);
  return found;
}

bool EndProcess(std::int32_t pid) {
  if (pid <= 0) return false;
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  // The 1 becomes the exit code of the ended process. The call only starts the ending and does not
  // wait for it, so the process may exist a little longer after true is returned.
  bool ended = ::TerminateProcess(process, 1) != 0;
  ::CloseHandle(process);
  return ended;
}

}  // namespace oskel::common
