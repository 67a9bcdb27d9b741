#include "engine/sources/opencode/opencode_open_files.h"

namespace oskel::engine {

OpenCodeOpenFiles::OpenCodeOpenFiles(List list, SubmitWork submit)
    : state_(std::make_shared<State>()), submit_(std::move(submit)) {
  state_->list = list ? std::move(list)
                      : [](std::int32_t) { return OpenFileInventory::Result::unavailable(); };
}

OpenCodeOpenFiles::~OpenCodeOpenFiles() = default;

OpenFileInventory::Result OpenCodeOpenFiles::paths(const ProcessRecord& forProcess,
                                                   base::Instant now) {
  const std::string key(forProcess.key());
  bool accepted = false;
  OpenFileInventory::Result answer = OpenFileInventory::Result::unavailable();
  {
    std::lock_guard guard(state_->lock);
    auto requested = state_->requestedAt.find(key);
    if (!state_->inFlight.contains(key) &&
        (requested == state_->requestedAt.end() || now - requested->second >= kRelistSeconds)) {
      accepted = true;
      state_->inFlight.insert(key);
      state_->requestedAt[key] = now;
    }
    if (auto it = state_->entries.find(key); it != state_->entries.end())
      answer = it->second.result;
  }
  if (accepted) {
    std::weak_ptr<State> weak = state_;
    const std::int32_t pid = forProcess.identity().pid;
    submit_([weak, pid, key] {
      auto state = weak.lock();
      if (!state) return;
      auto result = state->list(pid);
      std::lock_guard guard(state->lock);
      state->inFlight.erase(key);
      auto it = state->entries.find(key);
      if (!result.isUnavailable() || it == state->entries.end()) {
        state->entries[key] = Entry{std::move(result), base::now()};
      }
    });
  }
  return answer;
}

void OpenCodeOpenFiles::retain(const std::set<std::string>& keys) {
  std::lock_guard guard(state_->lock);
  std::erase_if(state_->entries, [&](const auto& e) { return !keys.contains(e.first); });
  std::erase_if(state_->requestedAt, [&](const auto& e) { return !keys.contains(e.first); });
}

}  // namespace oskel::engine
