#pragma once
// A watched file's fault is told once: one write of the file often comes as
// several change notifications, each of which reads it again. The next
// fault is told once more after the file read well in between, or when it
// is another fault.

#include <string>

namespace oskel::settings {

class FaultOnce {
 public:
  // `problem` empty: the file read well (or is missing). True when the
  // problem should be told now. Not thread-safe: call under the reader's lock.
  bool Tell(const std::string& problem) {
    bool fresh = !problem.empty() && problem != last_;
    last_ = problem;
    return fresh;
  }

 private:
  std::string last_;
};

}  // namespace oskel::settings
