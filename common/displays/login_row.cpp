/*
 * Maps a login item's status to the row's switch, whether the user can move it and its text, which
 * is looked up at each call in the language current then.
 */
#include "common/displays/login_row.h"

#include "common/text/l10n.h"
#include "common/text/platform_texts.h"

namespace oskel::common {
namespace {

std::string TextOf(const char* key) {
  return std::string(L10n::T(PlatformTexts::Key(key), L10n::Current()));
}

}  // namespace

LoginRow LoginRow::From(LoginItemStatus status, bool decided, bool propose) {
  // Only a plain Off gives way to the proposal: a status set by policy or in Task Manager keeps
  // its own row even when the user has never decided.
  if (status == LoginItemStatus::Off && !decided && propose)
    return {true, true, TextOf("login.proposed"), true};
  switch (status) {
    case LoginItemStatus::On:
      return {true, true, TextOf("login.on"), false};
    case LoginItemStatus::OnForAnotherCopy:
      return {false, true, TextOf("login.anotherCopy"), false};
    case LoginItemStatus::OffInTaskManager:
      return {false, false, TextOf("login.taskManager"), false};
    case LoginItemStatus::OffByPolicy:
      return {false, false, TextOf("login.policyOff"), false};
    case LoginItemStatus::OnByPolicy:
      return {true, false, TextOf("login.policyOn"), false};
    case LoginItemStatus::Off:
      break;
  }
  return {false, true, TextOf("login.off"), false};
}

}  // namespace oskel::common
