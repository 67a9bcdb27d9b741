/*
 * Pits the settings file against real second processes. Two peers update it at once and no change
 * may be lost; then a peer holds the lock, which must fail an update without touching the file,
 * until the peer is killed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/scratch_folder.h"
#include "common/kernel/peer_process_linux_test_support.h"
#include "common/settings/oskel_settings.h"

namespace oskel::common {
namespace {
using base::testing::Slurp;

using base::testing::ScratchFolder;
using testing::PeerProcess;

TEST(SettingsAcrossProcesses, TwoWritersAtOnceBothKeepEveryChange) {
  ScratchFolder root;
  PeerProcess a({"update", root.path(), "a", "50"}, "oskel_settings_peer_test_program");
  PeerProcess b({"update", root.path(), "b", "50"}, "oskel_settings_peer_test_program");
  ASSERT_TRUE(a.started() && b.started());
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  SmallRead outcome;
  OskelSettings s = OskelSettings::Load(root.path(), outcome);
  ASSERT_EQ(outcome, SmallRead::Read);
  // Each peer stored its loop index under its prefix, a0 to a49 and b0 to b49, so a lost update
  // shows as the fallback -1.
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(s.Extra.value(prefix + std::to_string(i), -1), i) << prefix << i;
  }
}

TEST(SettingsAcrossProcesses, AHeldLockFailsTheUpdateAndAKilledHolderFreesIt) {
  ScratchFolder root;
  ASSERT_TRUE(OskelSettings{}.Save(root.path()).ok());
  const std::string before = Slurp(root / "settings.json");

  PeerProcess holder({"hold-mutex", OskelSettings::MutexName(root.path())});
  // Waiting for this line makes sure the peer owns the mutex before the update tries for it.
  ASSERT_EQ(holder.ReadLine(), "held");
  bool changed = false;
  auto refused = OskelSettings::Update(root.path(), [&](OskelSettings& s) {
    changed = true;
    s.pack = "lost";
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "settings.json is being changed by another program; nothing was written");
  EXPECT_FALSE(changed);
  EXPECT_EQ(Slurp(root / "settings.json"), before);

  // A killed peer cannot release the mutex itself, so the next update succeeds only if the lock
  // goes with its owner.
  holder.Kill();
  auto saved = OskelSettings::Update(root.path(), [](OskelSettings& s) { s.pack = "kept"; });
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  SmallRead outcome;
  EXPECT_EQ(OskelSettings::Load(root.path(), outcome).pack, "kept");
}

}  // namespace
}  // namespace oskel::common
