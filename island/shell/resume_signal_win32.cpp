#include <string>
#include <utility>

#include "island/shell/resume_signal.h"

namespace oskel::island {

// Windows announces a resume to every top-level window as a power message
// (PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC); the UI loop's own window
// hears it and runs the loop's resume callback. There is no second source
// to subscribe to here.
struct ResumeSignal::Native {};

ResumeSignal::ResumeSignal(std::function<void()> resumed,
                           std::function<void(const std::string&)> log, std::string bus)
    : native_(std::make_unique<Native>()) {
  (void)resumed;
  (void)bus;
  if (log) log("resume: heard through the system's power messages to the UI loop");
}

ResumeSignal::~ResumeSignal() = default;

bool ResumeSignal::Listening() const {
  return false;
}

}  // namespace oskel::island
