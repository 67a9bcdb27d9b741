/*
 * Runs child programs for tests through CreateProcessW and answers the same small system questions
 * for Windows, with Wine in mind. The ChildProcess constructor converts text to UTF-16, builds one
 * command line and one environment block, opens the standard streams and starts the program. On
 * success handle_ owns the process object, and waitForExit and kill work through it until one of
 * them closes it. input_ holds the write end of the input pipe, with -1 for none, and closeInput
 * or the destructor closes it.
 */
#include <windows.h>
// After <windows.h>, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cwchar>
#include <optional>

#include "base/test_platform.h"
#include "base/wide_text.h"

namespace oskel::base::testing {
namespace {

// One argument quoted the way the C run time splits a command line:
// backslashes double only before a quote.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument has to be quoted as well, or it would vanish between the spaces of the
  // command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, the pending backslashes are doubled and one more escapes the quote: a\"b has
    // one, so three are written before the quote. Before other characters they are written as they
    // were.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

bool createSymbolicLink(const std::string& target, const std::string& link, bool toFolder) {
  auto wideTarget = widePath(target);
  auto wideLink = widePath(link);
  if (!wideTarget || !wideLink) return false;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (toFolder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (::CreateSymbolicLinkW(wideLink->c_str(), wideTarget->c_str(), flags) == 0) return false;
  // Wine answers success without making the link.
  const DWORD attributes = ::GetFileAttributesW(wideLink->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool symbolicLinksWork() {
  // The probe runs once per process, and later calls return the kept answer. The process id in the
  // link's name keeps test programs running side by side from colliding.
  static const bool works = [] {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    // When the buffer is too small, GetTempPathW returns the size it needs, so a result above
    // MAX_PATH means that folder wasn't filled.
    if (n == 0 || n > MAX_PATH) return false;
    const std::wstring link =
        std::wstring(folder) + L"oskel-link-probe-" + std::to_wstring(::GetCurrentProcessId());
    if (::CreateSymbolicLinkW(
            link.c_str(), folder,
            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | SYMBOLIC_LINK_FLAG_DIRECTORY) == 0) {
      return false;
    }
    // The attributes are read before the link is removed, for they are the real answer.
    // RemoveDirectoryW takes away the link itself and leaves the temporary folder it points to
    // alone.
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    ::RemoveDirectoryW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }();
  return works;
}

bool systemHasFifos() {
  return false;
}

bool createFifo(const std::string& /*path*/) {
  return false;
}

int currentTestProcessId() {
  return static_cast<int>(::GetCurrentProcessId());
}

std::string programFileName(const std::string& name) {
  return name + ".exe";
}

char pathListSeparator() {
  return ';';
}

ChildProcess::ChildProcess(const Options& options) {
  const auto program = widePath(options.program);
  if (!program) return;
  const auto name = options.name.empty() ? program : wideText(options.name);
  if (!name) return;
  std::wstring commandLine = quoted(*name);
  for (const auto& argument : options.arguments) {
    const auto wide = wideText(argument);
    if (!wide) return;
    commandLine += L" " + quoted(*wide);
  }

  // The test's environment with the given variables added or replaced;
  // names compare without regard to case, as Windows compares them.
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a row of strings, each ended by a null character, and an empty string closes
    // it. The step of length + 1 passes over each terminator.
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) entries.emplace_back(e);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [key, value] : options.environment) {
    const auto variable = wideText(key);
    const auto text = wideText(value);
    if (!variable || !text) return;
    // The character after the name must be '=', so PATH doesn't remove PATHEXT. The size test
    // comes first to keep that index in range. Removing before adding also means that the last of
    // several equal keys wins.
    std::erase_if(entries, [&](const std::wstring& e) {
      return e.size() > variable->size() && e[variable->size()] == L'=' &&
             ::CompareStringOrdinal(e.c_str(), static_cast<int>(variable->size()),
                                    variable->c_str(), static_cast<int>(variable->size()),
                                    TRUE) == CSTR_EQUAL;
    });
    entries.push_back(*variable + L"=" + *text);
  }
  std::wstring environment;
  for (const auto& e : entries) environment += e + L'\0';
  // This second null character in a row marks the end of the block for CreateProcessW.
  environment += L'\0';

  std::optional<std::wstring> folder;
  if (!options.workingFolder.empty()) {
    folder = widePath(options.workingFolder);
    if (!folder) return;
  }

  // The child's standard handles, inheritable; the test's own ends are not.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto openOutput = [&](const std::string& file) -> HANDLE {
    // No file name means the NUL device, which is opened as existing; a real file is created or
    // emptied.
    const auto path = file.empty() ? std::optional<std::wstring>(L"NUL") : widePath(file);
    if (!path) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(
        path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inheritable, file.empty() ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE output = openOutput(options.outputFile);
  HANDLE error = openOutput(options.errorFile);
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE writer = INVALID_HANDLE_VALUE;
  if (options.inputPipe) {
    // CreatePipe makes both ends inheritable, so the writer's flag is taken off afterwards. If the
    // child inherited the writer, it would hold its own input open and never see the end of it.
    if (::CreatePipe(&input, &writer, &inheritable, 0)) {
      ::SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
    } else {
      input = writer = INVALID_HANDLE_VALUE;
    }
  } else {
    input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // The writer is left out here because it lives on as input_ after a successful start; the
  // failure paths close it themselves.
  auto closeAll = [&] {
    for (HANDLE h : {output, error, input}) {
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
  };
  if (output == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE ||
      input == INVALID_HANDLE_VALUE) {
    startFailure_ = "opening the standard streams: error " + std::to_string(::GetLastError());
    closeAll();
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    return;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION info{};
  // No console: under Wine a console of its own is a console host process
  // that can outlive the test and hold the test runner's output open.
  // Under a busy Wine a start has failed now and then where the same start
  // asked again succeeds; a program that cannot start fails each time.
  BOOL started = FALSE;
  // At most three attempts with two pauses, so a program that can't start costs about 400 ms of
  // sleep.
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    // CreateProcessW may write into the command line, hence the mutable data(). Handle inheritance
    // has to be TRUE for the standard handles in startup to reach the child.
    started = ::CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, environment.data(),
                               folder ? folder->c_str() : nullptr, &startup, &info);
    if (!started) startFailure_ = "CreateProcessW: error " + std::to_string(::GetLastError());
  }
  // Drops the message of an earlier attempt when a later one succeeded.
  if (started) startFailure_.clear();
  // The child has its own copies by now. Keeping the read end of the pipe here would stop
  // writeInput from noticing that the child has gone.
  closeAll();
  if (!started) {
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    return;
  }
  ::CloseHandle(info.hThread);
  pid_ = static_cast<std::int32_t>(info.dwProcessId);
  // While this handle is open, Windows doesn't give the process id to another process.
  handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  if (writer != INVALID_HANDLE_VALUE) input_ = reinterpret_cast<std::intptr_t>(writer);
}

ChildProcess::~ChildProcess() {
  closeInput();
  kill();
}

bool ChildProcess::writeInput(const std::string& bytes) {
  std::size_t done = 0;
  while (input_ != -1 && done < bytes.size()) {
    DWORD n = 0;
    // The piece size also keeps the count within a DWORD: 150000 bytes go out as 65536, 65536 and
    // 18928.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65'536));
    if (!::WriteFile(reinterpret_cast<HANDLE>(input_), bytes.data() + done, chunk, &n, nullptr) ||
        n == 0) {
      return false;
    }
    done += n;
  }
  // Empty text succeeds when the pipe is open and fails when there is none.
  return input_ != -1;
}

void ChildProcess::closeInput() {
  if (input_ == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(input_));
  input_ = -1;
}

namespace {
// The process object keeps its peak after the process ended.
std::optional<std::size_t> peakWorkingSet(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(process, &counters, sizeof counters)) return std::nullopt;
  return counters.PeakWorkingSetSize;
}
}  // namespace

std::optional<std::size_t> peakResidentBytes(std::int32_t pid) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                                       static_cast<DWORD>(pid));
  // OpenProcess reports failure with a null handle, unlike CreateFileW with its
  // INVALID_HANDLE_VALUE.
  if (!process) return std::nullopt;
  auto peak = peakWorkingSet(process);
  ::CloseHandle(process);
  return peak;
}

std::optional<int> ChildProcess::waitForExit(double seconds) {
  // After the end was seen once, further calls return the kept code without a handle.
  if (exitCode_ || handle_ == 0) return exitCode_;
  const HANDLE process = reinterpret_cast<HANDLE>(handle_);
  // The cap of 4.0e9 ms stays below INFINITE (4294967295), so even a huge limit remains a limit.
  // 0.25 seconds becomes 250 ms, and zero or less only asks.
  const DWORD ms = seconds <= 0 ? 0 : static_cast<DWORD>(std::min(seconds * 1000.0, 4.0e9));
  if (::WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  exitCode_ = static_cast<int>(code);
  // The peak has to be read while the handle is still open.
  peakResident_ = peakWorkingSet(process);
  ::CloseHandle(process);
  handle_ = 0;
  pid_ = 0;
  return exitCode_;
}

void ChildProcess::kill() {
  // TerminateProcess only starts the ending, so the wait that follows makes sure the child is gone
  // on return. exitCode_ isn't set on this path.
  if (handle_ == 0) return;
  const HANDLE process = reinterpret_cast<HANDLE>(handle_);
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  handle_ = 0;
  pid_ = 0;
}

}  // namespace oskel::base::testing
