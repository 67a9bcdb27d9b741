/*
 * Runs an action and turns whatever it throws into a log line and the policy's verdict: carry on,
 * or call the replaceable end.
 */
#include "settings/gtk/ui_guard.h"

#include <glib.h>

#include <cstdlib>
#include <exception>
#include <mutex>

#include "common/log/program_log.h"
#include "settings/logic/app_seams.h"
#include "settings/logic/settings_log.h"

namespace oskel::settings::gtk {
namespace {

struct State {
  UnhandledPolicy policy;
  std::function<void()> end = [] {
    // Closed first, since _Exit runs no destructors or exit handlers.
    Log::Close();
    std::_Exit(1);
  };
};

State& state() {
  static State* s = new State;  // serves the whole process
  return *s;
}

}  // namespace

void UiGuard::Call(std::string_view where, const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    auto& s = state();
    // Microseconds to seconds, on a clock that changes of the system time don't move.
    bool carry = s.policy.CarryOn(static_cast<double>(g_get_monotonic_time()) / 1e6);
    // With `where` "tick" the cut below falls at 9 + 4 + 2 = 15; a shorter text gives an empty
    // tail instead of substr throwing.
    std::string described = common::UiQueue::Describe(where, std::current_exception());
    // "error in <where>: <type>: <message>" → the type and message.
    std::string tail = described.substr(std::min(described.size(), 9 + where.size() + 2));
    Log::Line("error (unhandled, #" + std::to_string(s.policy.Count()) + "; " +
              (carry ? "the window carries on" : "too many: the window ends") + "): " + tail);
    // If a replaced end returns, so does Call, the exception swallowed.
    if (!carry) s.end();
  }
}

void UiGuard::SetEnd(std::function<void()> end) {
  state().end = std::move(end);
}

int UiGuard::Count() {
  return state().policy.Count();
}

}  // namespace oskel::settings::gtk
