// Windows side of the engine process: CreateProcessW with the three
// standard streams on pipes (the only handles the child inherits), started
// suspended and put in the job before it runs a single instruction, so that
// no engine outlives the island: the job is a job object that kills its
// processes when its last handle closes, also when the island is ended by
// force. The island's ends of the pipes are overlapped, so `Dispose` can
// wake a read that waits on them.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/never_destroyed.h"
#include "base/wide_text.h"
#include "common/kernel/owned_handle.h"
#include "common/kernel/user_identity.h"
#include "common/supervision/engine_process.h"

namespace oskel::common {

const bool EngineProcess::kNamesIgnoreCase = true;
const char* const EngineProcess::kProgramExtension = ".exe";

std::vector<std::string> EngineProcess::OwnEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* at = block; *at != L'\0';) {
    std::wstring_view entry(at);
    // Entries such as "=C:=C:\x" keep the drives' folders: not variables.
    if (entry.front() != L'=') entries.push_back(base::narrowText(entry));
    at += entry.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

namespace {

using Handle = OwnedHandle;

EngineStartError lastError(const char* step) {
  return EngineStartError{static_cast<int>(::GetLastError()), step};
}

// Only one process is made at a time: the handles one creation lets the
// child inherit must not leak into another made at the same moment.
std::mutex& creationLock() {
  static base::NeverDestroyed<std::mutex> lock;
  return *lock;
}

// A pipe whose island end is overlapped (a named pipe of one instance,
// user-only) and whose child end is inheritable. `toChild`: the island writes.
struct PipePair {
  Handle island;
  Handle child;
};
base::Expected<PipePair, EngineStartError> makePipe(bool toChild, DWORD size) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\Oskel.engine." + std::to_wstring(::GetCurrentProcessId()) +
                      L"." + std::to_wstring(counter.fetch_add(1)) + L"." +
                      std::to_wstring(::GetTickCount64());
  auto* security = static_cast<SECURITY_ATTRIBUTES*>(UserIdentity::UserOnlyAttributes());
  if (security == nullptr) return lastError("ConvertStringSecurityDescriptor");
  PipePair pair;
  pair.island = Handle(::CreateNamedPipeW(
      name.c_str(),
      (toChild ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
          FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, size, size,
      0, security));
  if (!pair.island.ok()) return lastError("CreateNamedPipe");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), security->lpSecurityDescriptor, TRUE};
  pair.child = Handle(::CreateFileW(name.c_str(), toChild ? GENERIC_READ : GENERIC_WRITE, 0,
                                    &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pair.child.ok()) return lastError("CreateFile");
  return pair;
}

// One overlapped transfer on `pipe`, ended early by `wake`; the bytes moved,
// or none when woken; `failure` set on an error other than the pipe's end.
struct Transfer {
  DWORD done = 0;
  bool woken = false;
  bool ended = false;
  DWORD failure = 0;
};
Transfer transfer(HANDLE pipe, bool write, void* buffer, DWORD size, HANDLE wake, DWORD wait) {
  Transfer t;
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.ok()) {
    t.failure = ::GetLastError();
    return t;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  BOOL started = write ? ::WriteFile(pipe, buffer, size, nullptr, &overlapped)
                       : ::ReadFile(pipe, buffer, size, nullptr, &overlapped);
  DWORD code = started ? 0 : ::GetLastError();
  if (!started && code != ERROR_IO_PENDING) {
    t.ended = code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
              code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_INVALID_HANDLE ||
              code == ERROR_OPERATION_ABORTED;
    if (!t.ended) t.failure = code;
    return t;
  }
  HANDLE waits[2] = {event.get(), wake};
  DWORD which = ::WaitForMultipleObjects(wake ? 2 : 1, waits, FALSE, wait);
  if (which != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &t.done, TRUE);
    t.woken = true;
    return t;
  }
  if (!::GetOverlappedResult(pipe, &overlapped, &t.done, FALSE)) {
    code = ::GetLastError();
    t.ended = code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
              code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_OPERATION_ABORTED;
    if (!t.ended) t.failure = code;
  } else if (t.done == 0 && !write) {
    t.ended = true;
  }
  return t;
}

