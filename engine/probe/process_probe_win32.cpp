// The process entries over the system's own calls: one process-list query per
// snapshot, and per-process reads through limited-query handles. Only the
// working folder and the environment read another process's memory, and
// those refuse 32-bit targets, whose layout differs.
#include <windows.h>
// The system headers below use the types windows.h declares.
#include <psapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/probe/process_probe.h"

namespace {

// The process record of the system process list, as far as it is read.
struct ProcessRecord {
  ULONG nextEntryOffset;
  ULONG numberOfThreads;
  LARGE_INTEGER workingSetPrivateSize;
  ULONG hardFaultCount;
  ULONG numberOfThreadsHighWatermark;
  ULONGLONG cycleTime;
  LARGE_INTEGER createTime;
  LARGE_INTEGER userTime;
  LARGE_INTEGER kernelTime;
  UNICODE_STRING imageName;
  LONG basePriority;
  HANDLE uniqueProcessId;
  HANDLE inheritedFromUniqueProcessId;
  ULONG handleCount;
  ULONG sessionId;
};
static_assert(offsetof(ProcessRecord, imageName) == 56);
static_assert(offsetof(ProcessRecord, uniqueProcessId) == 80);
static_assert(offsetof(ProcessRecord, sessionId) == 100);

struct BasicInformation {
  LONG exitStatus;
  PVOID pebBaseAddress;
  ULONG_PTR affinityMask;
  LONG basePriority;
  ULONG_PTR uniqueProcessId;
  ULONG_PTR inheritedFromUniqueProcessId;
};

// The counters' extended form, 96 bytes, with the private working set.
struct MemoryCounters {
  DWORD cb;
  DWORD pageFaultCount;
  SIZE_T peakWorkingSetSize;
  SIZE_T workingSetSize;
  SIZE_T quotaPeakPagedPoolUsage;
  SIZE_T quotaPagedPoolUsage;
  SIZE_T quotaPeakNonPagedPoolUsage;
  SIZE_T quotaNonPagedPoolUsage;
  SIZE_T pagefileUsage;
  SIZE_T peakPagefileUsage;
  SIZE_T privateUsage;
  SIZE_T privateWorkingSetSize;
  ULONG64 sharedCommitUsage;
};
static_assert(sizeof(MemoryCounters) == 96);

constexpr ULONG kSystemProcessInformation = 5;
constexpr PROCESSINFOCLASS kProcessBasicInformation = static_cast<PROCESSINFOCLASS>(0);
constexpr PROCESSINFOCLASS kProcessWow64Information = static_cast<PROCESSINFOCLASS>(26);
constexpr PROCESSINFOCLASS kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005L);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
constexpr std::size_t kFirstBuffer = 1'048'576;
constexpr ULONG kMaxCommandLine = 64u << 20;
constexpr std::size_t kMaxEnvironment = 1'048'576;
// Offsets in a 64-bit target's memory.
constexpr std::uintptr_t kPebParameters = 0x20;
constexpr std::uintptr_t kParametersCurrentDirectory = 0x38;
constexpr std::uintptr_t kParametersCommandLine = 0x70;
constexpr std::uintptr_t kParametersEnvironment = 0x80;
constexpr std::uintptr_t kParametersEnvironmentSize = 0x3F0;

SRWLOCK cpw_lock = SRWLOCK_INIT;
unsigned char* cpw_buffer = nullptr;
std::size_t cpw_buffer_size = 0;

class Process {
 public:
  Process(std::int32_t pid, DWORD access)
      : h_(pid > 0 ? ::OpenProcess(access, FALSE, static_cast<DWORD>(pid)) : nullptr) {}
  explicit Process(HANDLE h) : h_(h) {}
  ~Process() {
    if (h_ != nullptr) ::CloseHandle(h_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool ok() const { return h_ != nullptr; }
  HANDLE get() const { return h_; }
  bool running() const { return ::WaitForSingleObject(h_, 0) == WAIT_TIMEOUT; }

 private:
  HANDLE h_;
};

std::int64_t ticksOf(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

struct Times {
  std::int64_t created = 0, user = 0, kernel = 0;
};

bool timesOf(HANDLE process, Times& out) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  out = Times{ticksOf(created), ticksOf(user), ticksOf(kernel)};
  return true;
}

// The image name into a record's name field; left all zero when it does not fit.
void copyName(const wchar_t* name, std::size_t count, char (&out)[768]) {
  std::int32_t needed = 0;
  if (cpw_utf8(reinterpret_cast<const char16_t*>(name), static_cast<std::int32_t>(count), out,
               sizeof out, &needed) < 0) {
    std::memset(out, 0, sizeof out);
  }
}

bool readExact(HANDLE process, std::uintptr_t address, void* out, std::size_t size) {
  SIZE_T got = 0;
  return ::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), out, size, &got) &&
         got == size;
}

