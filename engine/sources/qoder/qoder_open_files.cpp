/*
 * Answers from a table at once and refreshes it in the background. A request goes from waiting to
 * running to an answer, and a token ties each result to the request that asked for it. Everything
 * changeable sits in one State behind one lock, and the queued work holds it only weakly, so work
 * that starts after the object is gone does nothing.
 */
#include "engine/sources/qoder/qoder_open_files.h"

#include "base/never_destroyed.h"

namespace oskel::engine {

QoderOpenFiles::QoderOpenFiles(List list, Submit submit) : state_(std::make_shared<State>()) {
  state_->list = list ? std::move(list) : List(OpenFileInventory::vnodePaths);
  if (!submit) {
    pool_ = base::WorkQueue::pool("oskel.qoder.open-files", kMaxRunning);
    // The queue is captured as a plain pointer because pool_ keeps ownership.
    submit = [queue = pool_.get()](std::function<void()> work) { queue->post(std::move(work)); };
  }
  state_->submit = std::move(submit);
}

QoderOpenFiles::~QoderOpenFiles() {
  // Members are destroyed in reverse order of declaration, which would release state_ first; the
  // explicit reset makes the pool go before it.
  pool_.reset();
}

QoderOpenFiles& QoderOpenFiles::shared() {
  static base::NeverDestroyed<QoderOpenFiles> instance{List(OpenFileInventory::vnodePaths)};
  return *instance;
}

// The caller must hold state->lock. For the same reason submit must not run the work inline, since
// the work takes that lock itself.
void QoderOpenFiles::startWaiting(const std::shared_ptr<State>& state) {
  while (static_cast<int>(state->running.size()) < kMaxRunning && !state->waiting.empty()) {
    Request request = state->waiting.front();
    state->waiting.pop_front();
    state->running[request.token] = request.key;
    std::weak_ptr<State> weak = state;
    state->submit([weak, request] {
      auto s = weak.lock();
      if (!s) return;
      // Runs without the lock, so a slow listing does not hold up paths() for other processes.
      auto result = s->list(request.pid);
      std::lock_guard guard(s->lock);
      s->running.erase(request.token);
      // The result counts only if its token is still the pending one. If request 5 is dropped by
      // retain and the process is asked for again as request 8, the late result of 5 is discarded,
      // though its running slot is still freed.
      if (auto p = s->pending.find(request.key);
          p != s->pending.end() && p->second == request.token) {
        s->pending.erase(p);
        Answer previous = s->answers.contains(request.key) ? s->answers[request.key] : Answer{};
        Answer next;
        if (!result.isUnavailable()) {
          next.paths = std::move(*result.paths);
          next.outcome = Outcome::succeeded;
        } else {
          // A failed listing keeps the previous paths and validation mark and changes only the
          // outcome; a successful one starts with the mark cleared.
          next = previous;
          next.outcome = Outcome::failed;
        }
        s->answers[request.key] = std::move(next);
      }
      startWaiting(s);
      --s->outstanding;
    });
  }
}

QoderOpenFiles::Answer QoderOpenFiles::paths(const ProcessRecord& forProcess, base::Instant now) {
  const std::string key(forProcess.key());
  std::lock_guard guard(state_->lock);
  // The interval runs from the time of the request, not of its result. Asked at 100, a process is
  // listed again from 115 on, and not while a request is still pending.
  auto requested = state_->requested.find(key);
  if (!state_->pending.contains(key) &&
      (requested == state_->requested.end() || now - requested->second >= kRelistSeconds)) {
    const std::uint64_t token = state_->nextToken++;
    state_->pending[key] = token;
    state_->requested[key] = now;
    state_->waiting.push_back(Request{key, forProcess.identity().pid, token});
    ++state_->outstanding;
    startWaiting(state_);
  }
  Answer answer;
  if (auto it = state_->answers.find(key); it != state_->answers.end()) answer = it->second;
  answer.inFlight = state_->pending.contains(key);
  return answer;
}

void QoderOpenFiles::retain(const std::set<std::string>& keys, AgentKind forKind) {
  std::lock_guard guard(state_->lock);
  // Each kind replaces only its own set, and an entry stays while any kind wants it. If one kind
  // wants p1 and another p1 and p2, emptying the second set drops p2 but keeps p1.
  state_->interests[forKind] = keys;
  std::set<std::string> wanted;
  for (const auto& [kind, set] : state_->interests) wanted.insert(set.begin(), set.end());
  auto unwanted = [&](const auto& entry) { return !wanted.contains(entry.first); };
  std::erase_if(state_->answers, unwanted);
  std::erase_if(state_->requested, unwanted);
  std::erase_if(state_->pending, unwanted);
  const auto before = state_->waiting.size();
  std::erase_if(state_->waiting, [&](const Request& r) { return !wanted.contains(r.key); });
  // Only requests that never started are taken off here, for example 5 waiting with 2 kept takes
  // off 3. Running ones lower the count themselves when they finish.
  state_->outstanding -= static_cast<std::int64_t>(before - state_->waiting.size());
}

void QoderOpenFiles::recordValidation(const std::set<std::string>& failed,
                                      const std::set<std::string>& succeeded) {
  std::lock_guard guard(state_->lock);
  auto mark = [&](const std::set<std::string>& keys, bool value) {
    for (const auto& key : keys) {
      auto answer = state_->answers.find(key);
      // The mark lives in the answer, so a process without one yet is skipped.
      if (state_->requested.contains(key) && answer != state_->answers.end())
        answer->second.failedValidation = value;
    }
  };
  // Failures are applied last, so a key in both sets ends up marked as failed.
  mark(succeeded, false);
  mark(failed, true);
}

std::int64_t QoderOpenFiles::outstanding() const {
  std::lock_guard guard(state_->lock);
  return state_->outstanding;
}

}  // namespace oskel::engine