std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const auto& entry : entries) {
    auto wide = base::wideText(entry);
    if (!wide) continue;  // an entry that is no text cannot be passed on
    block += *wide;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// Ends a released process that outlives its bound; a later bound moves it.
struct EndBound {
  Handle process;
  Handle changed{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::mutex lock;
  std::chrono::steady_clock::time_point by;
};

void watchBound(std::shared_ptr<EndBound> bound) {
  for (;;) {
    std::chrono::steady_clock::time_point by;
    {
      std::lock_guard guard(bound->lock);
      by = bound->by;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(by - std::chrono::steady_clock::now())
            .count();
    HANDLE waits[2] = {bound->process.get(), bound->changed.get()};
    DWORD which = ::WaitForMultipleObjects(
        2, waits, FALSE, static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1)));
    if (which == WAIT_OBJECT_0 + 1) continue;
    if (which == WAIT_TIMEOUT) {
      std::lock_guard guard(bound->lock);
      if (std::chrono::steady_clock::now() < bound->by) continue;
      ::TerminateProcess(bound->process.get(), 1);
    }
    return;
  }
}

}  // namespace

struct EngineJob::Impl {
  std::mutex lock;
  Handle job;
  bool closed = false;
};

EngineJob::EngineJob() : impl_(std::make_unique<Impl>()) {}
EngineJob::~EngineJob() {
  Close();
}

base::Expected<std::unique_ptr<EngineJob>, EngineStartError> EngineJob::Create() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.ok()) return lastError("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
    return lastError("SetInformationJobObject");
  std::unique_ptr<EngineJob> made(new EngineJob());
  made->impl_->job = std::move(job);
  return made;
}

void EngineJob::Close() {
  std::lock_guard guard(impl_->lock);
  impl_->closed = true;
  // The last handle: the system ends every process in the job.
  impl_->job.reset();
}

