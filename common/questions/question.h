#pragma once
// The program's questions and messages to the user, as one seam: a box with
// a text under the caption, answered with OK or with Yes and No. Platforms
// implement this header: question_win32.cpp shows a message box;
// question_linux.cpp shows a small dialog where a display is there and
// writes the text to standard error otherwise.
//
// Nothing is shown, and the answer is `Nothing`, when the caller says the
// box must stay silent: a test run under a state-root override, or a start
// at login, where nobody is there to answer.

#include <string>

namespace oskel::common {

enum class QuestionKind {
  Error,         // a start-up failure: OK
  Warning,       // OK
  YesNoWarning,  // a warning to answer with Yes or No ("not responding")
  YesNoQuestion  // a question to answer with Yes or No (open at login)
};

// The values are the system message box's own answers.
enum class QuestionAnswer { Nothing = 0, Ok = 1, Yes = 6, No = 7 };

struct Question {
  // Shows the box and waits for the answer. Any failure to show it gives
  // `Nothing`.
  static QuestionAnswer Ask(const std::string& caption, const std::string& text, QuestionKind kind,
                            bool silent);
};

}  // namespace oskel::common
