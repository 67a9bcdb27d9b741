#pragma once
// A message or question of the windowed programs, put in front of the user
// and waited for. Platforms implement this header (user_message_linux.cpp:
// a small GTK dialog that the settings program's executable shows when
// started with `kSwitch`; user_message_win32.cpp: the system's message box).
// Whether a message may be shown at all (test runs, starts at login) is the
// caller's choice.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::common {

enum class MessageKind {
  Error,          // a start-up failure: OK
  Warning,        // OK
  YesNoWarning,   // a question with a risk: Yes, No
  YesNoQuestion,  // a plain question: Yes, No
};

struct UserMessage {
  // The answers, as the system's message box numbers its buttons.
  static constexpr int kNone = 0;  // nothing could be shown, or it failed
  static constexpr int kOk = 1;
  static constexpr int kYes = 6;
  static constexpr int kNo = 7;

  // The settings program's switch that shows one message and exits with
  // its answer: `kSwitch` kind caption text.
  static constexpr std::string_view kSwitch = "--message";

  // Shows `text` under `caption` and waits for the user: the button pressed,
  // or kNone where nothing can be shown (no display, no dialog program).
  static int Show(const std::string& caption, const std::string& text, MessageKind kind);

  static std::string_view Word(MessageKind kind);
  static std::optional<MessageKind> Parse(std::string_view word);
  static bool Asks(MessageKind kind) {
    return kind == MessageKind::YesNoWarning || kind == MessageKind::YesNoQuestion;
  }
  // The arguments of the dialog program for one message, and what a dialog
  // program's exit code answers (only the known buttons count).
  static std::vector<std::string> Arguments(const std::string& caption, const std::string& text,
                                            MessageKind kind);
  static int AnswerOf(int exitCode, MessageKind kind);
};

}  // namespace oskel::common
