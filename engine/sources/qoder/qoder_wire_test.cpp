/*
 * Checks the Qoder path, version, record and file rules against literal inputs. The cases share no
 * state, and the bounded-read test alone touches the disk, in a scratch folder. An absent optional
 * means refusal, which is not the same as a present but empty string.
 */
#include "engine/sources/qoder/qoder_wire.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TEST(QoderWire, SessionLogPaths) {
  auto s = QoderWire::segment("/data/q/logs/sessions/p1/s1/segments/r1.jsonl");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (QoderWire::Segment{"/data/q/logs/sessions/p1/s1/segments/r1.jsonl", "/data/q",
                                    "p1", "s1", "r1"}));
  EXPECT_EQ(QoderWire::segment("/logs/sessions/p/s/segments/r.jsonl")->root, "");
  // The last logs/sessions pair in the path decides, so an earlier one stays part of the root.
  EXPECT_EQ(QoderWire::segment("/a/logs/sessions/x/logs/sessions/p/s/segments/r.jsonl")->root,
            "/a/logs/sessions/x");
  EXPECT_EQ(QoderWire::segment("C:/data/q/logs/sessions/p1/s1/segments/r1.jsonl")->root,
            "C:/data/q");
  // C:data is relative to the current folder of drive C, so it is refused like a plain relative
  // path.
  for (const char* bad :
       {"C:data/logs/sessions/p/s/segments/r.jsonl", "data/logs/sessions/p/s/segments/r.jsonl",
        "/d/logs/sessions/p/s/segments/x/r.jsonl", "/d/logs/sessions/p/s/other/r.jsonl",
        "/d/logs/sessions/p/s/segments/r.json", "/d/logs/sessions/p/s/segments/.jsonl",
        "/d/logs/sessions/p//segments/r.jsonl", "/d/logs/sessions/p/../segments/r.jsonl"}) {
    EXPECT_FALSE(QoderWire::segment(bad)) << bad;
  }
}

TEST(QoderWire, SupportedVersions) {
  QoderManifest m{"r", "2026-01-01T00:00:00.000Z", 1, 1, "agent", "", "/w", "p", "qodercli.log"};
  struct Case {
    const char* version;
    bool supported;
  };
  // Parts compare as numbers and the first difference decides: 1.2.0 passes although its 0 is
  // below 55, and 0.9.200 fails although 9 and 200 are larger. The 20-digit part exceeds 64 bits
  // and is refused, not wrapped.
  for (const Case& c :
       {Case{"1.1.55", true}, Case{"1.10.0", true}, Case{"1.2.0", true}, Case{"1.1.54", false},
        Case{"1.0.99", false}, Case{"0.9.200", false}, Case{"2.0.0", false}, Case{"1.1", false},
        Case{"1.1.55.1", false}, Case{"1.1a.55", false}, Case{"1..55", false},
        Case{"1.1.55 ", false}, Case{"1.1.99999999999999999999", false}}) {
    m.cliVersion = c.version;
    EXPECT_EQ(m.supported(), c.supported) << c.version;
  }
  m.cliVersion = "1.1.55";
  m.processRole = "";
  EXPECT_FALSE(m.supported());
  // The role is restored so that the log name alone causes the next refusal.
  m.processRole = "agent";
  m.processLog = "other.log";
  EXPECT_FALSE(m.supported());
}

TEST(QoderWire, ManifestAndEventDecoding) {
  const std::string good =
      R"({"run_id":"r1","started_at":"2026-01-01T00:00:00.000Z","pid":42,"ppid":1,)"
      R"("process_role":"agent","cli_version":"1.1.55","cwd":"/w","project_id":"p",)"
      R"("log_files":{"process":"qodercli.log"},"extra":true})";
  ASSERT_TRUE(QoderManifest::decode(good));
  std::string stringPid = good;
  stringPid.replace(stringPid.find("\"pid\":42"), 8, "\"pid\":\"42\"");
  EXPECT_FALSE(QoderManifest::decode(stringPid));
  std::string noProject = good;
  noProject.replace(noProject.find("\"project_id\":\"p\","), 17, "");
  EXPECT_FALSE(QoderManifest::decode(noProject));

  const std::string head = R"({"ts":"2026-01-01T00:00:00.000Z","seq":1,"level":"info",)";
  // What a record needs depends on its type: turn.started without data is refused, while
  // permission.requested passes without data and even with a data value that is no object.
  EXPECT_FALSE(QoderEvent::decode(head + R"("type":"turn.started","turn_id":"t"})"));
  EXPECT_TRUE(QoderEvent::decode(
      head + R"("type":"permission.requested","turn_id":"t","tool_call_id":"c"})"));
  EXPECT_TRUE(QoderEvent::decode(head + R"("type":"permission.requested","data":5})"));
  auto finished = QoderEvent::decode(head + R"("type":"turn.finished","turn_id":"t","data":{}})");
  ASSERT_TRUE(finished);
  // An empty data object still counts as present; just the reason inside it is absent.
  EXPECT_EQ(finished->data->reason, std::nullopt);
}

TEST(QoderWire, BoundedReads) {
  base::testing::ScratchFolder dir("oskel-qoder-read-");
  auto file = dir.write("f", "0123456789");
  // A cap of 0 and an offset of 20 in this 10-byte file both succeed with no bytes.
  EXPECT_EQ(QoderWire::read(file, 0, 0), "");
  EXPECT_EQ(QoderWire::read(file, 2, 3), "234");
  EXPECT_EQ(QoderWire::read(file, 20, 3), "");
  EXPECT_FALSE(QoderWire::read(dir.path(), 0, 3));
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(file, dir / "link"));
    EXPECT_FALSE(QoderWire::read(dir / "link", 0, 3));
  }
  if (base::testing::systemHasFifos()) {
    ASSERT_TRUE(base::testing::createFifo(dir / "pipe"));
    // Opening a pipe that has no writer can block, so a plain open would hang here.
    EXPECT_FALSE(QoderWire::read(dir / "pipe", 0, 3));
  }
}

}  // namespace
}  // namespace oskel::engine
