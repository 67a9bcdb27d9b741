// Windows side of the UI loop: a hidden window of the loop's thread
// receives the wake-ups posted from any thread (PostMessageW), the system's
// broadcasts (the end of the session, resume from sleep: a message-only
// window would get none of them) and the messages of the thread's other
// windows go through the same GetMessage-style wait. Timers are the loop's
// own list, waited for in MsgWaitForMultipleObjectsEx's timeout, so they
// can be started and stopped from any thread; watched sources are waitable
// handles (the `fd` of `Watch` is the handle's value).

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "island/loop/ui_loop.h"
#include "island/loop/ui_loop_core.h"

namespace oskel::island {
namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr const wchar_t* kClassName = L"OskelUiLoop";

using Clock = std::chrono::steady_clock;

LRESULT CALLBACK loopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void registerClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = loopWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "RegisterClassExW");
}

}  // namespace

class LoopTimer;

struct UiLoop::Core : UiLoopCore {
  HWND window = nullptr;
  // The thread whose queue the window's messages reach: the loop's own.
  DWORD thread = ::GetCurrentThreadId();
  std::uint64_t nextToken = 1;
  std::map<std::uint64_t, std::pair<HANDLE, std::function<void()>>> watched;

  struct Due {
    Clock::time_point at;
    std::uint64_t armed = 0;  // the count of arms when this one was made
  };
  std::map<LoopTimer*, Due> timers;  // under `lock`
  std::uint64_t arms = 0;            // under `lock`

  ~Core() {
    if (window != nullptr) ::DestroyWindow(window);
  }

  void Wake() {
    {
      std::lock_guard<std::mutex> g(lock);
      if (wakePosted) return;
      wakePosted = true;
    }
    ::PostMessageW(window, kWake, 0, 0);
  }

  // Messages that reach the loop's window.
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    switch (message) {
      case kWake:
        RunPosted();
        return 0;
      case WM_POWERBROADCAST:
        if ((wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) && resumed)
          resumed();
        return TRUE;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wParam) EndSession();
        return 0;
      default:
        handled = false;
        (void)lParam;
        return 0;
    }
  }

  void FireDue();
};

namespace {

LRESULT CALLBACK loopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* core = reinterpret_cast<UiLoop::Core*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (core != nullptr) {
    bool handled = false;
    LRESULT result = core->Handle(message, wParam, lParam, handled);
    if (handled) return result;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Console programs hear Ctrl+C and the console's closing here, on a thread
// of the system's: the loop is told through its window.
std::mutex consoleLock;
HWND consoleWindow = nullptr;

BOOL WINAPI consoleHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  std::lock_guard<std::mutex> g(consoleLock);
  if (consoleWindow == nullptr) return FALSE;
  ::PostMessageW(consoleWindow, WM_ENDSESSION, TRUE, 0);
  return TRUE;
}

}  // namespace

class LoopTimer final : public UiLoopTimerBase {
 public:
  explicit LoopTimer(std::shared_ptr<UiLoop::Core> core)
      : UiLoopTimerBase(*core), core_(std::move(core)) {}
  ~LoopTimer() override {
    std::lock_guard<std::mutex> g(core_->lock);
    core_->timers.erase(this);
  }
  void Stop() override {
    running_ = false;
    std::lock_guard<std::mutex> g(core_->lock);
    core_->timers.erase(this);
  }

  void Fire() { Tick(); }

 private:
  void Arm(double seconds) override {
    auto delay = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
    {
      std::lock_guard<std::mutex> g(core_->lock);
      core_->timers[this] = {Clock::now() + delay, ++core_->arms};
    }
    // A timer started on another thread must shorten the loop's wait. One
    // started on the loop's thread is seen by the wait that comes next:
    // posting to itself would cost a second turn of the loop (under Wine
    // several round trips to its server) for every frame that arms the next.
    if (::GetCurrentThreadId() != core_->thread) core_->Wake();
  }

  std::shared_ptr<UiLoop::Core> core_;
};