// A counted UTF-16 string of a 64-bit target: byte length, maximum, pointer.
struct RemoteString {
  USHORT length;
  USHORT maximumLength;
  ULONG padding;
  std::uint64_t buffer;
};
static_assert(sizeof(RemoteString) == 16);

}  // namespace

// Opens `pid` for reading its memory and finds its process parameters.
// Null for a process that cannot be opened, runs under the 32-bit emulation
// layer or whose parameters cannot be found; the caller closes the handle.
static HANDLE cpw_open_params(std::int32_t pid, std::uintptr_t* params) {
  *params = 0;
  if (pid <= 0) return nullptr;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                           static_cast<DWORD>(pid));
  if (h == nullptr) return nullptr;
  ULONG_PTR wow64 = 0;
  BasicInformation basic{};
  std::uint64_t parameters = 0;
  const bool ok =
      NT_SUCCESS(::NtQueryInformationProcess(h, kProcessWow64Information, &wow64, sizeof wow64,
                                             nullptr)) &&
      wow64 == 0 &&
      NT_SUCCESS(::NtQueryInformationProcess(h, kProcessBasicInformation, &basic, sizeof basic,
                                             nullptr)) &&
      basic.pebBaseAddress != nullptr &&
      readExact(h, reinterpret_cast<std::uintptr_t>(basic.pebBaseAddress) + kPebParameters,
                &parameters, sizeof parameters) &&
      parameters != 0;
  if (!ok) {
    ::CloseHandle(h);
    return nullptr;
  }
  *params = static_cast<std::uintptr_t>(parameters);
  return h;
}

// The command line from a 64-bit target's process parameters.
static bool commandLineFromParameters(std::int32_t pid, std::vector<wchar_t>& line) {
  std::uintptr_t params = 0;
  Process process(cpw_open_params(pid, &params));
  RemoteString text{};
  if (!process.ok() ||
      !readExact(process.get(), params + kParametersCommandLine, &text, sizeof text) ||
      text.length % 2 != 0)
    return false;
  line.assign(text.length / sizeof(wchar_t), L'\0');
  return text.length == 0 ||
         (text.buffer != 0 && readExact(process.get(), static_cast<std::uintptr_t>(text.buffer),
                                        line.data(), text.length));
}

