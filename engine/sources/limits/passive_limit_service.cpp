/*
 * Finds the state files of the agents, reads those that changed and feeds the decoded readings
 * into one policy, whose snapshot goes to the publish callback. A refresh takes the Claude roots
 * first, then a rotating share of the rollout tails, then the mailbox, and ends by delivering.
 * Policy, signatures and counters are touched only by work on the serial queue, so they need no
 * lock. Delayed work holds a weak pointer and a generation number, and does nothing once the
 * service is gone or the number has moved on.
 */
#include "engine/sources/limits/passive_limit_service.h"

#include <algorithm>
#include <cassert>
#include <future>
#include <set>

#include "base/file_io.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/limits/passive_limit_decoder.h"

namespace oskel::engine {
namespace {

constexpr const char* kCacheUnreadable = "native limit cache unreadable";
constexpr const char* kNoProducerTime = "native limit producer timestamp unavailable";
constexpr const char* kAccountUnavailable = "native limit account or usage cache unavailable";
constexpr const char* kTailUnreadable = "rollout limit tail unreadable";

// The difference is in seconds. A clock set back between the two readings would make it negative,
// so it is held at zero.
double millisecondsSince(Instant start, Instant end) {
  return std::max(0.0, (end - start) * 1000);
}

// The signature of a regular file at `path`, links not followed.
std::optional<LimitFileSignature> regularFileSignature(const std::string& path) {
  return LimitFileReader::signature(path);
}

std::string fileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The home folder matters only for the default root without a ".config.json"; otherwise the file
// lies in the root's own folder.
std::string ClaudeLimitRoot::stateFile(const std::string& home) const {
  const std::string config = joinPath(directory, ".config.json");
  WinStat st;
  if (WinPosix::stat(config, true, st) == 0) return config;
  return explicitlyConfigured ? joinPath(directory, ".claude.json")
                              : joinPath(home, ".claude.json");
}

// Resolving the path makes two spellings of one folder share a key; if it cannot be resolved, the
// standardized path serves. The suffix keeps the default and the explicit root of one folder
// apart, because they can read different state files.
std::string ClaudeLimitRoot::sourceKey() const {
  const std::string resolved =
      base::realPath(standardizedPath(directory)).value_or(standardizedPath(directory));
  return resolved + (explicitlyConfigured ? ":explicit" : ":default");
}

// The callback runs only when a switch is on, so nothing is built otherwise. An unset variable
// reads as empty text and counts as off; only the exact values "1" and "2" count as on.
std::shared_ptr<PassiveLimitService> PassiveLimitService::makeIfEnabled(
    const Environment& environment,
    const std::function<std::shared_ptr<PassiveLimitService>()>& create) {
  const auto value = [&](const char* name) {
    const auto it = environment.find(name);
    return it == environment.end() ? std::string() : it->second;
  };
  if (value("ORMLET_ENGINE_STORE") == "1" || value("ORMLET_EXPERIENCE") == "2") return create();
  return nullptr;
}

std::shared_ptr<PassiveLimitService> PassiveLimitService::make(
    std::string home, std::optional<std::vector<ClaudeLimitRoot>> roots,
    const Environment& environment, std::shared_ptr<PassiveLimitMailbox> mailbox, Publish publish,
    Seams seams) {
  const auto dir = environment.find("CLAUDE_CONFIG_DIR");
  // The constructor is private, which rules out make_shared. The object must be owned by a
  // shared_ptr before start() or any other posting call, since weak_from_this() would otherwise be
  // empty.
  return std::shared_ptr<PassiveLimitService>(new PassiveLimitService(
      std::move(home), std::move(roots), dir == environment.end() ? "" : dir->second,
      std::move(mailbox), std::move(publish), std::move(seams)));
}

PassiveLimitService::PassiveLimitService(std::string home,
                                         std::optional<std::vector<ClaudeLimitRoot>> roots,
                                         std::string configDir,
                                         std::shared_ptr<PassiveLimitMailbox> mailbox,
                                         Publish publish, Seams seams)
    : home_(std::move(home)),
      configuredRoots_(std::move(roots)),
      configDir_(std::move(configDir)),
      mailbox_(mailbox ? std::move(mailbox) : std::make_shared<PassiveLimitMailbox>()),
      publish_(std::move(publish)),
      seams_(std::move(seams)),
      queue_(base::WorkQueue::serial("ormlet.limits")) {}

PassiveLimitService::~PassiveLimitService() = default;

void PassiveLimitService::start() {
  queue_->post([weak = weak_from_this()] {
    const auto self = weak.lock();
    // A second start while the timer runs changes nothing. The counter never goes back, so after
    // stop and start the new timer has another number: a tick waiting from timer 1 finds 2 and
    // ends.
    if (!self || self->timerGeneration_) return;
    self->timerGeneration_ = ++self->timerCount_;
    self->scheduleTick(*self->timerGeneration_, 0);
  });
}

void PassiveLimitService::scheduleTick(std::uint64_t generation, double delay) {
  auto tick = [weak = weak_from_this(), generation] {
    const auto self = weak.lock();
    if (!self || self->timerGeneration_ != generation) return;
    self->refresh(self->seams_.clock());
    // The next tick is planned after the refresh has finished, so refreshes never pile up and the
    // interval is 30 seconds plus the time the refresh took.
    self->scheduleTick(generation, kRefreshSeconds);
  };
  if (delay <= 0) {
    queue_->post(std::move(tick));
  } else {
    later(delay, std::move(tick));
  }
}

void PassiveLimitService::later(double delay, base::WorkQueue::Work work) {
  // Whatever thread the scheduler runs it on, the work itself runs on the queue.
  seams_.schedule(delay, *queue_, [weak = weak_from_this(), work = std::move(work)]() mutable {
    if (const auto self = weak.lock()) self->queue_->post(std::move(work));
  });
}

// Returns before the stop takes effect: work queued earlier still runs. Moving the deadline
// generation on also silences a waiting re-publication, which the timer's number does not govern.
void PassiveLimitService::stop() {
  queue_->post([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    self->timerGeneration_.reset();
    ++self->deadlineGeneration_;
  });
}

// Must not be called on the service's own queue, and so not from the publish callback: the serial
// queue would wait for itself. The promise may be captured by reference because this frame stays
// until it is set, and it is set even if the service can no longer be locked.
void PassiveLimitService::refreshOnce(Instant now) {
  std::promise<void> done;
  queue_->post([weak = weak_from_this(), now, &done] {
    if (const auto self = weak.lock()) self->refresh(now);
    done.set_value();
  });
  done.get_future().wait();
}

// A configured list is returned as it stands, without the search, the removal of duplicates or the
// bound applied below.
std::vector<ClaudeLimitRoot> PassiveLimitService::roots(Instant now) const {
  if (configuredRoots_) return *configuredRoots_;
  std::vector<ClaudeLimitRoot> found;
  const std::string defaultFolder = joinPath(home_, ".claude");
  found.push_back({defaultFolder, false});
  WinStat st;
  // The default folder can also act as an explicit root with its own ".claude.json". That is
  // skipped when ".config.json" exists, because both roots would then read that same file under
  // two source keys.
  if (WinPosix::stat(joinPath(defaultFolder, ".config.json"), true, st) != 0 &&
      regularFileSignature(joinPath(defaultFolder, ".claude.json")))
    found.push_back({defaultFolder, true});
  if (const auto names = seams_.fileSystem->contentsOfDirectory(home_, true)) {
    for (const auto& name : *names) {
      if (name.rfind(".claude_", 0) != 0 && name.rfind(".claude-", 0) != 0) continue;
      const std::string path = joinPath(home_, name);
      if (seams_.fileSystem->isDirectory(path)) found.push_back({path, true});
    }
  }
  // A relative path is ignored, so the result does not hang on the working directory.
  if (WindowsPaths::isAbsolute(configDir_)) found.push_back({configDir_, true});
  if (seams_.customDirectories) {
    // The window is 604,800 seconds, which is seven days before now.
    for (const auto& path : seams_.customDirectories(now - kCustomRootWindowSeconds))
      found.push_back({path, true});
  }
  std::vector<ClaudeLimitRoot> out;
  std::set<std::string> keys;
  // The first root with a given key wins, and the bound cuts from the end, so the default folder
  // always stays and the custom folders are the first to go.
  for (auto& root : found) {
    if (out.size() >= kMaxClaudeRoots) break;
    if (keys.insert(root.sourceKey()).second) out.push_back(std::move(root));
  }
  return out;
}

void PassiveLimitService::refreshClaude(const ClaudeLimitRoot& root, Instant now,
                                        std::vector<LimitRefreshMetric>& metrics) {
  const std::string file = root.stateFile(home_);
  const auto signature = regularFileSignature(file);
  // A file without a signature or with an unchanged one is passed over silently; neither yields a
  // metric.
  if (!signature) return;
  if (const auto held = signatures_.find(file);
      held != signatures_.end() && held->second == *signature)
    return;
  const Instant readStart = seams_.clock();
  const auto read = LimitFileReader::read(file, false);
  // This and the other early failures below leave the signature unrecorded, so the file is tried
  // again at the next refresh even if it has not changed.
  if (!read) {
    metrics.push_back({ClientKind::claude, 0, millisecondsSince(readStart, seams_.clock()), 0,
                       false, kCacheUnreadable});
    return;
  }
  const Instant decodeStart = seams_.clock();
  const double readMs = millisecondsSince(readStart, decodeStart);
  const auto decoded = PassiveLimitDecoder::claudeState(read->data, root.sourceKey(), now);
  if (!decoded) {
    metrics.push_back({ClientKind::claude, read->bytesRead,
                       millisecondsSince(decodeStart, seams_.clock()), readMs, false,
                       kCacheUnreadable});
    return;
  }
  if (!*decoded) {
    metrics.push_back({ClientKind::claude, read->bytesRead,
                       millisecondsSince(decodeStart, seams_.clock()), readMs, false,
                       kNoProducerTime});
    return;
  }
  policy_.ingest(**decoded, now);
  // The signature recorded is the one that came with the bytes read, not the one taken before. If
  // the file changed in between, it is not remembered under an outdated signature.
  signatures_[file] = read->signature;
  // A reading that invalidates the account is ingested and its file remembered like any other, but
  // the metric carries a failure text.
  metrics.push_back({ClientKind::claude, read->bytesRead,
                     millisecondsSince(decodeStart, seams_.clock()), readMs, false,
                     (*decoded)->invalidatesAccount
                         ? std::optional<std::string>(kAccountUnavailable)
                         : std::nullopt});
}

void PassiveLimitService::refreshRollout(const LimitRolloutLocator& locator, Instant now,
                                         std::vector<LimitRefreshMetric>& metrics) {
  const std::string name = fileName(locator.file);
  // Only names such as "rollout-a.jsonl" are read; other files offered through the mailbox are
  // ignored without a metric.
  if (name.rfind("rollout-", 0) != 0 || name.size() < 6 || name.substr(name.size() - 6) != ".jsonl")
    return;
  const auto signature = regularFileSignature(locator.file);
  if (!signature) return;
  if (const auto held = signatures_.find(locator.file);
      held != signatures_.end() && held->second == *signature)
    return;
  const Instant readStart = seams_.clock();
  const auto read = LimitFileReader::read(locator.file, true);
  if (!read) {
    metrics.push_back({ClientKind::codex, 0, millisecondsSince(readStart, seams_.clock()), 0, false,
                       kTailUnreadable});
    return;
  }
  const Instant decodeStart = seams_.clock();
  const double readMs = millisecondsSince(readStart, decodeStart);
  // A line that decodes to no reading is normal and the pass goes on; only a decoding failure
  // makes the pass unclean.
  const bool clean = LimitFileReader::forEachCompleteLine(*read, [&](std::string_view line) {
    const auto decoded = PassiveLimitDecoder::codexLine(line, locator.sourceRoot, now);
    if (!decoded) return false;
    if (*decoded) policy_.ingest(**decoded, now);
    return true;
  });
  const double parseMs = millisecondsSince(decodeStart, seams_.clock());
  // Readings ingested before the bad line stay in the policy. The signature is not recorded, so
  // the same tail is read and ingested again next time.
  if (!clean) {
    metrics.push_back(
        {ClientKind::codex, read->bytesRead, parseMs, readMs, false, kTailUnreadable});
    return;
  }
  signatures_[locator.file] = read->signature;
  metrics.push_back({ClientKind::codex, read->bytesRead, parseMs, readMs, false, std::nullopt});
}

void PassiveLimitService::refresh(Instant now) {
  // The members used from here on have no lock, so this may run only on the service's queue.
  assert(queue_->isCurrent());
  std::vector<LimitRefreshMetric> metrics;
  const auto currentRoots = roots(now);
  for (const auto& root : currentRoots) refreshClaude(root, now, metrics);

  auto files = mailbox_->rolloutFiles();
  // Sorting by root, then newest first, gives the files a steady order for the cursor to move
  // through.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.sourceRoot != b.sourceRoot) return a.sourceRoot < b.sourceRoot;
    return a.modifiedAt > b.modifiedAt;
  });
  const std::size_t n = files.size();
  const std::size_t k = std::min(n, kMaxTailsPerRefresh);
  // With 20 files, the first refresh covers positions 0 to 15 and sets the cursor to 16; the next
  // covers 16 to 19 and 0 to 11 and sets it to 12. The modulo also brings the cursor back into
  // range when the list has shrunk. Unchanged files use up places too, though they are not read.
  for (std::size_t i = 0; i < k; ++i) refreshRollout(files[(rolloutCursor_ + i) % n], now, metrics);
  // The guard prevents a division by zero when no files are known.
  if (n > 0) rolloutCursor_ = (rolloutCursor_ + k) % n;

