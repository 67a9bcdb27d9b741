/*
 * Checks that kinds survive the trip through their words, that arguments keep their order, and
 * that an exit code answers only for a kind with that button.
 */
#include "common/dialog/user_message.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

TEST(UserMessage, OnlyTheButtonsOfItsKindAnswer) {
  for (auto kind : {MessageKind::Error, MessageKind::Warning, MessageKind::YesNoWarning,
                    MessageKind::YesNoQuestion}) {
    EXPECT_EQ(UserMessage::Parse(UserMessage::Word(kind)), kind);
    // The text starts with dashes on purpose: it must pass through unchanged as the last argument.
    auto args = UserMessage::Arguments("Oskel", "--text", kind);
    EXPECT_EQ(args, (std::vector<std::string>{"--message", std::string(UserMessage::Word(kind)),
                                              "Oskel", "--text"}));
  }
  // Words are matched with their case, and the table has "error".
  EXPECT_FALSE(UserMessage::Parse("Error"));
  struct Case {
    int exit;
    MessageKind kind;
    int answer;
  };
  // A dialog that crashed, or could not open its display, answers nothing:
  // its code is never taken for a Yes.
  const Case cases[] = {
      {1, MessageKind::Error, UserMessage::kOk},
      {6, MessageKind::Error, UserMessage::kNone},
      {6, MessageKind::YesNoWarning, UserMessage::kYes},
      {7, MessageKind::YesNoQuestion, UserMessage::kNo},
      {1, MessageKind::YesNoQuestion, UserMessage::kNone},
      {134, MessageKind::YesNoWarning, UserMessage::kNone},
      {0, MessageKind::Warning, UserMessage::kNone},
  };
  // The same code is tried under different kinds: 1 is OK for an error but nothing for a question,
  // and 6 the reverse. 134 and 0 belong to no button.
  for (const auto& c : cases) EXPECT_EQ(UserMessage::AnswerOf(c.exit, c.kind), c.answer) << c.exit;
}

}  // namespace
}  // namespace oskel::common
