#include "settings/logic/updates/update_row.h"

#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

std::string t(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

}  // namespace

std::string_view toString(UpdateAction action) {
  switch (action) {
    case UpdateAction::Check:
      return "Check";
    case UpdateAction::Update:
      return "Update";
    case UpdateAction::Restart:
      return "Restart";
    case UpdateAction::None:
      break;
  }
  return "None";
}

UpdateRow UpdateRow::From(const common::UpdateState& state) {
  using common::UpdateCheck;
  using common::UpdatePhase;
  const bool hasVersion = state.Version && !state.Version->empty();
  switch (state.Phase) {
    case UpdatePhase::Available:
      return {hasVersion ? Text::Update::Available(*state.Version) : t("update.availableNew"),
              UpdateAction::Update, t("update.update"), true};
    case UpdatePhase::Ready:
      return {Text::Update::Ready(state.Version.value_or("")), UpdateAction::Restart,
              t("update.restart"), true};
    case UpdatePhase::UpToDate:
      switch (state.Check) {
        case UpdateCheck::Checking:
          return {t("update.checking"), UpdateAction::Check, t("update.check"), false};
        case UpdateCheck::Downloading:
          return {Text::Update::Downloading("Oskel " + state.Version.value_or("")),
                  UpdateAction::Check, t("update.check"), false};
        case UpdateCheck::UpToDate:
          return {t("update.upToDate"), UpdateAction::Check, t("update.check"), true};
        case UpdateCheck::Failed:
          return {t("update.failed"), UpdateAction::Check, t("update.check"), true};
        case UpdateCheck::Idle:
          break;
      }
      return {std::nullopt, UpdateAction::Check, t("update.check"), true};
    case UpdatePhase::Inactive:
      break;
  }
  return {};
}

}  // namespace oskel::settings
