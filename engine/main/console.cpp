/*
 * Implements the standard streams over C stdio, plus the immediate process exit.
 */
#include "engine/main/console.h"

#include <cstdio>
#include <cstdlib>

namespace oskel::engine {

bool StandardOutput::emit(std::string_view line) {
  if (!line.empty() && std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
    return false;
  if (std::fputc('\n', stdout) == EOF) return false;
  // Buffered bytes may fail only when flushed, so the flush counts towards success.
  return std::fflush(stdout) == 0;
}

void StandardError::write(std::string_view message) {
  // Standard error is unbuffered: one fwrite is one write of the whole text.
  if (!message.empty()) std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> StandardInput::readLine() {
  std::string line;
  bool any = false;
  bool overlong = false;
  for (;;) {
    int c = std::getc(stdin);
    if (c == EOF) {
      if (!any) return std::nullopt;
      break;
    }
    any = true;
    if (c == '\n') break;
    // Past the limit bytes are still consumed up to the line feed, so the next call starts on a
    // fresh line.
    if (line.size() < maxLineBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      overlong = true;
    }
  }
  if (overlong) return std::string();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void endProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no exit handlers and need not flush, hence the flushes first.
  std::_Exit(code);
}

}  // namespace oskel::engine
