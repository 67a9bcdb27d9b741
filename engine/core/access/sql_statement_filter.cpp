#include "engine/core/access/sql_statement_filter.h"

namespace oskel::engine {
namespace {

bool isSqlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void SQLScanner::skipTrivia() {
  for (;;) {
    if (pos_ >= text_.size()) return;
    char c = text_[pos_];
    if (isSqlSpace(c)) {
      ++pos_;
    } else if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '-') {
      auto nl = text_.find('\n', pos_ + 2);
      pos_ = nl == std::string_view::npos ? text_.size() : nl;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      auto close = text_.find("*/", pos_ + 2);
      pos_ = close == std::string_view::npos ? text_.size() : close + 2;
    } else {
      return;
    }
  }
}

std::optional<std::string_view> SQLScanner::nextWord() {
  skipTrivia();
  std::size_t start = pos_;
  while (pos_ < text_.size() && isWordChar(text_[pos_])) ++pos_;
  if (pos_ == start) return std::nullopt;
  return text_.substr(start, pos_ - start);
}

bool SQLScanner::skipDot() {
  skipTrivia();
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    return true;
  }
  return false;
}

bool SQLScanner::onlyTrailingArgumentOrEnd() {
  skipTrivia();
  if (pos_ < text_.size() && text_[pos_] == '(') {
    int depth = 0;
    for (;;) {
      if (pos_ >= text_.size()) return false;  // levels left open
      char c = text_[pos_];
      if (c == '(') {
        ++depth;
        ++pos_;
      } else if (c == ')') {
        --depth;
        ++pos_;
        if (depth == 0) break;
      } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
        char close = c == '[' ? ']' : c;
        ++pos_;
        for (;;) {
          if (pos_ >= text_.size()) return false;  // unclosed quote
          if (text_[pos_] == close) {
            if (close != ']' && pos_ + 1 < text_.size() && text_[pos_ + 1] == close) {
              pos_ += 2;  // a doubled quote stays inside
              continue;
            }
            ++pos_;
            break;
          }
          ++pos_;
        }
      } else {
        ++pos_;
      }
    }
  }
  skipTrivia();
  if (pos_ < text_.size() && text_[pos_] == ';') ++pos_;
  skipTrivia();
  return atEnd();
}

bool validateStatementText(std::string_view statement) {
  SQLScanner scanner(statement);
  auto first = scanner.nextWord();
  if (!first) return false;
  if (equalsIgnoringCase(*first, "SELECT") || equalsIgnoringCase(*first, "WITH")) return true;
  if (!equalsIgnoringCase(*first, "PRAGMA")) return false;
  auto name = scanner.nextWord();
  if (!name) return false;
  if (scanner.skipDot()) {
    name = scanner.nextWord();
    if (!name) return false;
  }
  return equalsIgnoringCase(*name, "table_info") && scanner.onlyTrailingArgumentOrEnd();
}

}  // namespace oskel::engine
