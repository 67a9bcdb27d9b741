/*
 * Turns standard input into a one-shot stop request. The listener reads lines until a stop line or
 * the end of input, and either way ends in stop(), where only the first reason is kept. The flag
 * and the reason share one mutex, so one thread may ask while another polls or sleeps on the
 * signal.
 */
#include "engine/main/stop_control.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "engine/core/access/current_process.h"

namespace oskel::engine {

void StopControl::stop(std::string_view reason) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stopped_) return;
  stopped_ = true;
  reason_ = std::string(reason);
  // Released after the flag and reason are set, so a woken waiter finds both filled in.
  signal_.signal();
}

bool StopControl::stopped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stopped_;
}

std::string StopControl::reason() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reason_;
}

namespace {

bool isBlank(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool StopControl::isStopLine(std::string_view line) {
  std::string text = base::sanitizeUtf8(line);
  // Trim whole code points from both ends.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    auto d = base::decodeUtf8Scalar(text, begin);
    if (!isBlank(d.codePoint)) break;
    begin += d.length;
  }
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte: for a trailing U+3000, E3 80
    // 80, start moves back two bytes before decoding.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto d = base::decodeUtf8Scalar(text, start);
    if (!isBlank(d.codePoint)) break;
    end = start;
  }
  return base::lowercased(std::string_view(text).substr(begin, end - begin)) == "stop";
}

void StopControl::runListener(LineInput& input) {
  for (;;) {
    std::optional<std::string> line = input.readLine();
    if (!line) {
      stop("stdin closed");
      return;
    }
    if (isStopLine(*line)) {
      stop("stop");
      return;
    }
  }
}

void StopControl::listen(std::shared_ptr<LineInput> input) {
  // shared_from_this() throws std::bad_weak_ptr unless a shared_ptr already owns this control.
  std::thread([self = shared_from_this(), input = std::move(input)] {
    setCurrentThreadName("oskel.stdin");
    self->runListener(*input);
  }).detach();
}

}  // namespace oskel::engine