struct EngineProcess::Impl {
  Handle process;
  std::int32_t pid = 0;
  std::atomic<bool> disposed{false};
  Handle wake{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::mutex inputLock;
  Handle input;
  std::mutex outputLock;
  Handle output;
  std::mutex errorsLock;
  Handle errors;
  std::mutex boundLock;
  std::shared_ptr<EndBound> bound;

  StreamRead Read(std::mutex& lock, Handle& pipe, char* buffer, std::size_t size) {
    std::lock_guard guard(lock);
    if (!pipe.ok() || disposed.load() || size == 0) return StreamRead{0, true, std::nullopt};
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    Transfer t = transfer(pipe.get(), false, buffer, chunk, wake.get(), INFINITE);
    if (t.failure != 0)
      return StreamRead{0, true, "Win32Exception: system error " + std::to_string(t.failure)};
    if (t.woken || t.ended) return StreamRead{0, true, std::nullopt};
    return StreamRead{t.done, false, std::nullopt};
  }
};

EngineProcess::EngineProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EngineProcess::~EngineProcess() {
  Dispose();
}

namespace {

struct Created {
  Handle process;
  DWORD pid = 0;
};

// CreateProcessW as every start needs it. With `streams`, those three
// handles are the child's standard streams and the only ones it inherits;
// without, it inherits nothing. The child starts suspended when `job` is
// given and runs only once it is in the job.
base::Expected<Created, EngineStartError> createProcess(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::optional<std::wstring>& environment, const std::optional<std::string>& folder,
    HANDLE streams[3], HANDLE job, DWORD extraFlags) {
  auto application = base::widePath(path);
  auto commandLine = base::wideText(EngineProcess::CommandLine(path, arguments));
  if (!application || !commandLine) return EngineStartError{ERROR_INVALID_NAME, "CreateProcessW"};
  std::optional<std::wstring> wideFolder;
  if (folder) {
    wideFolder = base::widePath(*folder);
    if (!wideFolder) return EngineStartError{ERROR_INVALID_NAME, "CreateProcessW"};
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<unsigned char> attributeSpace;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  if (streams != nullptr) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeSpace.resize(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeSpace.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
      return lastError("InitializeProcThreadAttributeList");
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams,
                                     3 * sizeof(HANDLE), nullptr, nullptr)) {
      auto error = lastError("UpdateProcThreadAttribute");
      ::DeleteProcThreadAttributeList(attributes);
      return error;
    }
    startup.lpAttributeList = attributes;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams[0];
    startup.StartupInfo.hStdOutput = streams[1];
    startup.StartupInfo.hStdError = streams[2];
  }
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | extraFlags |
                (streams != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                (job != nullptr ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION info{};
  BOOL made;
  {
    // No critical-error or fault box for the child (a missing DLL, say):
    // the mode is inherited, so it is set around the creation only.
    UINT mode = ::GetErrorMode();
    ::SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    made = ::CreateProcessW(
        application->c_str(), commandLine->data(), nullptr, nullptr, streams != nullptr, flags,
        environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr,
        wideFolder ? wideFolder->c_str() : nullptr, &startup.StartupInfo, &info);
    DWORD code = ::GetLastError();
    ::SetErrorMode(mode);
    ::SetLastError(code);
  }
  auto failure = made ? EngineStartError{} : lastError("CreateProcessW");
  if (attributes != nullptr) ::DeleteProcThreadAttributeList(attributes);
  if (!made) return failure;
  Handle thread(info.hThread);
  Created created{Handle(info.hProcess), info.dwProcessId};
  if (job != nullptr) {
    if (!::AssignProcessToJobObject(job, created.process.get())) {
      auto error = lastError("AssignProcessToJobObject");
      ::TerminateProcess(created.process.get(), 1);
      return error;
    }
    ::ResumeThread(thread.get());
  }
  return created;
}

}  // namespace

base::Expected<std::unique_ptr<EngineProcess>, EngineStartError> EngineProcess::Start(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::vector<EnvironmentChange>& changes, const std::optional<std::string>& workingFolder,
    EngineJob* job, ChildTie tie) {
  if (tie == ChildTie::OnItsOwn) {
    if (job) return EngineStartError{ERROR_INVALID_PARAMETER, "job"};
    auto impl = std::make_unique<Impl>();
    if (!impl->wake.ok()) return lastError("CreateEvent");
    std::wstring environment =
        environmentBlock(MergeEnvironment(OwnEnvironment(), changes, kNamesIgnoreCase));
    base::Expected<Created, EngineStartError> created = EngineStartError{};
    {
      std::lock_guard guard(creationLock());
      // Nothing of ours holds it: no job (a job of the program that started
      // us, killing on close, would end it with us), no console group, no
      // handle it inherits. A job that forbids breaking away keeps it.
      created = createProcess(path, arguments, environment, workingFolder, nullptr, nullptr,
                              CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP);
      if (!created.ok() && created.error().Code == ERROR_ACCESS_DENIED)
        created = createProcess(path, arguments, environment, workingFolder, nullptr, nullptr,
                                CREATE_NEW_PROCESS_GROUP);
    }
    if (!created.ok()) return created.error();
    impl->process = std::move(created->process);
    impl->pid = static_cast<std::int32_t>(created->pid);
    return std::unique_ptr<EngineProcess>(new EngineProcess(std::move(impl)));
  }
  auto input = makePipe(true, 4096);
  if (!input.ok()) return input.error();
  auto output = makePipe(false, 65536);
  if (!output.ok()) return output.error();
  auto errors = makePipe(false, 4096);
  if (!errors.ok()) return errors.error();
  auto impl = std::make_unique<Impl>();
  if (!impl->wake.ok()) return lastError("CreateEvent");
  std::wstring environment =
      environmentBlock(MergeEnvironment(OwnEnvironment(), changes, kNamesIgnoreCase));
  HANDLE streams[3] = {input->child.get(), output->child.get(), errors->child.get()};

  std::unique_lock<std::mutex> jobGuard;
  HANDLE jobHandle = nullptr;
  if (job) {
    jobGuard = std::unique_lock(job->impl().lock);
    if (job->impl().closed || !job->impl().job.ok())
      return EngineStartError{ERROR_INVALID_HANDLE, "AssignProcessToJobObject"};
    jobHandle = job->impl().job.get();
  }
  base::Expected<Created, EngineStartError> created = EngineStartError{};
  {
    std::lock_guard guard(creationLock());
    created = createProcess(path, arguments, environment, workingFolder, streams, jobHandle, 0);
  }
  if (!created.ok()) return created.error();
  // The child holds its own ends now; ours would keep its streams open.
  input->child.reset();
  output->child.reset();
  errors->child.reset();
  impl->process = std::move(created->process);
  impl->pid = static_cast<std::int32_t>(created->pid);
  impl->input = std::move(input->island);
  impl->output = std::move(output->island);
  impl->errors = std::move(errors->island);
  return std::unique_ptr<EngineProcess>(new EngineProcess(std::move(impl)));
}

base::Expected<std::int32_t, EngineStartError> EngineProcess::StartDetached(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::optional<std::string>& workingFolder) {
  std::lock_guard guard(creationLock());
  // Out of any job of ours, and in no console or process group of ours.
  auto created = createProcess(path, arguments, std::nullopt, workingFolder, nullptr, nullptr,
                               CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP);
  if (!created.ok() && created.error().Code == ERROR_ACCESS_DENIED)
    created = createProcess(path, arguments, std::nullopt, workingFolder, nullptr, nullptr,
                            CREATE_NEW_PROCESS_GROUP);
  if (!created.ok()) return created.error();
  return static_cast<std::int32_t>(created->pid);
}

std::int32_t EngineProcess::Pid() const {
  return impl_->pid;
}

std::int32_t EngineProcess::OwnPid() {
  return static_cast<std::int32_t>(::GetCurrentProcessId());
}

bool EngineProcess::LowerPriority() {
  if (impl_->disposed.load() || !impl_->process.ok()) return false;
  return ::SetPriorityClass(impl_->process.get(), BELOW_NORMAL_PRIORITY_CLASS) != 0;
}

StreamRead EngineProcess::ReadOutput(char* buffer, std::size_t size) {
  return impl_->Read(impl_->outputLock, impl_->output, buffer, size);
}

StreamRead EngineProcess::ReadErrors(char* buffer, std::size_t size) {
  return impl_->Read(impl_->errorsLock, impl_->errors, buffer, size);
}

bool EngineProcess::SendStop() {
  std::lock_guard guard(impl_->inputLock);
  if (!impl_->input.ok()) return false;
  char stop[] = "stop\n";
  DWORD sent = 0;
  bool ok = true;
  while (sent < sizeof stop - 1) {
    // A reader that never reads must not hold the island: five seconds.
    Transfer t = transfer(impl_->input.get(), true, stop + sent,
                          static_cast<DWORD>(sizeof stop - 1 - sent), nullptr, 5000);
    if (t.woken || t.ended || t.failure != 0 || t.done == 0) {
      ok = false;
      break;
    }
    sent += t.done;
  }
  impl_->input.reset();
  return ok;
}

void EngineProcess::CloseInput() {
  std::lock_guard guard(impl_->inputLock);
  impl_->input.reset();
}

bool EngineProcess::WaitForExit(Millis wait) {
  if (impl_->disposed.load() || !impl_->process.ok()) return true;
  auto millis = std::clamp<long long>(wait.count(), 0, INFINITE - 1);
  return ::WaitForSingleObject(impl_->process.get(), static_cast<DWORD>(millis)) == WAIT_OBJECT_0;
}

std::optional<std::uint32_t> EngineProcess::ExitCode() {
  if (impl_->disposed.load() || !impl_->process.ok()) return std::nullopt;
  if (::WaitForSingleObject(impl_->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

void EngineProcess::Terminate(std::uint32_t code) {
  if (impl_->disposed.load() || !impl_->process.ok()) return;
  ::TerminateProcess(impl_->process.get(), code);
}

void EngineProcess::EndAfter(Millis wait) {
  std::lock_guard guard(impl_->boundLock);
  auto by = std::chrono::steady_clock::now() + wait;
  if (impl_->bound) {
    {
      std::lock_guard boundGuard(impl_->bound->lock);
      impl_->bound->by = by;
    }
    ::SetEvent(impl_->bound->changed.get());
    return;
  }
  if (!impl_->process.ok()) return;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), impl_->process.get(), ::GetCurrentProcess(), &copy,
                         SYNCHRONIZE | PROCESS_TERMINATE, FALSE, 0))
    return;
  auto bound = std::make_shared<EndBound>();
  bound->process = Handle(copy);
  bound->by = by;
  if (!bound->changed.ok()) return;
  impl_->bound = bound;
  std::thread(watchBound, std::move(bound)).detach();
}

void EngineProcess::Dispose() {
  if (impl_->disposed.exchange(true)) return;
  CloseInput();
  ::SetEvent(impl_->wake.get());
  {
    std::lock_guard guard(impl_->outputLock);
    impl_->output.reset();
  }
  {
    std::lock_guard guard(impl_->errorsLock);
    impl_->errors.reset();
  }
  // The process handle stays until the object goes: `EndAfter` may still
  // bound the released process.
}

}  // namespace oskel::common
