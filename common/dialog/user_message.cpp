/*
 * Translates message kinds to command-line words and exit codes back to answers. Word and Parse
 * share one table, so they stay inverse to each other.
 */
#include "common/dialog/user_message.h"

namespace oskel::common {
namespace {

constexpr std::pair<MessageKind, std::string_view> kWords[] = {
    {MessageKind::Error, "error"},
    {MessageKind::Warning, "warning"},
    {MessageKind::YesNoWarning, "yes-no-warning"},
    {MessageKind::YesNoQuestion, "yes-no-question"},
};

}  // namespace

std::string_view UserMessage::Word(MessageKind kind) {
  for (auto [k, word] : kWords)
    if (k == kind) return word;
  return "error";
}

std::optional<MessageKind> UserMessage::Parse(std::string_view word) {
  for (auto [k, w] : kWords)
    if (w == word) return k;
  return std::nullopt;
}

std::vector<std::string> UserMessage::Arguments(const std::string& caption, const std::string& text,
                                                MessageKind kind) {
  // The order is fixed: switch, kind, caption, text.
  return {std::string(kSwitch), std::string(Word(kind)), caption, text};
}

int UserMessage::AnswerOf(int exitCode, MessageKind kind) {
  // A code counts only if this kind has that button: 6 is Yes for a question but kNone for an
  // error.
  if (Asks(kind)) return exitCode == kYes || exitCode == kNo ? exitCode : kNone;
  return exitCode == kOk ? kOk : kNone;
}

}  // namespace oskel::common
