#pragma once
// Resumes from sleep as the system announces them: the login manager's
// PrepareForSleep signal on the system bus, whose "false" says the system
// woke. Platforms implement this header (resume_signal_linux.cpp, over
// GLib's D-Bus client; on Windows the UI loop's window hears the system's
// power messages, so resume_signal_win32.cpp subscribes to nothing). Where
// no system bus answers it listens to nothing and says so once; the UI
// loop's clock watch still sees the resume.

#include <functional>
#include <memory>
#include <string>

namespace oskel::island {

class ResumeSignal {
 public:
  // `resumed` runs on the listener's own thread: it only posts. `bus`: the
  // bus's address, the system bus when empty.
  ResumeSignal(std::function<void()> resumed, std::function<void(const std::string&)> log,
               std::string bus = {});
  ~ResumeSignal();
  ResumeSignal(const ResumeSignal&) = delete;
  ResumeSignal& operator=(const ResumeSignal&) = delete;

  // Whether the subscription stands (after the constructor returned).
  bool Listening() const;

  struct Native;

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace oskel::island
