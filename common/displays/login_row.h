#pragma once
// The row that shows whether the island opens at login, and whether the user
// may change it.

#include <string>

namespace oskel::common {

enum class LoginItemStatus { Off, On, OnForAnotherCopy, OffInTaskManager, OffByPolicy, OnByPolicy };

struct LoginRow {
  bool SwitchOn = false;
  bool Enabled = true;
  std::string Detail;  // in the current language
  // The switch shows the system's proposal rather than a stored state.
  bool Proposed = false;
  bool operator==(const LoginRow&) const = default;

  // `decided`: the user has chosen before; `propose`: a proposal is wanted.
  static LoginRow From(LoginItemStatus status, bool decided, bool propose);
};

}  // namespace oskel::common
