/*
 * Checks the path filter on plain strings, then the lookup on real state.json files in a scratch
 * folder. The file tests also follow the byte budget, since a read and a cached answer differ in
 * what they cost.
 */
#include "engine/sources/kimi/kimi_session_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

TEST(KimiSessionFolderTest, AbsolutePaths) {
  // Parent steps and doubled slashes pass, as nothing is resolved. C:p lacks a root and \p lacks a
  // drive, so neither is absolute. The explicit length 4 keeps the zero byte inside the text.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {"", false},
      {"relative/x", false},
      {"/home/u/p", true},
      {"/a/../b//", true},
      {"/a\tb", false},
      {"/a\nb", false},
      {"/a\xe2\x80\x8d"
       "b",
       false},  // zero-width joiner
      {std::string("/a\0b", 4), false},
      {"/caf\xc3\xa9", true},
      {"C:/Users/u/p", true},
      {"c:\\p", true},
      {"C:p", false},
      {"\\p", false},
  };
  for (const auto& [text, ok] : cases) {
    EXPECT_EQ(KimiSessionFolder::absolute(text).has_value(), ok) << text.value_or("<none>");
  }
}

class KimiSessionFolderFiles : public ::testing::Test {
 protected:
  std::string journal() const { return folder / "sessions/b/s1/agents/main/wire.jsonl"; }
  void writeState(const std::string& bytes) {
    std::filesystem::create_directories(folder / "sessions/b/s1");
    std::ofstream(folder / "sessions/b/s1/state.json", std::ios::binary | std::ios::trunc) << bytes;
  }
  base::testing::ScratchFolder folder;
  KimiSessionFolder sessions;
};

TEST_F(KimiSessionFolderFiles, ReadsTheProjectFromStateJSON) {
  EXPECT_EQ(KimiSessionFolder::metadataPath(journal()), folder / "sessions/b/s1/state.json");
  struct Case {
    std::string json;
    std::optional<std::string> path;
  };
  // The last case is valid JSON but 65538 bytes long, two more than the read allowance.
  const Case cases[] = {
      {R"({"cwd":"/p/cwd","workDir":"/p/work"})", "/p/cwd"},
      {R"({"workDir":"/p/work"})", "/p/work"},
      {R"({"cwd":"rel","workDir":"/p/work"})", std::nullopt},
      {R"({"cwd":5,"workDir":"/p/work"})", std::nullopt},
      {R"([1])", std::nullopt},
      {"", std::nullopt},
      {"{" + std::string(65536, ' ') + "}", std::nullopt},
  };
  for (const auto& c : cases) {
    writeState(c.json);
    // A new object for each case starts with an empty cache, so no answer comes from the previous
    // file.
    KimiSessionFolder fresh;
    std::uint64_t budget = 1 << 20;
    EXPECT_EQ(fresh.folder(journal(), budget), c.path) << c.json.substr(0, 40);
  }
}

TEST_F(KimiSessionFolderFiles, EachReadCostsTheFullAllowance) {
  writeState(R"({"cwd":"/p"})");
  // One byte short of the allowance: no read is tried and the budget stays whole.
  std::uint64_t budget = 65535;
  EXPECT_EQ(sessions.folder(journal(), budget), std::nullopt);
  EXPECT_EQ(budget, 65535u);
  budget = 65536;
  EXPECT_EQ(sessions.folder(journal(), budget), "/p");
  EXPECT_EQ(budget, 0u);
  // Unchanged: from the cache, free.
  EXPECT_EQ(sessions.folder(journal(), budget), "/p");

  // A deleted file must not keep its cached path, and the failed attempt is still charged: 200000
  // falls to 134464.
  std::filesystem::remove(folder / "sessions/b/s1/state.json");
  budget = 200000;
  EXPECT_EQ(sessions.folder(journal(), budget), std::nullopt);
  EXPECT_EQ(budget, 200000u - 65536u);
}

}  // namespace
}  // namespace oskel::engine
