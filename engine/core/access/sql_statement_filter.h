#pragma once
// The head check of statements sent to another program's database: only
// SELECT, WITH and "PRAGMA [schema.]table_info(...)" pass. It looks at the
// head only; the read-only check of the prepared statement is what keeps
// writes out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine {

// A position in a statement's text, moved by SQL's lexical rules.
class SQLScanner {
 public:
  explicit SQLScanner(std::string_view text) : text_(text) {}

  // Skips whitespace, "--" line comments and "/* */" block comments.
  void skipTrivia();
  // The next run of ASCII letters, digits and "_", after trivia.
  std::optional<std::string_view> nextWord();
  // Consumes a "." after trivia.
  bool skipDot();
  // At most one balanced parenthesised argument, then an optional ";", then
  // the end of the text.
  bool onlyTrailingArgumentOrEnd();
  bool atEnd() const { return pos_ >= text_.size(); }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Whether the statement's head is one the read-only database allows.
bool validateStatementText(std::string_view statement);

}  // namespace oskel::engine
