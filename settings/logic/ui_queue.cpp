/*
 * Wraps an action with the place it was posted from and hands it to a dispatcher queue, so that a
 * failure on the queue's thread can still be traced to its poster. The place is taken at the call
 * and reduced to a bare member name; the rest of the text is built when the action runs. The timer
 * holder at the end owns one non-repeating timer and detaches its callback on destruction.
 */
#include "settings/logic/ui_queue.h"

#include "common/log/program_log.h"
#include "settings/logic/settings_log.h"

namespace oskel::settings {

std::atomic<std::uint64_t> UiQueue::Faults{0};

std::string UiQueue::MemberOf(std::string_view signature) {
  // The first parameter list ends the name; the last "::" or blank before it
  // starts it.
  auto open = signature.find('(');
  // Without a parenthesis `open` is npos and the whole signature is the head, so a bare "Refresh"
  // stays "Refresh".
  std::string_view head = signature.substr(0, open);
  auto colon = head.rfind("::");
  auto blank = head.rfind(' ');
  std::size_t from = 0;
  if (colon != std::string_view::npos) from = colon + 2;
  // The later of the two separators wins. "int main()" has no "::", so the blank at 3 makes the
  // name start at 4.
  if (blank != std::string_view::npos && blank + 1 > from) from = blank + 1;
  head.remove_prefix(from);
  return head.empty() ? std::string(signature) : std::string(head);
}

std::string UiQueue::Where(std::string_view member, std::string_view file, std::uint32_t line) {
  auto slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  auto dot = file.rfind('.');
  // A dot in first place is part of the name, so ".profile" is not cut down to nothing.
  if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  return std::string(file) + "." + std::string(member) + ":" + std::to_string(line);
}

void UiQueue::Run(const Action& action, std::string_view member, std::string_view file,
                  std::uint32_t line) {
  common::UiQueue::Run("queued work (" + Where(member, file, line) + ")", action,
                       [](const std::string& text) {
                         // Relaxed order is enough: this is a bare count and publishes no other
                         // data.
                         Faults.fetch_add(1, std::memory_order_relaxed);
                         Log::Line(text);
                       });
}

bool UiQueue::Post(common::DispatcherQueue& queue, Action action, std::source_location where) {
  // `where` must be passed on; left to its default it would name this overload instead of the
  // caller.
  return Post(queue, common::DispatchPriority::Normal, std::move(action), where);
}

bool UiQueue::Post(common::DispatcherQueue& queue, common::DispatchPriority priority, Action action,
                   std::source_location where) {
  return queue.TryEnqueueWith(priority,
                              [action = std::move(action), member = MemberOf(where.function_name()),
                               file = std::string(where.file_name()),
                               line = where.line()] { Run(action, member, file, line); });
}

DispatcherQueueTimerHolder::DispatcherQueueTimerHolder(common::DispatcherQueue& queue,
                                                       double intervalSeconds,
                                                       std::function<void()> tick)
    : timer_(queue.CreateTimer()) {
  timer_->SetInterval(intervalSeconds);
  timer_->SetRepeating(false);
  timer_->SetTick(std::move(tick));
}

DispatcherQueueTimerHolder::~DispatcherQueueTimerHolder() {
  timer_->Stop();
  // The timer is shared, so it may outlive the holder; clearing the tick keeps it from calling
  // into captures that are gone.
  timer_->SetTick(nullptr);
}

void DispatcherQueueTimerHolder::Restart() {
  timer_->Stop();
  timer_->Start();
}

void DispatcherQueueTimerHolder::Stop() {
  timer_->Stop();
}

bool DispatcherQueueTimerHolder::Running() const {
  return timer_->Running();
}

}  // namespace oskel::settings
