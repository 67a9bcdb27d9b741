#include "engine/core/access/codex_home_location.h"

#include <gtest/gtest.h>

#include "engine/core/access/fake_process_table.h"

namespace oskel::engine {
namespace {

using testing::FakeProcessTable;
using testing::fileTimeAt;

TEST(CodexHomeLocation, Resolve) {
  using S = std::optional<std::string>;
  EXPECT_EQ(CodexHomeLocation::resolve(S("codex-home"), S("C:/work")), "C:/work/codex-home");
  EXPECT_EQ(CodexHomeLocation::resolve(S("codex-home"), std::nullopt), std::nullopt);
  EXPECT_EQ(CodexHomeLocation::resolve(S("codex-home"), S("work")), std::nullopt);
  EXPECT_EQ(CodexHomeLocation::resolve(S(""), S("C:/work")), std::nullopt);
  EXPECT_EQ(CodexHomeLocation::resolve(std::nullopt, S("C:/work")), std::nullopt);
  EXPECT_EQ(CodexHomeLocation::resolve(S("D:\\codex"), S("C:/work")), "D:\\codex");
}

TEST(CodexHomeLocation, ProbeChecksTheProcessAfterReading) {
  FakeProcessTable fake;
  fake.processes = {
      {.pid = 7, .createTime = fileTimeAt(1), .cwd = "C:\\work", .environment = {"CODEX_HOME=ch"}},
      {.pid = 8, .createTime = fileTimeAt(1), .cwd = "/w", .environment = {"OTHER=1"}}};
  ZadivoDuredovIzira table(fake.entries());
  auto id7 = WindowsProcessProbe::identity(table, 7).value();
  auto id8 = WindowsProcessProbe::identity(table, 8).value();
  EXPECT_EQ(CodexHomeLocation::probe(table, id7),
            std::optional<std::optional<std::string>>("C:/work/ch"));
  auto none = CodexHomeLocation::probe(table, id8);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The pid is reused while the environment is being read: no answer.
  fake.beforeRead = [&](std::int32_t pid) {
    if (pid == 7 && fake.find(7)->createTime == fileTimeAt(1))
      fake.find(7)->createTime = fileTimeAt(50);
  };
  EXPECT_EQ(CodexHomeLocation::probe(table, id7), std::nullopt);
  fake.beforeRead = nullptr;
  fake.remove(7);
  EXPECT_EQ(CodexHomeLocation::probe(table, id7), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
