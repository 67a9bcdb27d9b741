/*
 * In-memory versions of the engine's line output, message output and line input, so that tests can
 * read back what was written and script what is read. The recorders append to public vectors
 * without a lock, while the scripted input guards its queue with a mutex, so a listener thread can
 * read it.
 */
#pragma once
// Recording stand-ins for the engine's standard streams.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/main/console.h"

namespace oskel::engine::testing {

class RecordingOutput final : public LineOutput {
 public:
  // Lines after this many are refused, as a closed pipe would.
  std::optional<std::size_t> failAfter;
  std::vector<std::string> lines;

  bool emit(std::string_view line) override {
    // With failAfter at 2, the third line returns false and is not recorded.
    if (failAfter && lines.size() >= *failAfter) return false;
    lines.emplace_back(line);
    return true;
  }
};

class RecordingErrors final : public MessageOutput {
 public:
  std::vector<std::string> messages;
  void write(std::string_view message) override { messages.emplace_back(message); }
};

class ScriptedInput final : public LineInput {
 public:
  explicit ScriptedInput(std::deque<std::string> lines) : lines_(std::move(lines)) {}
  std::optional<std::string> readLine() override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (lines_.empty()) return std::nullopt;
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace oskel::engine::testing
