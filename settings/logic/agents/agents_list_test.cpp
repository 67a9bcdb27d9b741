/*
 * Checks the texts and the order of the agents list against the real brand table, and the drawings
 * looked up by client word. The fixture fixes the language, since expected strings are compared in
 * full. Adding, renaming or reordering brands can therefore change what these tests must expect.
 */
#include "settings/logic/agents/agents_list.h"

#include <gtest/gtest.h>

#include "common/agents/agent_brands.h"
#include "common/text/l10n.h"
#include "settings/logic/agents/agent_marks.h"

namespace oskel::settings {
namespace {

using common::AgentSeen;
using common::AgentsSnapshot;

class AgentsListTest : public ::testing::Test {
 protected:
  // The current language is shared by the whole process. It is set before each test and put back
  // after it, because one test switches to Chinese and would otherwise leave that to the next.
  void SetUp() override { common::L10n::SetCurrent(common::Language::English); }
  void TearDown() override { common::L10n::SetCurrent(common::Language::English); }

  // Every product of the table but the ones named.
  static AgentsSnapshot allBut(std::initializer_list<std::string_view> unseen) {
    // Goes through the brand table in its own order, with nobody working, so `Footer` finds just
    // the named brands missing.
    AgentsSnapshot snapshot;
    for (const auto& brand : common::AgentBrands::All())
      if (std::find(unseen.begin(), unseen.end(), brand.Id) == unseen.end())
        snapshot.Agents.push_back({std::string(brand.Id), 0, 0});
    return snapshot;
  }
};

TEST_F(AgentsListTest, RowsRunningFirstThenBrandOrderThenClient) {
  // Given out of order on purpose. "Claude" with a capital is no known brand, so it comes after
  // "zulu" among the running ones although it sorts before it as text; "mystery" stands before
  // "aardvark" to show that unknown products are ordered by client word.
  AgentsSnapshot snapshot{{{"codex", 0, 5},
                           {"zulu", 2, 5},
                           {"mystery", 0, 5},
                           {"Claude", 1, 5},
                           {"claude", 1, 5},
                           {"aardvark", 0, 5}},
                          false};
  using Row = AgentsList::Row;
  EXPECT_EQ(AgentsList::Rows(snapshot), (std::vector<Row>{
                                            {"claude", "Claude Code", "Running", true},
                                            {"zulu", "Zulu", "2 running", true},
                                            {"Claude", "Claude", "Running", true},
                                            {"codex", "Codex", "Found", false},
                                            {"aardvark", "aardvark", "Found", false},
                                            {"mystery", "mystery", "Found", false},
                                        }));
  EXPECT_TRUE(AgentsList::Rows({}).empty());
}

TEST_F(AgentsListTest, LeadAndFooter) {
  struct Case {
    AgentsSnapshot snapshot;
    std::optional<AgentsList::LeadLine> lead;
    std::optional<std::string> footer;
  };
  // Used by two cases: an unavailable engine gives this lead line whether the list is empty or
  // nearly full.
  const std::string cantLook =
      "This copy of Oskel can't look for agents right now. Quit Oskel and open it again; if that "
      "doesn't help, reinstall Oskel.";
  AgentsSnapshot unavailable = allBut({"lobsterai"});
  unavailable.EngineUnavailable = true;
  // The footers cover each branch: none, one, two, three and four or more unseen brands. The 42
  // hangs on the size of the table: three named and 42 counted make 45 unseen, and with the two
  // seen that is 47 brands. A new brand raises the number.
  const Case cases[] = {
      {{}, AgentsList::LeadLine{"None found yet", "Oskel will notice them when they run."}, {}},
      {{{}, true}, AgentsList::LeadLine{cantLook, std::nullopt}, {}},
      {{{{"claude", 1, 0}, {"codex", 0, 0}}, false},
       {},
       "Oskel also knows Devin, OpenCode, Gemini CLI and 42 more. They appear when they start."},
      // An unknown product changes nothing of the footer.
      {{{{"claude", 1, 0}, {"codex", 0, 0}, {"mystery", 3, 0}}, false},
       {},
       "Oskel also knows Devin, OpenCode, Gemini CLI and 42 more. They appear when they start."},
      {unavailable, AgentsList::LeadLine{cantLook, std::nullopt},
       "Oskel also knows LobsterAI. It appears when it starts."},
      {allBut({"amp", "zulu"}), {}, "Oskel also knows Amp and Zulu. They appear when they start."},
      {allBut({"amp", "warp", "zulu"}),
       {},
       "Oskel also knows Amp, Zulu and Warp. They appear when they start."},
      {allBut({"amp", "warp", "zulu", "pi"}),
       {},
       "Oskel also knows Amp, Pi, Zulu and 1 more. They appear when they start."},
      {allBut({}), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgentsList::Lead(c.snapshot), c.lead);
    EXPECT_EQ(AgentsList::Footer(c.snapshot), c.footer);
  }

  // The same snapshot as the third case, so only the language differs; the names stay as they are
  // while the separator and the sentence change.
  common::L10n::SetCurrent(common::Language::SimplifiedChinese);
  EXPECT_EQ(AgentsList::Footer({{{"claude", 1, 0}, {"codex", 0, 0}}, false}),
            "Oskel 还认识 Devin、OpenCode、Gemini CLI以及另外 42 个。它们启动时就会出现。");
  EXPECT_EQ(AgentsList::Rows({{{"claude", 3, 0}}, false}).front().Status, "3 个运行中");
}

TEST_F(AgentsListTest, MarksByExactClientWord) {
  EXPECT_EQ(AgentMarks::For("codex"), AgentMarks::ByKey("openai"));
  EXPECT_EQ(AgentMarks::For("claude"), AgentMarks::ByKey("claude"));
  EXPECT_EQ(AgentMarks::For("gemini"), AgentMarks::ByKey("gemini"));
  EXPECT_FALSE(AgentMarks::For("Codex"));
  // A drawing's key is not accepted as a client word, even though `ByKey` knows it.
  EXPECT_FALSE(AgentMarks::For("openai"));
  EXPECT_FALSE(AgentMarks::For("qwen"));
  auto opencode = AgentMarks::For("opencode");
  ASSERT_TRUE(opencode);
  EXPECT_EQ(*opencode,
            (AgentMarks::Mark{96, 96, 320, 320, "M384 416H128V96H384V416ZM320 160H192V352H320V160Z",
                              "M320 224V352H192V224H320Z"}));
  // Checks only the outer form of these paths, a start with a move and an end with a close, so a
  // drawing can be redone without changing the test.
  for (const char* key : {"claude", "openai", "gemini"}) {
    auto mark = AgentMarks::ByKey(key);
    ASSERT_TRUE(mark) << key;
    EXPECT_EQ(mark->Width, 24);
    EXPECT_EQ(mark->Path.front(), 'M') << key;
    EXPECT_EQ(mark->Path.back(), 'Z') << key;
  }
}

}  // namespace
}  // namespace oskel::settings
