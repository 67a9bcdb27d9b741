#include "engine/probe/process_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/test_platform.h"
#include "base/time.h"

namespace oskel::engine::probe {
namespace {

std::string str(const char* s, std::size_t n) {
  return std::string(s, n);
}

TEST(ProcessProbeSteps, WorkingFolderTrailingSeparators) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"C:\\", "C:\\"},
      {"D:\\src\\", "D:\\src"},
      {"ab\\", "ab\\"},
      {"abc\\", "abc"},
      {"/", "/"},
      {"/home/x/", "/home/x"},
      {"/home/x//", "/home/x"},
      {"C:\\work\\\\", "C:\\work"},
  };
  for (const auto& c : cases) {
    char out[64];
    std::int32_t needed = -1;
    auto n = trimmedWorkingFolder(c.in, static_cast<std::int32_t>(std::strlen(c.in)), out,
                                  sizeof out, &needed);
    EXPECT_EQ(std::string(out), c.out) << c.in;
    EXPECT_EQ(n, static_cast<std::int32_t>(std::strlen(c.out)));
    EXPECT_EQ(needed, 0);
  }
  char tiny[4];
  std::int32_t needed = 0;
  EXPECT_EQ(trimmedWorkingFolder("/home/x", 7, tiny, sizeof tiny, &needed), -2);
  EXPECT_EQ(needed, 8);
  EXPECT_EQ(trimmedWorkingFolder("/home/x", 7, tiny, 1, &needed), -1);  // below 2 bytes
  EXPECT_EQ(trimmedWorkingFolder("", 0, tiny, sizeof tiny, &needed), -1);
}

TEST(ProcessProbeSteps, ArgumentsPackWithTheirNuls) {
  char out[64];
  std::int32_t needed = -1;
  EXPECT_EQ(packArguments("", 0, out, sizeof out, &needed), 0);
  EXPECT_EQ(needed, 0);
  // An empty argument still takes its NUL; a last argument without NUL counts.
  const char cmd[] = {'n', 'o', 'd', 'e', 0, 0, 'x', '.', 'j', 's'};
  EXPECT_EQ(packArguments(cmd, sizeof cmd, out, sizeof out, &needed), 3);
  EXPECT_EQ(needed, 11);
  EXPECT_EQ(str(out, 11), std::string("node\0\0x.js\0", 11));
  EXPECT_EQ(packArguments(cmd, sizeof cmd, out, 10, &needed), -2);
  EXPECT_EQ(needed, 11);
  EXPECT_EQ(packArguments(cmd, sizeof cmd, nullptr, 0, &needed), -2);
}

TEST(ProcessProbeSteps, EnvironmentNameMatching) {
  const std::string block =
      std::string("=C:=C:\\work\0Path=C:\\bin\0HOME=/h\0EMPTY=\0CODEX_HOME=/c\0\0ignored=1\0", 59);
  struct Case {
    std::string keys;  // NUL-separated, as the entry takes them
    std::int32_t found;
    std::string out;
  };
  const std::vector<Case> cases = {
      {std::string("path\0", 5), 1, std::string("path=C:\\bin\0", 12)},  // written as requested
      {std::string("PATH\0HOME\0", 10), 2, std::string("PATH=C:\\bin\0HOME=/h\0", 20)},
      {std::string("EMPTY\0", 6), 1, std::string("EMPTY=\0", 7)},  // name length + 2 bytes
      {std::string("=C:\0", 4), 0, ""},                            // drive entries never come back
      {std::string("P\xC3\xA4th\0", 6), 0, ""},                    // non-ASCII names never match
      {std::string("CODEX\0", 6), 0, ""},                          // a prefix is no match
      {std::string("ignored\0", 8), 0, ""},                        // after the empty entry
  };
  for (const auto& c : cases) {
    char out[128] = {};
    std::int32_t needed = -1;
    std::string keys = c.keys + std::string(1, '\0');
    EXPECT_EQ(selectEnvironment(block.data(), static_cast<std::int64_t>(block.size()), keys.data(),
                                out, sizeof out, &needed),
              c.found)
        << c.keys;
    EXPECT_EQ(needed, static_cast<std::int32_t>(c.out.size()));
    EXPECT_EQ(str(out, c.out.size()), c.out);
  }
  char small[4];
  std::int32_t needed = 0;
  EXPECT_EQ(selectEnvironment(block.data(), static_cast<std::int64_t>(block.size()), "HOME\0",
                              small, 4, &needed),
            -2);
  EXPECT_EQ(needed, 8);
  EXPECT_EQ(selectEnvironment(block.data(), 0, "HOME\0", small, 4, &needed), -1);
  EXPECT_EQ(selectEnvironment("\0\0", 2, "HOME\0", small, 4, &needed), -1);   // empty block
  EXPECT_EQ(selectEnvironment(block.data(), 4, "\0", small, 4, &needed), 0);  // no keys
}

