/*
 * Checks the notices of a failed save by running SaveFailed over a table of causes and languages,
 * then once with an error that is no refusal. The language is global to the process, so the test
 * sets it for each case and puts the earlier one back at the end.
 */
#include "settings/logic/state_notices.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/text/l10n.h"

namespace oskel::settings {
namespace {
using common::Language;
using common::OskelSettings;

// A refused save is told in the window's language with what makes the file
// too large (its largest member, a setting or not) and the ways out; a save
// that failed otherwise is told as a folder that cannot be written.
TEST(StateNotices, ARefusedSaveSaysItsCauseAndTheWayOutInEitherLanguage) {
  // Both causes have to exceed the 1,048,576 byte limit to get the detailed text; the second does
  // so by only 324 bytes. The last field tells a setting from a member Oskel does not use, and so
  // picks the wording.
  const OskelSettings::Refusal unknown{1601495, "extra", 1400013, false};
  const OskelSettings::Refusal setting{1048900, "monitor", 1048513, true};
  struct Case {
    Language language;
    std::optional<OskelSettings::Refusal> cause;
    // Passages looked for anywhere in the text, so a case need not spell out the whole notice.
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {Language::English,
       unknown,
       {"Settings cannot be saved: written out, /s/settings.json would be 1,601,495 bytes, more "
        "than the 1,048,576 bytes Oskel reads back, so the file is kept as it is.",
        "Its largest part is \u201cextra\u201d (1,400,013 bytes), which Oskel does not use: take "
        "it "
        "out of the file, or move the file elsewhere to start afresh.",
        "Until then, your changes show but are not saved."}},
      {Language::SimplifiedChinese,
       unknown,
       {"写出后 /s/settings.json 会有 1,601,495 字节，超过 Oskel 能读回的 1,048,576 字节",
        "其中最大的部分是 Oskel 不使用的\u201cextra\u201d（1,400,013 字节）：把它从文件中删除，"
        "或把该文件移到别处以重新开始。"}},
      {Language::English,
       setting,
       {"Its largest part is the setting \u201cmonitor\u201d (1,048,513 bytes): take it out of the "
        "file (it then has its default), or move the file elsewhere to start afresh."}},
      {Language::SimplifiedChinese, setting, {"其中最大的部分是设置\u201cmonitor\u201d"}},
      {Language::English,
       std::nullopt,
       {"Settings cannot be saved: written out, /s/settings.json would be larger than Oskel reads "
        "back, so the file is kept as it is. Move it elsewhere to start afresh."}},
  };
  const Language before = common::L10n::Current();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause ? c.cause->Largest : "no cause");
    common::L10n::SetCurrent(c.language);
    const StateNotice notice = StateNotices::SaveFailed(
        "/s", OskelSettings::SaveError{"settings.json is not written", true, c.cause});
    // Key and log line are the same in both languages; only Text is translated. A failed EXPECT
    // does not leave the function, so the language is still restored below.
    EXPECT_EQ(notice.Key, "save-refused");
    EXPECT_EQ(notice.Line, "settings are not saved: settings.json is not written");
    for (const auto& part : c.said)
      EXPECT_NE(notice.Text.find(part), std::string::npos) << notice.Text;
  }
  common::L10n::SetCurrent(Language::English);
  // With only a message given, the error is not marked as refused and goes the way of a folder
  // that cannot be written.
  EXPECT_EQ(StateNotices::SaveFailed("/s", {"disk full"}).Key, "cannot-save");
  common::L10n::SetCurrent(before);
}

}  // namespace
}  // namespace oskel::settings
