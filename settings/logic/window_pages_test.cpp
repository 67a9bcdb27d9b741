/*
 * Checks the page words through two tables, one for Resolve and one for the exact-match functions,
 * including Signal from the shared lists. Headings depend on the process-wide current language, so
 * the test sets it before comparing any text.
 */
#include "settings/logic/window_pages.h"

#include <gtest/gtest.h>

#include "common/text/l10n.h"

namespace oskel::settings {
namespace {

TEST(WindowPages, ResolveBackHeaderAndSignalOfEveryWord) {
  common::L10n::SetCurrent(common::Language::English);
  struct Case {
    std::optional<std::string> requested;
    std::optional<std::string> lastPane;
    std::string page;
  };
  // Spaces and capitals in the request don't matter. The last pane counts only for "settings":
  // "general" with "appearance" remembered still gives "general", and no request at all gives
  // "today" even with a pane remembered.
  const Case resolves[] = {
      {" settings ", "general", "general"},     {"settings", "today", "appearance"},
      {"settings", std::nullopt, "appearance"}, {"SETTINGS", "appearance", "appearance"},
      {"home", std::nullopt, "today"},          {"RECRUIT", std::nullopt, "recruit"},
      {"general", "appearance", "general"},     {"today", std::nullopt, "today"},
      {"shop", std::nullopt, "today"},          {std::nullopt, "general", "today"},
  };
  for (const auto& c : resolves)
    EXPECT_EQ(WindowPages::Resolve(c.requested, c.lastPane), c.page) << c.requested.value_or("-");

  struct Page {
    std::string word;
    bool isPage;
    std::optional<std::string> back, header;
    std::string signal;
  };
  // "home" and "settings" have a signal without being pages. "Today" with a capital fails IsPage,
  // and Back sends it to "today" like any word other than "today" itself.
  const Page pages[] = {
      {"today", true, std::nullopt, std::nullopt, "today"},
      {"home", false, "today", std::nullopt, "today"},
      {"recruit", true, "today", "Recruit", "settings"},
      {"appearance", true, "today", "Settings", "settings"},
      {"general", true, "today", "Settings", "settings"},
      {"settings", false, "today", std::nullopt, "settings"},
      {"Today", false, "today", std::nullopt, "settings"},
  };
  for (const auto& p : pages) {
    EXPECT_EQ(WindowPages::IsPage(p.word), p.isPage) << p.word;
    EXPECT_EQ(WindowPages::Back(p.word), p.back) << p.word;
    EXPECT_EQ(WindowPages::Header(p.word), p.header) << p.word;
    EXPECT_EQ(WindowPages::Signal(p.word), p.signal) << p.word;
  }
  EXPECT_FALSE(WindowPages::IsPage(std::nullopt));
  common::L10n::SetCurrent(common::Language::SimplifiedChinese);
  EXPECT_EQ(WindowPages::Header("general"), "设置");
  EXPECT_EQ(WindowPages::Header("recruit"), "招募");
  // Put back to English so that later tests in the same process don't see Chinese headings.
  common::L10n::SetCurrent(common::Language::English);
}

}  // namespace
}  // namespace oskel::settings
