/*
 * Puts the question in a Win32 message box without an owner window, blocks the calling thread
 * until it is answered, and turns the button's id into an answer.
 */
#include <windows.h>

#include "base/wide_text.h"
#include "common/questions/question.h"

namespace oskel::common {

QuestionAnswer Question::Ask(const std::string& caption, const std::string& text,
                             QuestionKind kind, bool silent) {
  if (silent) return QuestionAnswer::Nothing;
  auto wideCaption = base::wideText(caption);
  auto wideText = base::wideText(text);
  if (!wideCaption || !wideText) return QuestionAnswer::Nothing;
  // Without MB_YESNO the box has just an OK button, since MB_OK is zero.
  UINT flags = MB_SETFOREGROUND;
  switch (kind) {
    case QuestionKind::Error:
      flags |= MB_ICONERROR | MB_TOPMOST;
      break;
    case QuestionKind::Warning:
      flags |= MB_ICONWARNING | MB_TOPMOST;
      break;
    case QuestionKind::YesNoWarning:
      flags |= MB_YESNO | MB_ICONWARNING | MB_TOPMOST;
      break;
    // The one kind that is not topmost.
    case QuestionKind::YesNoQuestion:
      flags |= MB_YESNO | MB_ICONQUESTION;
      break;
  }
  int answer = ::MessageBoxW(nullptr, wideText->c_str(), wideCaption->c_str(), flags);
  switch (answer) {
    case IDOK:
      return QuestionAnswer::Ok;
    case IDYES:
      return QuestionAnswer::Yes;
    case IDNO:
      return QuestionAnswer::No;
    // MessageBoxW returns 0 when it can't show the box.
    default:
      return QuestionAnswer::Nothing;
  }
}

}  // namespace oskel::common