extern "C" {

std::uint32_t cpw_current_session(void) {
  DWORD session = 0;
  return ::ProcessIdToSessionId(::GetCurrentProcessId(), &session) ? session : 0xFFFFFFFFu;
}

std::int32_t cpw_snapshot(cpw_entry* entries, std::int32_t capacity, std::uint32_t session) {
  if (entries == nullptr || capacity <= 0) return -1;
  ::AcquireSRWLockExclusive(&cpw_lock);
  NTSTATUS status = kStatusInfoLengthMismatch;
  for (int tries = 0; tries < 8; ++tries) {
    if (cpw_buffer == nullptr) {
      cpw_buffer = static_cast<unsigned char*>(std::malloc(kFirstBuffer));
      cpw_buffer_size = cpw_buffer != nullptr ? kFirstBuffer : 0;
      if (cpw_buffer == nullptr) break;
    }
    ULONG reported = 0;
    status =
        ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(kSystemProcessInformation),
                                   cpw_buffer, static_cast<ULONG>(cpw_buffer_size), &reported);
    if (status != kStatusInfoLengthMismatch && status != kStatusBufferTooSmall) break;
    std::size_t larger = std::max<std::size_t>(reported, cpw_buffer_size);
    larger += larger / 4 + 65'536;
    std::free(cpw_buffer);
    cpw_buffer = static_cast<unsigned char*>(std::malloc(larger));
    cpw_buffer_size = cpw_buffer != nullptr ? larger : 0;
  }
  if (cpw_buffer == nullptr || !NT_SUCCESS(status)) {
    ::ReleaseSRWLockExclusive(&cpw_lock);
    return -1;
  }
  std::int32_t count = 0;
  std::size_t offset = 0;
  for (;;) {
    if (offset + sizeof(ProcessRecord) > cpw_buffer_size) break;
    const auto* record = reinterpret_cast<const ProcessRecord*>(cpw_buffer + offset);
    const auto pid =
        static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(record->uniqueProcessId));
    if (pid > 0 && (session == 0xFFFFFFFFu || record->sessionId == session)) {
      if (count < capacity) {
        cpw_entry& e = entries[count];
        std::memset(&e, 0, sizeof e);
        e.pid = pid;
        e.ppid = static_cast<std::int32_t>(
            record->inheritedFromUniqueProcessId != nullptr
                ? reinterpret_cast<std::uintptr_t>(record->inheritedFromUniqueProcessId)
                : 0);
        e.create_time = record->createTime.QuadPart;
        e.cpu_100ns = record->userTime.QuadPart + record->kernelTime.QuadPart;
        e.session_id = record->sessionId;
        if (record->imageName.Buffer != nullptr) {
          copyName(record->imageName.Buffer, record->imageName.Length / sizeof(wchar_t), e.name);
        }
      }
      if (count == INT32_MAX) break;
      ++count;
    }
    if (record->nextEntryOffset == 0) break;
    offset += record->nextEntryOffset;
  }
  ::ReleaseSRWLockExclusive(&cpw_lock);
  return count;
}

