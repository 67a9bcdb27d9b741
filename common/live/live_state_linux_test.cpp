/*
 * Runs the live state channel between two real processes, with `live_state_peer_test_program` as
 * the writer and this process as the reader. The peer's output lines set the order: "ready" means
 * the section exists and holds a snapshot, "done" means the last one is written. One test reads
 * during a long run of writes, one kills the writer and creates the section anew, and one puts a
 * section with wider permissions in the way.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/crypto.h"
#include "base/json.h"
#include "common/kernel/peer_process_linux_test_support.h"
#include "common/live/live_state_writer.h"
#include "common/state/state_root.h"

namespace oskel::common {
namespace {

using testing::PeerProcess;

// Kernel object names are shared by the whole machine, so a random root keeps parallel runs apart.
// `root` must stay the first member, because the other two are initialised from it in declaration
// order.
struct Names {
  std::string root = "/test/" + base::randomUuidString();
  std::string section = StateRoot::InstanceName(root, "island-state");
  std::string event = StateRoot::InstanceName(root, "island-state.changed");
};

// What the peer publishes: teams named by one letter repeated, all the same
// letter and id within one snapshot.
void expectWhole(const std::string& payload) {
  auto json = base::parseJson(payload);
  ASSERT_TRUE(json.ok()) << payload.substr(0, 200);
  int n = (*json)["pid"].get<int>();
  const auto& teams = (*json)["teams"];
  // Everything follows from `pid`, so bytes of two snapshots mixed together contradict each other.
  // For n = 8 there are 2 teams with id "8", named by 396 and 397 times the letter 'i'.
  ASSERT_EQ(teams.size(), static_cast<std::size_t>(1 + n % 7));
  for (std::size_t t = 0; t < teams.size(); ++t) {
    EXPECT_EQ(teams[t]["id"], std::to_string(n));
    std::string name = teams[t]["name"];
    EXPECT_EQ(name,
              std::string(static_cast<std::size_t>(100 + (n * 37 + static_cast<int>(t)) % 3000),
                          static_cast<char>('a' + n % 26)));
  }
}

TEST(LiveStateAcrossProcesses, AReaderNeverSeesATornPayload) {
  Names names;
  const int count = 1500;
  PeerProcess writer({"publish", names.section, names.event, std::to_string(count)},
                     "live_state_peer_test_program");
  ASSERT_TRUE(writer.started());
  // Opening the section before this line arrives could find no section at all.
  ASSERT_EQ(writer.ReadLine(), "ready");
  auto section = SharedSection::OpenExisting(names.section, LiveChannel::kSectionSize, true);
  ASSERT_TRUE(section.ok()) << section.error().message;

  // Read while the writer writes; "done" arrives only after the last one.
  std::thread doneWatcher;
  std::atomic<bool> done{false};
  // `ReadLine` blocks, so it waits on its own thread while this one keeps reading at full speed.
  doneWatcher = std::thread([&] {
    writer.ReadLine();
    done = true;
  });
  int reads = 0;
  while (!done) {
    auto payload = LiveChannel::Read(section->Data(), section->Size());
    if (!payload) continue;  // a long write in progress: try again
    expectWhole(*payload);
    // A failed ASSERT in `expectWhole` leaves only that helper, so the loop has to look for it. It
    // breaks rather than returns because destroying a thread that was not joined ends the program.
    if (::testing::Test::HasFailure()) break;
    ++reads;
  }
  doneWatcher.join();
  auto last = LiveChannel::Read(section->Data(), section->Size());
  ASSERT_TRUE(last);
  expectWhole(*last);
  // "done" follows the last publication, so this read must give snapshot 1500 itself and not
  // merely some whole one.
  EXPECT_EQ(base::Json::parse(*last)["pid"], count);
  // Without a successful read during the run the loop would have proved nothing.
  EXPECT_GT(reads, 0);
  // The peer stays alive until its input ends; waiting for it before closing would hang.
  writer.CloseInput();
  EXPECT_EQ(writer.Wait(), 0);
}

TEST(LiveStateAcrossProcesses, AKilledIslandsSectionStartsAgainEmpty) {
  Names names;
  PeerProcess writer({"publish", names.section, names.event, "0"}, "live_state_peer_test_program");
  ASSERT_EQ(writer.ReadLine(), "ready");
  writer.Kill();  // no clean-up ran: the name and the payload are left behind
  auto next = LiveStateWriter::Create(names.section, names.event);
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_FALSE((*next)->Existed());
  auto reader = SharedSection::OpenExisting(names.section, LiveChannel::kSectionSize, true);
  ASSERT_TRUE(reader.ok());
  // Sequence 0 shows that the section was started afresh, since the killed peer's publication had
  // already moved it on.
  EXPECT_EQ(LiveChannel::Sequence(reader->Data()), 0u);
  EXPECT_EQ(LiveChannel::Read(reader->Data(), reader->Size()), std::nullopt);
}

TEST(LiveStateAcrossProcesses, ASectionOthersCouldOpenIsRefused) {
  Names names;
  std::string systemName = SharedSection::SystemName(names.section);
  // O_EXCL makes sure that the object is this test's own. The mode given here is still cut by the
  // umask, hence the `fchmod` that follows.
  int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::fchmod(fd, 0644);
  // With the full section size in place, the size cannot be the reason for the refusal.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(LiveChannel::kSectionSize)), 0);
  auto writer = LiveStateWriter::Create(names.section, names.event);
  ASSERT_FALSE(writer.ok());
  EXPECT_EQ(writer.error().message, "CreateFileMapping " + names.section + " failed (13)");
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // left as it was, nothing published
  ::close(fd);
  ::shm_unlink(systemName.c_str());
}

}  // namespace
}  // namespace oskel::common