void UiLoop::Core::FireDue() {
  // The timers due when this pass began, earliest first. One that a tick
  // starts (again) waits for the next turn of the loop, however soon it is
  // due: while drawing falls behind the frame rate (a busy machine, a large
  // panel) each frame arms the next already due, and firing it here again
  // would keep the loop from its queue for as long as the tree moves, with
  // the system's own timers in it (the one that sends the pointer's leave
  // notice), the window system's input and the work posted to the loop.
  std::uint64_t before = 0;
  Clock::time_point start;
  {
    std::lock_guard<std::mutex> g(lock);
    before = arms;
    start = Clock::now();
  }
  for (;;) {
    LoopTimer* next = nullptr;
    {
      std::lock_guard<std::mutex> g(lock);
      Clock::time_point earliest = start;
      for (auto& [timer, due] : timers)
        if (due.armed <= before && due.at <= earliest) {
          earliest = due.at;
          next = timer;
        }
      if (!next) return;
      timers.erase(next);
    }
    next->Fire();
  }
}

UiLoop::UiLoop(SleptClock slept) : core_(std::make_shared<Core>()) {
  // Resumes come as the system's power message; the slept clock is Linux's way.
  (void)slept;
  registerClass();
  // A hidden top-level window: broadcasts reach it, the user never sees it.
  core_->window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Oskel", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, ::GetModuleHandleW(nullptr), core_.get());
  if (core_->window == nullptr)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateWindowExW");
  std::lock_guard<std::mutex> g(consoleLock);
  if (consoleWindow == nullptr) {
    consoleWindow = core_->window;
    ::SetConsoleCtrlHandler(consoleHandler, TRUE);
  }
}

UiLoop::~UiLoop() {
  std::lock_guard<std::mutex> g(consoleLock);
  if (consoleWindow == core_->window) consoleWindow = nullptr;
}

UiLoopCore& UiLoop::Shared() const {
  return *core_;
}

bool UiLoop::TryEnqueue(std::function<void()> work) {
  if (!core_->Enqueue(std::move(work))) return false;
  core_->Wake();
  return true;
}

std::shared_ptr<common::DispatcherQueueTimer> UiLoop::CreateTimer() {
  return std::make_shared<LoopTimer>(core_);
}

std::uint64_t UiLoop::Watch(int fd, std::function<void()> ready) {
  std::uint64_t token = core_->nextToken++;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
  core_->watched[token] = {handle, core_->CountingWatched(std::move(ready))};
  watchedFds_[token] = fd;
  return token;
}

void UiLoop::Unwatch(std::uint64_t token) {
  core_->watched.erase(token);
  watchedFds_.erase(token);
}

void UiLoop::Turn(int timeoutMs) {
  // The wait ends at the first due timer, at most.
  long long wait = timeoutMs < 0 ? -1 : timeoutMs;
  {
    std::lock_guard<std::mutex> g(core_->lock);
    auto now = Clock::now();
    for (auto& [timer, due] : core_->timers) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(due.at - now).count();
      ms = std::max<long long>(ms, 0);
      if (wait < 0 || ms < wait) wait = ms;
    }
  }
  std::vector<HANDLE> handles;
  std::vector<std::uint64_t> tokens;
  for (auto& [token, entry] : core_->watched) {
    if (handles.size() == MAXIMUM_WAIT_OBJECTS - 1) break;
    handles.push_back(entry.first);
    tokens.push_back(token);
  }
  DWORD which = ::MsgWaitForMultipleObjectsEx(
      static_cast<DWORD>(handles.size()), handles.data(),
      wait < 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(wait, INFINITE - 1)),
      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (which == WAIT_FAILED)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "MsgWaitForMultipleObjectsEx");
  bool woke = which != WAIT_TIMEOUT;
  if (which < WAIT_OBJECT_0 + handles.size()) {
    auto it = core_->watched.find(tokens[which - WAIT_OBJECT_0]);
    if (it != core_->watched.end()) {
      auto handler = it->second.second;  // a handler may unwatch itself
      handler();
    }
  }
  // A wait that timed out found no message (the wait also reports those
  // already seen): asking the queue again would find none.
  MSG message;
  while (woke && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      core_->quit = true;
      core_->exitCode = static_cast<int>(message.wParam);
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  bool timed = false;
  {
    std::lock_guard<std::mutex> g(core_->lock);
    auto now = Clock::now();
    for (auto& [timer, due] : core_->timers)
      if (due.at <= now) timed = true;
  }
  // Nothing more runs once the loop is to quit.
  if (timed && !core_->quit) core_->FireDue();
  if (!woke && !timed) return;  // the time is up: no wake-up to count
  core_->Count(&Counts::Wakeups);
  core_->AfterTurn();
}

}  // namespace oskel::island