  for (const auto& reading : mailbox_->drain()) policy_.ingest(reading, now);

  // Signatures of files that are no longer listed are forgotten. This keeps the map from growing
  // without end, and a file that comes back later is read afresh.
  std::set<std::string> interesting;
  for (const auto& root : currentRoots) interesting.insert(root.stateFile(home_));
  for (const auto& locator : files) interesting.insert(locator.file);
  std::erase_if(signatures_, [&](const auto& entry) { return !interesting.count(entry.first); });
  deliver(now, std::move(metrics));
}

void PassiveLimitService::deliver(Instant now, std::vector<LimitRefreshMetric> metrics) {
  const LimitPolicySnapshot snapshot = policy_.snapshot(now);
  // An unchanged picture is published again only when there are metrics to report. A
  // re-publication at a deadline has none, so it reaches the callback only if the snapshot really
  // differs.
  if (!(lastSnapshot_ && *lastSnapshot_ == snapshot && metrics.empty())) {
    lastSnapshot_ = snapshot;
    if (publish_) publish_(snapshot, metrics);
  }
  const std::uint64_t generation = ++deadlineGeneration_;  // cancels a pending re-publication
  // The generation has already moved on by now, so an older plan is cancelled even when the new
  // snapshot has no deadline.
  if (!snapshot.nextDeadline) return;
  // A deadline 12.5 seconds ahead gives a delay of 12.5. One that is due or past gives 0.01, so
  // repeated deliveries cannot spin without a pause.
  const double delay = std::max(*snapshot.nextDeadline - now, kMinimumRedeliverySeconds);
  later(delay, [weak = weak_from_this(), generation] {
    const auto self = weak.lock();
    if (!self || self->deadlineGeneration_ != generation) return;
    // Takes the time afresh, because the captured now would lie before the deadline. No file is
    // read here; the policy only judges its readings again at the later time.
    self->deliver(self->seams_.clock(), {});
  });
}

}  // namespace oskel::engine
