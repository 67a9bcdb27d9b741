/*
 * Maps an update state to the text, button and enabled flag of one row. The phase decides first;
 * the result of the last check matters only while the phase is up to date. Texts are looked up
 * during the call, so a row keeps the language it was built in.
 */
#include "settings/logic/updates/update_row.h"

#include "settings/logic/settings_texts.h"

namespace oskel::settings {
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
  // Reached for `None` and for a value outside the enum.
  return "None";
}

UpdateRow UpdateRow::From(const common::UpdateState& state) {
  using common::UpdateCheck;
  using common::UpdatePhase;
  // An empty version counts as missing, so the row falls back to the text without a number.
  const bool hasVersion = state.Version && !state.Version->empty();
  switch (state.Phase) {
    case UpdatePhase::Available:
      return {hasVersion ? Text::Update::Available(*state.Version)
                         : L10n::TextOf("update.availableNew"),
              UpdateAction::Update, L10n::TextOf("update.update"), true};
    case UpdatePhase::Ready:
      return {Text::Update::Ready(state.Version.value_or("")), UpdateAction::Restart,
              L10n::TextOf("update.restart"), true};
    case UpdatePhase::UpToDate:
      // The button stays in each of these rows, but is disabled while a check or download runs, so
      // a second check cannot be started from it.
      switch (state.Check) {
        case UpdateCheck::Checking:
          return {L10n::TextOf("update.checking"), UpdateAction::Check,
                  L10n::TextOf("update.check"), false};
        case UpdateCheck::Downloading:
          return {Text::Update::Downloading("Oskel " + state.Version.value_or("")),
                  UpdateAction::Check, L10n::TextOf("update.check"), false};
        case UpdateCheck::UpToDate:
          return {L10n::TextOf("update.upToDate"), UpdateAction::Check,
                  L10n::TextOf("update.check"), true};
        case UpdateCheck::Failed:
          return {L10n::TextOf("update.failed"), UpdateAction::Check, L10n::TextOf("update.check"),
                  true};
        case UpdateCheck::Idle:
          // Leaves the inner switch for the row below: no detail, but an enabled check button.
          break;
      }
      return {std::nullopt, UpdateAction::Check, L10n::TextOf("update.check"), true};
    case UpdatePhase::Inactive:
      break;
  }
  // The default row has no text and the action `None`, so no button is drawn.
  return {};
}

}  // namespace oskel::settings
