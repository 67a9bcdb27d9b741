#include <iostream>

#include "common/questions/question.h"

namespace oskel::common {

// Standard error until the desktop dialog takes over: the text reaches a
// user who started the program from a terminal.
QuestionAnswer Question::Ask(const std::string& caption, const std::string& text,
                             QuestionKind kind, bool silent) {
  if (silent) return QuestionAnswer::Nothing;
  std::cerr << caption << ": " << text << std::endl;
  (void)kind;
  return QuestionAnswer::Nothing;
}

}  // namespace oskel::common
