#pragma once
// The one line and one button the About card shows for the update state.

#include <optional>
#include <string>
#include <string_view>

#include "common/update/update_state.h"

namespace oskel::settings {

enum class UpdateAction { None = 0, Check = 1, Update = 2, Restart = 3 };
std::string_view toString(UpdateAction action);

struct UpdateRow {
  std::optional<std::string> Detail;
  UpdateAction Action = UpdateAction::None;  // None: no button
  std::optional<std::string> ActionTitle;
  bool ActionEnabled = false;
  bool operator==(const UpdateRow&) const = default;

  static UpdateRow From(const common::UpdateState& state);
};

}  // namespace oskel::settings
