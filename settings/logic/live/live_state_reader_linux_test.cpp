/*
 * Runs the live state reader against real shared sections, events and processes on Linux. A writer
 * publishes snapshots under names made from a random root, and the tests compare what the reader
 * shows with what was published. Only the test that follows the change event leaves watching on
 * and waits through a counter of `Changed`; elsewhere a read happens just when the reader is made
 * or `Refresh` is called, so the order of publish, spoil and refresh decides the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/test_platform.h"
#include "common/live/live_state_writer.h"
#include "common/state/state_root.h"
#include "common/supervision/process_facts.h"
#include "settings/logic/live/live_state_reader.h"

namespace oskel::settings {
namespace {

using namespace std::chrono_literals;
using common::LiveChannel;
using common::LiveSnapshot;

// Members are initialized in the order they are declared, so `root` must stay first: both names
// are derived from it. The random root keeps tests that run at the same time out of each other's
// sections.
struct Names {
  std::string root = "/test/" + base::randomUuidString();
  std::string section = common::StateRoot::InstanceName(root, "island-state");
  std::string event = common::StateRoot::InstanceName(root, "island-state.changed");
};

LiveSnapshot snapshotOf(std::int32_t pid, std::int64_t started, const std::string& team) {
  LiveSnapshot s;
  s.Pid = pid;
  s.Started = started;
  s.Engine = common::LiveEngine::Running;
  s.Teams.push_back(
      {team, team, std::nullopt, 1, std::nullopt, common::LiveTeamState::Working, 1, {}});
  return s;
}

// Counts `Changed` and lets a test wait for the next one.
class ChangeCounter {
 public:
  explicit ChangeCounter(ILiveSource& source) : source_(source) {
    // The handler may run on the reader's thread before this constructor returns; the lock,
    // condition and count are already initialized by then, though declared after the token.
    token_ = source.Changed.Subscribe([this] {
      std::lock_guard hold(lock_);
      ++count_;
      grew_.notify_all();
    });
  }
  ~ChangeCounter() { source_.Changed.Unsubscribe(token_); }
  int Count() {
    std::lock_guard hold(lock_);
    return count_;
  }
  // Waits until `done` (given the count of changes so far) holds.
  bool WaitFor(const std::function<bool(int)>& done, std::chrono::seconds wait = 30s) {
    // `done` runs with this lock held, so it must not call `Count`, which takes the same lock. It
    // may ask the reader, which raises `Changed` while holding none of its own locks.
    std::unique_lock hold(lock_);
    return grew_.wait_for(hold, wait, [&] { return done(count_); });
  }

 private:
  ILiveSource& source_;
  std::int64_t token_ = 0;
  std::mutex lock_;
  std::condition_variable grew_;
  int count_ = 0;
};

// A section written by hand beside the island's writer.
struct Section {
  Names names;
  std::unique_ptr<common::LiveStateWriter> writer;
  std::optional<common::SharedSection> raw;
  Section() {
    auto made = common::LiveStateWriter::Create(names.section, names.event);
    // A constructor cannot use ASSERT, whose failure path is a return with a value type of its
    // own, so a failure here is only recorded.
    EXPECT_TRUE(made.ok());
    writer = std::move(made).value();
    auto opened =
        common::SharedSection::OpenExisting(names.section, LiveChannel::kSectionSize, false);
    EXPECT_TRUE(opened.ok());
    raw.emplace(std::move(opened).value());
  }
  // Offsets count from the start of the section. The cases below use 0 for the magic, 4 for the
  // layout version, 8 for the sequence, 16 for the payload's length, 20 for the capacity and 24
  // for the payload.
  std::byte* at(std::size_t offset) { return raw->Data() + offset; }
  void putU32(std::size_t offset, std::uint32_t value) { std::memcpy(at(offset), &value, 4); }
  void putSequence(std::uint64_t value) { std::memcpy(at(8), &value, 8); }
  std::uint64_t sequence() { return LiveChannel::Sequence(raw->Data()); }
};

TEST(LiveStateReader, ABadSectionKeepsTheLastGoodSnapshot) {
  const std::int32_t self = common::CurrentProcessId();
  const std::int64_t started = common::ProcessStartTicks(self).value();
  struct Case {
    const char* what;
    std::function<void(Section&)> spoil;
  };
  const Case cases[] = {
      {"layout version 2", [](Section& s) { s.putU32(4, 2); }},
      {"wrong magic", [](Section& s) { std::memcpy(s.at(0), "ZWLT", 4); }},
      {"a sequence left odd by a writer that died mid-write",
       [](Section& s) {
         // One more than an even sequence is odd, which marks a write in progress: 2 becomes 3.
         // The 27 bytes are the cut-off JSON without its terminating zero.
         s.putSequence(s.sequence() + 1);
         std::memcpy(s.at(24), "{\"v\":1,\"teams\":[{\"id\":\"half", 27);
       }},
      {"length over the capacity", [](Section& s) { s.putU32(16, 262145); }},
      {"capacity over the section", [](Section& s) { s.putU32(20, 262145); }},
      {"negative length", [](Section& s) { s.putU32(16, 0xffffffffu); }},
      {"empty payload", [](Section& s) { s.putU32(16, 0); }},
      {"v written as 1.0",
       [](Section& s) {
         // The text is sound JSON with a matching length and another process id, so only the form
         // of `v` can have it refused, and accepting it would show as a changed snapshot.
         std::string text = R"({"v":1.0,"pid":1,"teams":[]})";
         std::memcpy(s.at(24), text.data(), text.size());
         s.putU32(16, static_cast<std::uint32_t>(text.size()));
       }},
      {"not JSON",
       [](Section& s) {
         std::memcpy(s.at(24), "{{{{", 4);
         s.putU32(16, 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section section;
    // With watching off, no waiter thread reads the section while the test is halfway through
    // spoiling it.
    LiveStateReader reader(section.names.section, section.names.event, {}, false);
    EXPECT_EQ(reader.Current(), nullptr);
    section.writer->Publish(snapshotOf(self, started, "good"));
    reader.Refresh();
    ASSERT_NE(reader.Current(), nullptr);
    EXPECT_TRUE(reader.IslandRunning());
    const auto good = reader.Current();
    const std::int64_t goodSequence = reader.Sequence();

    // Every spoiled section is offered as a new, even, sequence.
    c.spoil(section);
    // The reader does not parse a copy whose sequence it has already accepted, so spoiled bytes
    // under the old number would prove nothing. A good copy at 2 is offered again as 4; the case
    // that left the sequence odd stays odd.
    if (section.sequence() % 2 == 0) section.putSequence(section.sequence() + 2);
    reader.Refresh();
    // Compares pointers, not contents: the very same snapshot object must still be held.
    EXPECT_EQ(reader.Current(), good);
    EXPECT_EQ(reader.Sequence(), goodSequence);
    // A refused copy does not stop the liveness check, which runs again on the snapshot that was
    // kept.
    EXPECT_TRUE(reader.IslandRunning());
  }
}

TEST(LiveStateReader, WhoCountsAsRunning) {
  const std::int32_t self = common::CurrentProcessId();
  const std::int64_t started = common::ProcessStartTicks(self).value();
  struct Case {
    const char* what;
    std::int32_t pid;
    std::int64_t started;
    bool closed;
    bool running;
  };
  // The start must match to the tick, so one tick more is another process. Id 0 is turned down
  // before liveness is asked, and 0x3ffffff0 lies above the highest id Linux gives out.
  const Case cases[] = {
      {"this process, as it started", self, started, false, true},
      {"the same id with another start: a later process reusing it", self, started + 1, false,
       false},
      {"closed by its island", self, started, true, false},
      {"no process id", 0, started, false, false},
      {"a process id nobody has", 0x3ffffff0, started, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section section;
    auto snapshot = snapshotOf(c.pid, c.started, "t");
    snapshot.Closed = c.closed;
    // Published before the reader is made, because the refresh in its constructor is the only one
    // here.
    section.writer->Publish(snapshot);
    LiveStateReader reader(section.names.section, section.names.event, {}, false);
    ASSERT_NE(reader.Current(), nullptr);
    EXPECT_EQ(reader.IslandRunning(), c.running);
  }
  // Closed reads as not running without asking whether the process lives.
  Section section;
  auto closed = snapshotOf(self, started, "t");
  closed.Closed = true;
  section.writer->Publish(closed);
  int asked = 0;
  // This liveness test would answer true, so a reader that reads as not running can owe it only to
  // the closed flag.
  LiveStateReader reader(
      section.names.section, section.names.event,
      [&](std::int32_t, std::int64_t) { return ++asked > 0; }, false);
  EXPECT_FALSE(reader.IslandRunning());
  EXPECT_EQ(asked, 0);
}

TEST(LiveStateReader, FollowsTheChangeEventAndTheIslandsExit) {
  Names names;
  // The reader comes first: no section yet, nothing to show. (Its first
  // refresh may come before anyone listens, so none is waited for.)
  LiveStateReader reader(names.section, names.event);
  ChangeCounter changes(reader);
  EXPECT_EQ(reader.Current(), nullptr);
  EXPECT_FALSE(reader.IslandRunning());

  // An island stand-in: a process of its own that the test ends.
  base::testing::ChildProcess::Options o;
  o.program = "/bin/sleep";
  o.arguments = {"600"};
  base::testing::ChildProcess island(o);
  ASSERT_GT(island.pid(), 0);
  auto started = common::ProcessStartTicks(island.pid());
  ASSERT_TRUE(started);
  auto writer = common::LiveStateWriter::Create(names.section, names.event);
  ASSERT_TRUE(writer.ok());
  (*writer)->Publish(snapshotOf(island.pid(), *started, "one"));
  ASSERT_TRUE(changes.WaitFor([&](int) { return reader.IslandRunning(); }));
  EXPECT_EQ(reader.Current()->Teams[0].Id, "one");

  (*writer)->Publish(snapshotOf(island.pid(), *started, "two"));
  ASSERT_TRUE(changes.WaitFor([&](int) {
    auto current = reader.Current();
    return current && current->Teams[0].Id == "two";
  }));

  // Killed outright, with no last publish: its exit alone tells the reader.
  int before = changes.Count();
  island.kill();
  // The exit watch calls `Refresh`, whose liveness check finds the watched process ended and fails
  // to open it again, so the answer turns false while the snapshot stays.
  ASSERT_TRUE(changes.WaitFor([&](int) { return !reader.IslandRunning(); }));
  // The exit's own refresh, and at most one left over from the last publish.
  EXPECT_LE(changes.Count(), before + 2);
  EXPECT_EQ(reader.Current()->Teams[0].Id, "two");

  // After Dispose nothing is read or raised.
  reader.Dispose();
  reader.Dispose();
  // `Dispose` has ended the waiter and the exit watch before it returns, so the count can no
  // longer grow by itself.
  int settled = changes.Count();
  (*writer)->Publish(snapshotOf(1, 0, "three"));
  reader.Refresh();
  EXPECT_EQ(changes.Count(), settled);
  EXPECT_EQ(reader.Current()->Teams[0].Id, "two");
}

// The teams of snapshot n all carry n, and their names one letter repeated
// to a length that depends on n: a torn copy cannot pass for a whole one.
LiveSnapshot numbered(int n) {
  LiveSnapshot s;
  s.Pid = n;
  // For n = 7 this makes 1 + 2 = 3 teams, whose names are 309, 310 and 311 times the letter h.
  for (int t = 0; t < 1 + n % 5; ++t) {
    auto name = std::string(static_cast<std::size_t>(50 + (n * 37 + t) % 2000),
                            static_cast<char>('a' + n % 26));
    s.Teams.push_back({std::to_string(n),
                       name,
                       std::nullopt,
                       t,
                       std::nullopt,
                       common::LiveTeamState::Working,
                       1,
                       {}});
  }
  return s;
}

// Rebuilds the snapshot its `Pid` stands for and compares team by team. The count is checked
// first, which keeps the index inside the rebuilt list.
bool whole(const LiveSnapshot& s) {
  if (s.Teams.size() != static_cast<std::size_t>(1 + s.Pid % 5)) return false;
  for (std::size_t t = 0; t < s.Teams.size(); ++t) {
    if (s.Teams[t] != numbered(s.Pid).Teams[t]) return false;
  }
  return true;
}

TEST(LiveStateReader, NeverATornSnapshotWhileFourReadersRaceTheWriter) {
  Names names;
  auto writer = common::LiveStateWriter::Create(names.section, names.event);
  ASSERT_TRUE(writer.ok());
  (*writer)->Publish(numbered(0));
  constexpr int kPublishes = 10000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, accepted{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      // Process ids are mere snapshot numbers here, so liveness is answered without looking for
      // real processes. Each thread has a reader of its own, with its own last sequence.
      LiveStateReader reader(
          names.section, names.event, [](std::int32_t, std::int64_t) { return true; }, false);
      int last = -1;
      while (!done.load()) {
        reader.Refresh();
        auto current = reader.Current();
        if (!current) continue;
        // Going back to an older number counts as torn too. `last` starts at -1, so snapshot 0
        // passes.
        if (!whole(*current) || current->Pid < last) ++torn;
        if (current->Pid != last) ++accepted;
        last = current->Pid;
      }
      // `done` is set after the last publish, so this refresh reads a section at rest and must
      // find the final number.
      reader.Refresh();
      if (reader.Current()->Pid != kPublishes) ++torn;
    });
  }
  for (int n = 1; n <= kPublishes; ++n) (*writer)->Publish(numbered(n));
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  // Four readers that each saw a single snapshot would give four; more means that at least one saw
  // the section change.
  EXPECT_GT(accepted.load(), 4);
}

TEST(LiveStateReader, AFullSectionIsReadWhole) {
  Names names;
  auto writer = common::LiveStateWriter::Create(names.section, names.event);
  ASSERT_TRUE(writer.ok());
  // 600 teams whose names fill the section to its last bytes.
  LiveSnapshot big = snapshotOf(1, 0, "t");
  big.Teams.clear();
  for (int i = 0; i < 600; ++i)
    big.Teams.push_back({"t" + std::to_string(i),
                         std::string(300, 'n'),
                         std::nullopt,
                         i,
                         std::nullopt,
                         common::LiveTeamState::Working,
                         1,
                         {}});
  std::string text = big.ToJson(true);
  // Also guards the subtraction below, which is unsigned and would wrap if the text were already
  // longer than the capacity.
  ASSERT_LT(text.size(), LiveChannel::kCapacity);
  // The letter n takes one byte in JSON, so the text grows by exactly the number of letters added.
  big.Teams.back().Name += std::string(LiveChannel::kCapacity - text.size(), 'n');
  ASSERT_EQ(big.ToJson(true).size(), LiveChannel::kCapacity);
  (*writer)->Publish(big);
  LiveStateReader reader(names.section, names.event, {}, false);
  ASSERT_NE(reader.Current(), nullptr);
  EXPECT_EQ(*reader.Current(), big);
}

TEST(FixedLiveSource, RunsOnlyWithASnapshot) {
  // An empty snapshot is enough, since the source only asks whether the pointer is null.
  auto snapshot = std::make_shared<const LiveSnapshot>();
  EXPECT_TRUE(FixedLiveSource(snapshot, true).IslandRunning());
  EXPECT_FALSE(FixedLiveSource(snapshot, false).IslandRunning());
  FixedLiveSource none(nullptr, true);
  EXPECT_FALSE(none.IslandRunning());
  EXPECT_EQ(none.Current(), nullptr);
}

}  // namespace
}  // namespace oskel::settings