TEST(ProcessProbeSteps, Utf8FromUtf16) {
  char out[16];
  std::int32_t needed = -1;
  EXPECT_EQ(cpw_utf8(u"h\u00e9", 2, out, sizeof out, &needed), 3);
  EXPECT_EQ(std::string(out), "h\xC3\xA9");
  EXPECT_EQ(cpw_utf8(u"h\u00e9", 2, out, 3, &needed), -2);
  EXPECT_EQ(needed, 4);
  const char16_t lone[] = {0xD800, u'x'};
  EXPECT_EQ(cpw_utf8(lone, 2, out, sizeof out, &needed), -1);
  EXPECT_EQ(cpw_utf8(nullptr, 3, out, sizeof out, &needed), 0);
  EXPECT_EQ(out[0], '\0');
}

TEST(ProcessProbeLive, SnapshotAndIdentityOfThisProcess) {
  std::uint32_t session = cpw_current_session();
  std::vector<cpw_entry> entries(4096);
  std::int32_t n = cpw_snapshot(entries.data(), static_cast<std::int32_t>(entries.size()), session);
  ASSERT_GT(n, 0);
  ASSERT_LE(n, 4096);
  std::int32_t self = -1;
  cpw_entry me{};
  ASSERT_EQ(cpw_proc_identity(0, &me), 0);
  // This test's own pid: the one listed entry whose identity agrees.
  for (std::int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].session_id, session);
  }
  std::int32_t argc = 0;
  char argv[65536];
  std::int32_t needed = 0;
  // Sibling test processes of the same binary may run in parallel: find this
  // one by its own pid, which it must be listed under.
  const std::int32_t ownPid = base::testing::currentTestProcessId();
  for (std::int32_t i = 0; i < n && self < 0; ++i) {
    if (entries[static_cast<std::size_t>(i)].pid == ownPid) self = ownPid;
  }
  ASSERT_GT(self, 0);
  ASSERT_EQ(cpw_proc_identity(self, &me), 1);
  EXPECT_EQ(me.pid, self);
  EXPECT_GT(me.create_time, base::kFileTimeUnixEpoch);
  EXPECT_EQ(std::string(me.name),
            base::testing::programFileName("oskel_engine_probe_tests"));  // longer than 15 bytes
  argc = cpw_proc_argv(self, argv, sizeof argv, &needed);
  ASSERT_GE(argc, 1);
  EXPECT_NE(std::string(argv).find("oskel_engine_probe_tests"), std::string::npos);

  // A capacity smaller than the table writes what fits and counts all.
  std::vector<cpw_entry> one(1);
  EXPECT_GT(cpw_snapshot(one.data(), 1, 0xFFFFFFFFu),
            1);  // processes come and go: only "more than fits"
  EXPECT_GT(one[0].pid, 0);
  EXPECT_EQ(cpw_snapshot(nullptr, 1, session), -1);
  EXPECT_EQ(cpw_snapshot(one.data(), 0, session), -1);

  char cwd[4096];
  ASSERT_GT(cpw_proc_cwd(self, cwd, sizeof cwd, &needed), 0);
  EXPECT_EQ(std::string(cwd), std::filesystem::current_path().string());
  std::int64_t user = -1, kernel = -1, ws = 0, cpu = 0;
  EXPECT_EQ(cpw_proc_cpu(self, &user, &kernel), 0);
  EXPECT_GE(user, 0);
  EXPECT_EQ(cpw_proc_cpu(self, nullptr, &kernel), -1);
  EXPECT_EQ(cpw_self_usage(&ws, &cpu), 0);
  if (!base::testing::runningUnderWine()) {
    EXPECT_GT(ws, 0);  // Wine counts no private memory
  }
  EXPECT_GT(cpu, 0);
  char exe[4096];
  EXPECT_GT(cpw_proc_exe(self, exe, sizeof exe), 0);
  EXPECT_EQ(cpw_proc_exe(self, exe, 4), -1);  // no -2 answer here
  EXPECT_EQ(cpw_proc_exe(0x3FFFFFFF, exe, sizeof exe), -1);
  EXPECT_EQ(cpw_proc_argv(0x3FFFFFFF, argv, sizeof argv, &needed), -1);
}

}  // namespace
}  // namespace oskel::engine::probe