std::int32_t cpw_proc_identity(std::int32_t pid, cpw_entry* entry) {
  if (entry == nullptr) return 0;
  std::memset(entry, 0, sizeof *entry);
  Process process(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
  Times times;
  if (!process.ok() || !process.running() || !timesOf(process.get(), times)) return 0;
  entry->pid = pid;
  entry->create_time = times.created;
  entry->cpu_100ns = times.user + times.kernel;
  BasicInformation basic{};
  if (NT_SUCCESS(::NtQueryInformationProcess(process.get(), kProcessBasicInformation, &basic,
                                             sizeof basic, nullptr))) {
    const auto parent = static_cast<std::int32_t>(basic.inheritedFromUniqueProcessId);
    if (parent > 0 && parent != pid) {
      // A parent id that now names a younger process is another process.
      Process parentProcess(parent, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
      Times parentTimes;
      if (parentProcess.ok() && parentProcess.running() &&
          timesOf(parentProcess.get(), parentTimes) && parentTimes.created <= times.created) {
        entry->ppid = parent;
      }
    }
  }
  DWORD session = 0;
  if (::ProcessIdToSessionId(static_cast<DWORD>(pid), &session)) entry->session_id = session;
  wchar_t image[1040];
  DWORD length = 1040;
  if (::QueryFullProcessImageNameW(process.get(), 0, image, &length) && length > 0) {
    std::size_t start = length;
    while (start > 0 && image[start - 1] != L'\\' && image[start - 1] != L'/') --start;
    copyName(image + start, length - start, entry->name);
  }
  return 1;
}

std::int32_t cpw_proc_exe(std::int32_t pid, char* out, std::int32_t outSize) {
  if (out == nullptr || outSize < 1) return -1;
  out[0] = '\0';
  Process process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process.ok()) return -1;
  wchar_t image[1040];
  DWORD length = 1040;
  if (!::QueryFullProcessImageNameW(process.get(), 0, image, &length) || length == 0) return -1;
  std::int32_t needed = 0;
  std::int32_t n = cpw_utf8(reinterpret_cast<const char16_t*>(image),
                            static_cast<std::int32_t>(length), out, outSize, &needed);
  return n > 0 ? n : -1;
}

std::int32_t cpw_proc_argv(std::int32_t pid, char* out, std::int32_t outSize,
                           std::int32_t* needed) {
  if (needed) *needed = 0;
  std::vector<wchar_t> line;
  Process process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process.ok()) return -1;
  ULONG length = 0;
  const NTSTATUS status = ::NtQueryInformationProcess(process.get(), kProcessCommandLineInformation,
                                                      nullptr, 0, &length);
  if (status == kStatusInvalidInfoClass) {
    // A system that does not know the query (Wine): the command line as the
    // process parameters hold it.
    if (!commandLineFromParameters(pid, line)) return -1;
  } else {
    if (status != kStatusInfoLengthMismatch && status != kStatusBufferTooSmall &&
        status != kStatusBufferOverflow && !NT_SUCCESS(status))
      return -1;
    if (length == 0 || length > kMaxCommandLine) return -1;
    std::vector<std::uint8_t> buffer(length);
    if (!NT_SUCCESS(::NtQueryInformationProcess(process.get(), kProcessCommandLineInformation,
                                                buffer.data(), length, &length)))
      return -1;
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    if (text->Buffer == nullptr || text->Length == 0) return 0;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text->Buffer);
    if (begin < buffer.data() || begin + text->Length > buffer.data() + buffer.size()) return -1;
    line.assign(text->Buffer, text->Buffer + text->Length / sizeof(wchar_t));
  }
  if (line.empty()) return 0;
  line.push_back(L'\0');
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(line.data(), &argc);
  if (argv == nullptr) return -1;
  // Convert each argument once; an argument that fails is written as a lone NUL.
  std::vector<std::string> args(static_cast<std::size_t>(argc));
  std::int64_t total = 0;
  for (int i = 0; i < argc; ++i) {
    std::int32_t size = 0;
    const auto length = static_cast<std::int32_t>(::wcslen(argv[i]));
    cpw_utf8(reinterpret_cast<const char16_t*>(argv[i]), length, nullptr, 0, &size);
    if (size >= 2) {
      args[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(size));
      if (cpw_utf8(reinterpret_cast<const char16_t*>(argv[i]), length,
                   args[static_cast<std::size_t>(i)].data(), size, nullptr) < 0)
        args[static_cast<std::size_t>(i)].clear();
      else
        args[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(size - 1));
    }
    total += size >= 2 ? size : 1;
  }
  ::LocalFree(argv);
  if (total > INT32_MAX) return -1;
  if (needed) *needed = static_cast<std::int32_t>(total);
  if (argc == 0) return 0;
  if (out == nullptr || outSize < total) return -2;
  std::size_t at = 0;
  for (const auto& a : args) {
    std::memcpy(out + at, a.data(), a.size());
    at += a.size();
    out[at++] = '\0';
  }
  return argc;
}

std::int32_t cpw_proc_cpu(std::int32_t pid, std::int64_t* user, std::int64_t* kernel) {
  if (user == nullptr || kernel == nullptr) return -1;
  Process process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  Times times;
  if (!process.ok() || !timesOf(process.get(), times)) return -1;
  *user = times.user;
  *kernel = times.kernel;
  return 0;
}

std::int32_t cpw_self_usage(std::int64_t* privateWorkingSet, std::int64_t* cpu) {
  if (privateWorkingSet == nullptr || cpu == nullptr) return -1;
  MemoryCounters counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters))
    return -1;
  Times times;
  if (!timesOf(::GetCurrentProcess(), times)) return -1;
  // Systems that fill only the shorter form leave the private working set
  // at 0: the private bytes are the nearest answer then.
  *privateWorkingSet = static_cast<std::int64_t>(
      counters.privateWorkingSetSize != 0 ? counters.privateWorkingSetSize : counters.privateUsage);
  *cpu = times.user + times.kernel;
  return 0;
}

std::int32_t cpw_proc_cwd(std::int32_t pid, char* out, std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (out == nullptr || outSize < 2) return -1;
  out[0] = '\0';
  std::uintptr_t params = 0;
  Process process(cpw_open_params(pid, &params));
  if (!process.ok()) return -1;
  RemoteString folder{};
  if (!readExact(process.get(), params + kParametersCurrentDirectory, &folder, sizeof folder) ||
      folder.length == 0 || folder.length % 2 != 0 || folder.buffer == 0)
    return -1;
  std::vector<wchar_t> text(folder.length / sizeof(wchar_t));
  if (!readExact(process.get(), static_cast<std::uintptr_t>(folder.buffer), text.data(),
                 folder.length))
    return -1;
  std::size_t length = text.size();
  while (length > 3 && (text[length - 1] == L'\\' || text[length - 1] == L'/')) --length;
  std::int32_t n = cpw_utf8(reinterpret_cast<const char16_t*>(text.data()),
                            static_cast<std::int32_t>(length), out, outSize, needed);
  return n == 0 ? -1 : n;
}

