#pragma once
// Made-up live states, so that the Today page can be shown, captured and
// measured without an island or real agents. Each fixture is built around
// the time it is given (ms since 1970, UTC). The same states lie in
// testdata/ as section payloads, for tests that hand them to the reader.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "settings/logic/live/live_source.h"

namespace oskel::settings {

struct TodayFixtures {
  using Fixture = std::function<common::LiveSnapshot(std::int64_t now)>;

  // Four teams: three at work (4 agents) and one that just finished.
  static common::LiveSnapshot Teams(std::int64_t now);
  static common::LiveSnapshot One(std::int64_t now);
  // Members of products that have no brand mark.
  static common::LiveSnapshot Unmarked(std::int64_t now);
  // Seven teams of one agent each.
  static common::LiveSnapshot Many(std::int64_t now);
  static common::LiveSnapshot Empty(std::int64_t now);
  // The island's demonstration: three teams named like its demonstration's.
  static common::LiveSnapshot Demonstration(std::int64_t now);
  static common::LiveSnapshot EngineUnavailable(std::int64_t now);

  // The live source a capture state of the Today page runs on; none for a
  // state that keeps the window's own ("today") and for other pages'.
  static std::shared_ptr<ILiveSource> SourceFor(const std::string& state);

  // The current time in ms since 1970.
  static std::int64_t Now();

  // A source that answers with a fixture at the time of each read.
  class Source final : public ILiveSource {
   public:
    Source(Fixture fixture, bool running) : fixture_(std::move(fixture)), running_(running) {}
    LiveSnapshotPtr Current() const override;
    bool IslandRunning() const override { return running_ && fixture_ != nullptr; }

   private:
    Fixture fixture_;
    bool running_;
  };

  // The Today bench's source: `count` teams whose activities, when busy,
  // move one team a step round the cycle every beat.
  class Bench final : public ILiveSource {
   public:
    static constexpr std::int64_t kBeatMs = 2600;

    Bench(std::int32_t count, bool busy);
    ~Bench() override;
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    LiveSnapshotPtr Current() const override;
    bool IslandRunning() const override { return true; }
    void Dispose();

    // The snapshot after `steps` beats (what `Current` builds).
    common::LiveSnapshot At(std::int32_t steps, std::int64_t now) const;
    // One beat at once, as the timer gives it.
    void Beat();

   private:
    std::int64_t start_;
    std::int32_t count_;
    std::atomic<std::int32_t> steps_{0};
    std::thread timer_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopped_ = false;
  };
};

}  // namespace oskel::settings
