#pragma once
// The engine's standard streams. Standard output carries only whole lines,
// each flushed at once; standard error whole messages, each written in one
// piece; standard input is read line by line by the stop listener.
//
// Platforms implement the system calls of this header in console_linux.cpp (and
// console_win32.cpp); the rest lives in console.cpp.

#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine {

// Where the engine writes its output lines.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // Writes the line and a line feed and flushes; false when any part failed.
  virtual bool emit(std::string_view line) = 0;
};

// Where the engine writes its diagnostics.
class MessageOutput {
 public:
  virtual ~MessageOutput() = default;
  virtual void write(std::string_view message) = 0;
};

// Where the stop listener reads its lines.
class LineInput {
 public:
  virtual ~LineInput() = default;
  // The next line without its terminator (LF or CR LF); none at the end of
  // input. A last line without a terminator is still a line.
  virtual std::optional<std::string> readLine() = 0;
};

class StandardOutput final : public LineOutput {
 public:
  bool emit(std::string_view line) override;
};

class StandardError final : public MessageOutput {
 public:
  void write(std::string_view message) override;
};

// Holds at most `maxLineBytes` of a line in memory; a longer line is handed
// out as the empty line, which the listener ignores.
class StandardInput final : public LineInput {
 public:
  static constexpr std::size_t maxLineBytes = 4096;
  std::optional<std::string> readLine() override;
};

// Makes a write to a closed pipe fail with an error the writer sees, instead
// of ending the process by a signal.
void prepareConsole();

// Ends the process with `code` at once: output is flushed, nothing is torn
// down (the listener thread may still be blocked in its read).
[[noreturn]] void endProcess(int code);

}  // namespace oskel::engine