// A process's working folder is read from its memory: no folder is kept.
std::int32_t cpw_proc_identity_folder(std::int32_t pid, cpw_entry* entry, std::uint64_t* folder) {
  if (folder) *folder = 0;
  return cpw_proc_identity(pid, entry);
}

std::int32_t cpw_folder_path(std::uint64_t, char* out, std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (out != nullptr && outSize > 0) out[0] = '\0';
  return -1;
}

std::int32_t cpw_proc_env_select(std::int32_t pid, const char* keys, char* out,
                                 std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (keys == nullptr || keys[0] == '\0') return 0;
  std::uintptr_t params = 0;
  Process process(cpw_open_params(pid, &params));
  if (!process.ok()) return -1;
  std::uint64_t environment = 0;
  std::uint64_t declaredSize = 0;
  if (!readExact(process.get(), params + kParametersEnvironment, &environment,
                 sizeof environment) ||
      environment == 0)
    return -1;
  if (!readExact(process.get(), params + kParametersEnvironmentSize, &declaredSize,
                 sizeof declaredSize)) {
    declaredSize = 0;
  }
  MEMORY_BASIC_INFORMATION region{};
  std::uint64_t remaining = 0;
  const bool regionKnown = ::VirtualQueryEx(process.get(), reinterpret_cast<LPCVOID>(environment),
                                            &region, sizeof region) != 0;
  if (regionKnown && region.State == MEM_COMMIT) {
    remaining =
        reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize - environment;
  }
  std::uint64_t length = declaredSize != 0 && declaredSize < remaining ? declaredSize : remaining;
  // A system that cannot describe another process's memory at all (Wine
  // answers no region there) leaves the declared size to bound the read;
  // the read must still come back whole, so a wrong size gives no answer,
  // never a block read past its end.
  if (!regionKnown) length = declaredSize;
  if (length <= 3) return -1;
  length = std::min<std::uint64_t>(length, kMaxEnvironment) & ~std::uint64_t{1};
  // The block holds secrets of another program: every copy of it is wiped
  // before it is released.
  std::vector<wchar_t> block(length / sizeof(wchar_t) + 2, L'\0');
  std::vector<char> utf8;
  std::int32_t answer = -1;
  if (readExact(process.get(), static_cast<std::uintptr_t>(environment), block.data(), length)) {
    // Entries whose text is not well-formed are left out here; those whose
    // name is not asked for are dropped by the shared step.
    const std::size_t units = length / sizeof(wchar_t);
    utf8.reserve(length * 2 + 16);  // never reallocated: no unwiped copy is left behind
    for (std::size_t i = 0; i < units && block[i] != L'\0';) {
      std::size_t end = i;
      while (end < units && block[end] != L'\0') ++end;
      const int size =
          ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, block.data() + i,
                                static_cast<int>(end - i), nullptr, 0, nullptr, nullptr);
      if (size > 0) {
        const std::size_t at = utf8.size();
        utf8.resize(at + static_cast<std::size_t>(size) + 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, block.data() + i,
                              static_cast<int>(end - i), utf8.data() + at, size, nullptr, nullptr);
      }
      i = end + 1;
    }
    if (!utf8.empty()) {
      answer = oskel::engine::probe::selectEnvironment(
          utf8.data(), static_cast<std::int64_t>(utf8.size()), keys, out, outSize, needed);
    } else if (block[0] != L'\0') {
      answer = 0;  // entries there, none of them text
    }
  }
  oskel::engine::probe::wipe(block.data(), block.size() * sizeof(wchar_t));
  oskel::engine::probe::wipe(utf8.data(), utf8.capacity());
  return answer;
}

}  // extern "C"
