/*
 * Pins down which hook records `parse` accepts and how `scan` turns a folder of them into one
 * state per session. Records are built as JSON text, written to a scratch folder and read back
 * through the real scan. The tests show that a bad field either rejects the record or is merely
 * dropped, how ties between files are settled, and what a kept memo saves.
 */
#include "engine/sources/devin/devin_hook_evidence.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using H = DevinHookEvidence;

// A small record that `parse` accepts; the tests then spoil or add one field at a time, so a
// failure points at that field.
base::Json hook(const std::string& session, const std::string& observedAt, int sequence) {
  return base::Json{{"schemaVersion", 1},   {"source", "devin"},  {"runID", "r-" + session},
                    {"sessionID", session}, {"phase", "running"}, {"observedAt", observedAt},
                    {"sequence", sequence}};
}

TEST(DevinHookEvidence, RecordRules) {
  EXPECT_TRUE(H::parse(hook("s", "2026-01-01T10:00:00Z", 0).dump()));
  struct Case {
    const char* key;
    base::Json value;
  };
  // Each case spoils one field of an otherwise valid record. The version 1.5 must fail instead of
  // being cut down to 1.
  for (const Case& c :
       {Case{"source", "opencode"}, Case{"schemaVersion", 2}, Case{"sequence", -1},
        Case{"observedAt", "soon"}, Case{"sessionID", ""}, Case{"schemaVersion", 1.5}}) {
    auto j = hook("s", "2026-01-01T10:00:00Z", 1);
    j[c.key] = c.value;
    EXPECT_FALSE(H::parse(j.dump())) << c.key;
  }
  auto j = hook("s", "2026-06-01T10:00:00.123456Z", 1);
  j.erase("schemaVersion");
  EXPECT_FALSE(H::parse(j.dump()));
  j["schemaVersion"] = 1;
  // An owner id that is not positive costs only that field: the record itself must still parse,
  // since the result is dereferenced.
  for (int owner : {0, -5}) {
    j["ownerPID"] = owner;
    EXPECT_EQ(H::parse(j.dump())->ownerPID, std::nullopt);
  }
  // Above the 32-bit maximum of 2,147,483,647, so the id must be dropped and not wrapped into some
  // other process's number.
  j["ownerPID"] = 3'000'000'000LL;
  EXPECT_EQ(H::parse(j.dump())->ownerPID, std::nullopt);
  j["ownerPID"] = 4242;
  j["sourceRoot"] = "";
  auto r = H::parse(j.dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ownerPID, 4242);
  EXPECT_EQ(r->sourceRoot, std::nullopt);
  EXPECT_NEAR(r->observedAt.unixSeconds(), 1780308000.123, 1e-3);
}

TEST(DevinHookEvidence, NewestStatePerSessionAndTheMemo) {
  base::testing::ScratchFolder dir("oskel-devin-hooks-");
  // For "s" the later time wins although its sequence is lower (1 against 9); for "t" the times
  // are equal, so the higher sequence, 7, decides.
  dir.write("a.json", hook("s", "2026-01-01T10:00:00Z", 9).dump());
  dir.write("b.json", hook("s", "2026-01-01T10:00:05Z", 1).dump());
  dir.write("c.json", hook("t", "2026-01-01T10:00:00Z", 3).dump());
  dir.write("d.json", hook("t", "2026-01-01T10:00:00Z", 7).dump());
  dir.write(".hidden.json", hook("h", "2026-01-01T10:00:00Z", 7).dump());
  H::Memo memo;
  auto result = H::scan(dir.path(), &memo);
  EXPECT_EQ(result.recordsBySession.size(), 2u);
  EXPECT_EQ(result.recordsBySession.at("s").sequence, 1);
  EXPECT_EQ(result.recordsBySession.at("t").sequence, 7);
  // Five files were written but four read: the dot file is passed over before its content is
  // opened.
  EXPECT_EQ(memo.reads, 4);
  H::scan(dir.path(), &memo);
  EXPECT_EQ(memo.reads, 4);
  EXPECT_EQ(memo.skipped, 4);
  fs::remove(dir / "d.json");
  H::scan(dir.path(), &memo);
  EXPECT_FALSE(memo.records.contains("d.json"));

  // A folder that does not exist is normal and gives no diagnostic; a path that exists but is no
  // folder does.
  EXPECT_FALSE(H::scan(dir / "missing", nullptr).diagnostic);
  auto file = dir.write("plain", "x");
  EXPECT_EQ(H::scan(file, nullptr).diagnostic, "observed-runs directory unreadable at " + file);
}

TEST(DevinHookEvidence, SizeCapAndHostileFiles) {
  base::testing::ScratchFolder dir("oskel-devin-hooks-size-");
  // Trailing spaces are legal JSON whitespace, so the padded record stays valid and only its size
  // can decide. The size must not be below the text's length, or the unsigned subtraction wraps.
  auto padded = [](const std::string& session, std::size_t size) {
    std::string text = hook(session, "2026-01-01T10:00:00Z", 1).dump();
    return text + std::string(size - text.size(), ' ');
  };
  dir.write("fits.json", padded("fits", H::kMaxFileBytes));
  dir.write("over.json", padded("over", H::kMaxFileBytes + 1));
  dir.write("bad.json", "{\"schemaVersion\":1,\"source\":\"devin\",\"x\":\"\xff\"");
  // Opening a pipe that has no writer can block, so a scan that tried to read this one might never
  // return.
  if (base::testing::systemHasFifos()) {
    ASSERT_TRUE(base::testing::createFifo(dir / "pipe.json"));
  }
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(dir / "fits.json", dir / "link.json"));
  }
  auto result = H::scan(dir.path(), nullptr);
  EXPECT_EQ(result.recordsBySession.size(), 1u);
  EXPECT_TRUE(result.recordsBySession.contains("fits"));
}

}  // namespace
}  // namespace oskel::engine
