/*
 * Exercises the shop channel both through real files in scratch folders and by handing text
 * straight to its parsers. Most tests pass the fixed `kNow` in as the clock, so ages and file
 * names come out the same on each run. The file tests write with one side's method and read with
 * the other's, comparing exact bytes where the format matters. The parser tests run tables of
 * cases in which a row holds the input and the expected verdict.
 */
#include "shop/channel/shop_channel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/scratch_folder.h"

namespace oskel::shop {
namespace {
using base::testing::Slurp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = ShopChannel::Clock;

// 2026-12-27T12:00:00Z
const Clock::time_point kNow = Clock::time_point(std::chrono::milliseconds(1798372800000));

// Repeats the conversion the channel keeps to itself, so expected times can be worked out here.
std::int64_t ms(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Two packs chosen as opposites: the first leaves every optional member empty, the second fills
// them all. Together they show which members are written and which are left out.
ShopSnapshot sample() {
  ShopSnapshot s;
  s.Serial = 7;
  s.IslandPid = 4242;
  s.IslandStarted = 639000000000000000;
  s.CanHire = true;
  // None is set on purpose, to show that it is written as null.
  s.Worn = std::nullopt;
  // USD before CNY is not alphabetical, so a writer that sorted its keys would fail the
  // comparison.
  s.Price = {{"USD", "$4.99"}, {"CNY", "¥35"}};
  // Filled by position, so a member added to or moved within `ShopPack` must be followed here.
  ShopPack gradient{"gradient",
                    PackTier::Included,
                    "Gradient",
                    "The first crew",
                    false,
                    4,
                    PackPhase::Wearing,
                    true,
                    false,
                    PackArt::Full,
                    std::nullopt,
                    std::nullopt,
                    false};
  // The angle brackets in the name and the empty description test the escaping and that empty text
  // is still written.
  ShopPack soft{"soft",
                PackTier::Paid,
                "Soft <Crew>",
                "",
                true,
                6,
                PackPhase::MovingIn,
                true,
                true,
                PackArt::Preview,
                std::string("/home/u/.local/share/Oskel/Packs/soft/3"),
                1798372830000,
                true};
  s.Packs = {gradient, soft};
  return s;
}

TEST(ShopChannel, TheStateFileIsWrittenToTheLetterAndReadsBack) {
  base::testing::ScratchFolder dir;
  // `WriteState` parses its own output before storing it, so success here already means the state
  // is readable.
  ASSERT_TRUE(ShopChannel::WriteState(dir.path(), sample()).ok());
  const std::string golden =
      "{\n"
      "  \"v\": 1,\n"
      "  \"serial\": 7,\n"
      "  \"island\": {\n"
      "    \"pid\": 4242,\n"
      "    \"started\": 639000000000000000\n"
      "  },\n"
      "  \"canHire\": true,\n"
      "  \"worn\": null,\n"
      "  \"price\": {\n"
      "    \"USD\": \"$4.99\",\n"
      "    \"CNY\": \"\\u00a535\"\n"
      "  },\n"
      "  \"packs\": [\n"
      "    {\n"
      "      \"id\": \"gradient\",\n"
      "      \"tier\": \"included\",\n"
      "      \"name\": \"Gradient\",\n"
      "      \"description\": \"The first crew\",\n"
      "      \"isNew\": false,\n"
      "      \"characters\": 4,\n"
      "      \"phase\": \"wearing\",\n"
      "      \"owned\": true,\n"
      "      \"canRetry\": false,\n"
      "      \"art\": \"full\"\n"
      "    },\n"
      "    {\n"
      "      \"id\": \"soft\",\n"
      "      \"tier\": \"paid\",\n"
      "      \"name\": \"Soft \\u003cCrew\\u003e\",\n"
      "      \"description\": \"\",\n"
      "      \"isNew\": true,\n"
      "      \"characters\": 6,\n"
      "      \"phase\": \"movingIn\",\n"
      "      \"owned\": true,\n"
      "      \"canRetry\": true,\n"
      "      \"art\": \"preview\",\n"
      "      \"folder\": \"/home/u/.local/share/Oskel/Packs/soft/3\",\n"
      "      \"welcomeUntil\": 1798372830000,\n"
      "      \"back\": true\n"
      "    }\n"
      "  ]\n"
      "}";
  // Compares bytes, not parsed values, so a change of layout alone fails the test.
  EXPECT_EQ(Slurp(ShopChannel::StateFile(dir.path())), golden);
#ifndef _WIN32
  // (On Windows the profile's inherited access list keeps other users out.)
  EXPECT_EQ(fs::status(dir / "Shop").permissions() & fs::perms::all, fs::perms::owner_all);
#endif

  auto read = ShopChannel::ReadState(dir.path());
  ASSERT_TRUE(read);
  ShopSnapshot expected = sample();
  expected.Worn = "gradient";  // none in the file reads as the default pack
  EXPECT_EQ(*read, expected);
  // The first pack has no folder and so must not appear.
  EXPECT_EQ(read->Overlay(),
            (std::map<std::string, std::string>{{"soft", *expected.Packs[1].Folder}}));
  // The escapes of the file must be gone again after reading.
  EXPECT_EQ(read->Catalogue().Packs[1].Name, "Soft <Crew>");
  EXPECT_EQ(read->Catalogue().Prices.at("CNY"), "¥35");
}

// Runs to `Wearing`, the last enumerator, so a phase added after it is not covered until this
// bound moves.
TEST(ShopChannel, PhaseWordsGoBothWays) {
  for (int i = 0; i <= static_cast<int>(PackPhase::Wearing); ++i) {
    auto phase = static_cast<PackPhase>(i);
    // Fails if two phases share a word or a word stands at the wrong index.
    EXPECT_EQ(ShopChannel::PhaseOf(ShopChannel::Name(phase)), phase);
  }
  EXPECT_EQ(ShopChannel::Name(PackPhase::WaitingForInternet), "waitingForInternet");
  // The word in the file is "owned"; the enumerator's spelling must not be accepted.
  EXPECT_FALSE(ShopChannel::PhaseOf("Owned"));
}

// A state file with one pack element replaced or extra root members.
std::string state(const std::string& pack, const std::string& root = R"("v": 1, "serial": 3)") {
  // The island part is always valid, so a failing case is due to the pack or root text passed in.
  // Leaving "serial" out of `root` tests its absence.
  return "{" + root + R"(, "island": {"pid": 10, "started": 20}, "packs": [)" + pack + "]}";
}

// Separates what makes the whole file unreadable from what merely drops one pack.
TEST(ShopChannel, StateFileReadingRules) {
  struct Case {
    std::string text;
    bool readable;
    // Counts the packs that survive, and is compared only for readable rows.
    std::size_t packs;
  };
  const std::string good = R"({"id": "mint", "phase": "owned"})";
  // The rows on single packs hinge on the order of checks: the pack "Bad" with the text "4" as its
  // count is skipped for its id before the count is looked at, so the file stays readable, whereas
  // the same count in the valid "mint" refuses it. A version of 1.0 is refused although it equals
  // 1 as a number.
  const Case cases[] = {
      {state(good), true, 1},
      {state(good, R"("v": 2, "serial": 3)"), false, 0},
      {state(good, R"("v": 1.0, "serial": 3)"), false, 0},
      {state(good, R"("v": 1)"), false, 0},  // no serial
      {R"({"v": 1, "serial": 3, "packs": []})", false, 0},
      {R"({"v": 1, "serial": 3, "island": {"pid": 10}, "packs": []})", false, 0},
      {R"({"v": 1, "serial": 3, "island": {"pid": 10, "started": 2}, "packs": {}})", false, 0},
      {state(good + R"(, {"id": "gone", "phase": "packing"})"), true, 1},
      {state(good + R"(, {"id": "Gradient", "phase": "owned"})"), true, 1},
      {state(good + R"(, {"id": "x", "phase": 3})"), true, 1},
      {state(good + R"(, {"phase": "owned"})"), false, 0},
      {state(R"({"id": "mint", "phase": "owned", "characters": "4"})"), false, 0},
      {state(R"({"id": "mint", "phase": "owned", "characters": null})"), false, 0},
      {state(R"({"id": "mint", "phase": "owned", "welcomeUntil": null})"), false, 0},
      {state(R"({"id": null, "phase": "owned"})"), true, 0},
      {state(good + R"(, {"id": "Bad", "phase": "owned", "characters": "4"})"), true, 1},
      {state(good) + ",", false, 0},
      {"\xEF\xBB\xBF" + state(good), true, 1},
  };
  for (const auto& c : cases) {
    // The input is passed along as the failure message, since the rows have no names.
    auto s = ShopChannel::ParseState(c.text);
    EXPECT_EQ(s.has_value(), c.readable) << c.text;
    if (s) {
      EXPECT_EQ(s->Packs.size(), c.packs) << c.text;
    }
  }

  // A single state full of values that are wrong but tolerated. "Included" and "Full" have the
  // wrong case, 1.5 is not whole, 1 is not `true`, 1e300 is no instant and 5 is no name, and each
  // one falls back to its default.
  auto s = ShopChannel::ParseState(state(
      R"({"id": "mint", "phase": "forSale", "tier": "Included", "characters": 1.5, "art": "Full",)"
      R"( "owned": 1, "welcomeUntil": 1e300, "name": 5})",
      R"("v": 1, "serial": 3, "canHire": "true", "price": {"USD": "$0", "EUR": 2, "USD": "$1"})"));
  ASSERT_TRUE(s);
  // No "worn" member at all reads the same as null.
  EXPECT_EQ(s->Worn, "gradient");
  EXPECT_FALSE(s->CanHire);
  // EUR is a number and is skipped; the second USD replaces the text of the first.
  EXPECT_EQ(s->Price, (std::vector<std::pair<std::string, std::string>>{{"USD", "$1"}}));
  const ShopPack& p = s->Packs[0];
  // The name is "mint" because the id stands in for a name that is not text.
  EXPECT_EQ(p, (ShopPack{"mint", PackTier::Paid, "mint", "", false, 0, PackPhase::ForSale, false,
                         false, PackArt::None, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(s->Price.size(), 1u);
  // Compares addresses: the lookup must return the element itself, not a copy.
  EXPECT_EQ((*s)["mint"], &s->Packs[0]);
  EXPECT_EQ((*s)["Mint"], nullptr);
}

TEST(ShopChannel, AHostileStateFileGivesNothingAndOneLogLine) {
  base::testing::ScratchFolder dir;
  fs::create_directories(dir / "Shop");
  // Ten times the limit named in the log line, so the file is refused for its size.
  const std::string big(10 * 1024 * 1024, ' ');
  const std::pair<std::string, std::string> cases[] = {
      {state(R"({"id": "mint", "phase": "owned"})").substr(0, 60), "not a shop state, 60 bytes"},
      {"[1, 2, 3]", "not a shop state, 9 bytes"},
      {"{\"v\": 1, \"pad\": \"" + big + "\"}", "larger than 1 MiB"},
  };
  // The first case is valid JSON cut off after 60 bytes, the second is valid JSON of the wrong
  // kind. Each round overwrites the same file.
  for (const auto& [text, why] : cases) {
    dir.write("Shop/state.json", text);
    std::vector<std::string> lines;
    EXPECT_FALSE(
        ShopChannel::ReadState(dir.path(), [&](const std::string& l) { lines.push_back(l); }));
    // Comparing the whole list also proves that no second line was logged.
    EXPECT_EQ(lines, std::vector<std::string>{"shop: the state file was not read (" + why + ")"});
  }
  // The file has to go first, since the last round left one behind.
  fs::remove(dir / "Shop/state.json");
  std::vector<std::string> lines;
  EXPECT_FALSE(
      ShopChannel::ReadState(dir.path(), [&](const std::string& l) { lines.push_back(l); }));
  EXPECT_TRUE(lines.empty()) << "a missing file is the ordinary case before the island ran";
}

// Goes straight to `ParseCommand`, so no files or deletions are involved.
TEST(ShopChannel, CommandsAreJudgedAsTheIslandTakesThem) {
  // Gives a time relative to `kNow` as text, ready to be put into the JSON; a negative offset lies
  // in the past.
  const auto at = [](std::int64_t offsetMs) { return std::to_string(ms(kNow) + offsetMs); };
  struct Case {
    std::string text;
    std::optional<std::string> dropped;  // reason; "" dropped silently; none: taken
  };
  // The times sit close to the limits: 121000 ms is one second past the life of a command, and
  // 253402300800000 is one millisecond past the latest time allowed. 5000 ms in the future is
  // accepted. Comments and trailing commas are not tolerated as JSON.
  const Case cases[] = {
      {R"({"id": "a", "verb": "refresh", "issued": )" + at(-1000) + "}", std::nullopt},
      {R"({"id": "a", "verb": "hire", "pack": "mint", "issued": )" + at(5000) + "}", std::nullopt},
      {"[]", "not a JSON object"},
      {"{\"id\": \"a\", // note\n \"verb\": \"refresh\"}", "not JSON"},
      {R"({"id": "a", "verb": "refresh",})", "not JSON"},
      {R"({"id": "a", "verb": "Hire", "pack": "mint", "issued": )" + at(0) + "}",
       "no id or no known verb"},
      {R"({"id": 1, "verb": "refresh", "issued": )" + at(0) + "}", "no id or no known verb"},
      {R"({"id": "a", "verb": "refresh"})", ""},  // issued 1970: stale
      {R"({"id": "a", "verb": "refresh", "issued": )" + at(-121000) + "}", ""},
      {R"({"id": "a", "verb": "refresh", "issued": 253402300800000})", "its time is not a time"},
      {R"({"id": "a", "verb": "retry", "pack": 5, "issued": )" + at(0) + "}",
       "retry without a pack"},
      {R"({"id": "a", "verb": "bringBack", "pack": "Gradient", "issued": )" + at(0) + "}",
       "bringBack with an invalid pack id"},
      {R"({"id": "a", "verb": "hire", "pack": "../x", "issued": )" + at(0) + "}",
       "hire with an invalid pack id"},
  };
  for (const auto& c : cases) {
    auto got = ShopChannel::ParseCommand(c.text, kNow);
    if (!c.dropped) {
      // `error()` is asked for only when there is one, as the message is built even if the check
      // passes.
      EXPECT_TRUE(got.ok()) << c.text << ": " << (got.ok() ? "" : got.error());
    } else {
      // Stops here on an accepted command, because the next line needs an error to read.
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), *c.dropped) << c.text;
    }
  }
}

TEST(ShopChannel, SentCommandsAreTakenOnceInNameOrderAndDeleted) {
  base::testing::ScratchFolder dir;
  // A missing folder must give an empty list rather than a failure, as nothing has been sent yet.
  EXPECT_TRUE(ShopChannel::Take(dir.path(), kNow).empty()) << "no folder, no commands";

  // Sent at the same instant as the refresh below, so just the random id tells the two file names
  // apart.
  auto hire = ShopChannel::Send(dir.path(), "hire", std::string("mint"), kNow);
  auto refresh = ShopChannel::Send(dir.path(), "refresh", std::nullopt, kNow);
  // Sent last but issued 1 ms earlier, so it must come first when taken: order follows the name,
  // not the moment of writing.
  auto older = ShopChannel::Send(dir.path(), "retry", std::string("soft"), kNow - 1ms);
  ASSERT_TRUE(hire && refresh && older);
  EXPECT_EQ(hire->Id.size(), 32u);
  EXPECT_NE(hire->Id, refresh->Id);
  EXPECT_EQ(hire->Issued, ms(kNow));
  const std::string commands = ShopChannel::CommandsFolder(dir.path());
#ifndef _WIN32
  EXPECT_EQ(fs::status(commands).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  auto names = base::testing::NamesIn(commands);
  // Guards the indexing below, which would read past the end if a file were missing.
  ASSERT_EQ(names.size(), 3u);
  // 2026-12-27T12:00:00Z in 100 ns ticks since 0001-01-01.
  EXPECT_EQ(names[1].substr(0, 20), "0639339696000000000-");
  // 1 ms is 10000 ticks, so this name begins with 0639339695999990000 and sorts before the other
  // two.
  EXPECT_EQ(names[0], ShopChannel::CommandFileName(kNow - 1ms, older->Id));
  EXPECT_EQ(Slurp(commands + "/" + ShopChannel::CommandFileName(kNow, hire->Id)),
            "{\n  \"id\": \"" + hire->Id +
                "\",\n  \"verb\": \"hire\",\n  \"pack\": \"mint\",\n  \"issued\": " +
                std::to_string(ms(kNow)) + "\n}");
  // The verb has the wrong case. The counts checked further down also show that nothing was
  // written for it.
  EXPECT_THROW((void)ShopChannel::Send(dir.path(), "Hire", std::string("mint"), kNow),
               std::invalid_argument);

  // A file the island must drop, sorted between them, is reported once.
  dir.write("Shop/Commands/0639339696000000000-0.json", "[]");
  std::vector<std::string> lines;
  auto taken =
      ShopChannel::Take(dir.path(), kNow, [&](const std::string& l) { lines.push_back(l); });
  // The older command comes first, and the two of the same tick follow in the order of their
  // random ids, which is known only at run time. Hence the sort starts at the second element.
  std::vector<std::string> expectedIds{older->Id};
  for (const auto& id : {hire->Id, refresh->Id}) expectedIds.push_back(id);
  std::sort(expectedIds.begin() + 1, expectedIds.end());
  ASSERT_EQ(taken.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(taken[i].Id, expectedIds[i]);
  // One line for the one bad file, and none for the commands that were taken.
  EXPECT_EQ(lines,
            std::vector<std::string>{"shop: a command file was dropped (not a JSON object)"});
  // The dropped file must be gone too, or it would be reported again at every take.
  EXPECT_TRUE(base::testing::NamesIn(commands).empty());
  EXPECT_TRUE(ShopChannel::Take(dir.path(), kNow).empty()) << "taken once";
}

TEST(ShopChannel, WindowRequestsAreConsumedOnceAndOnlyWhileFresh) {
  base::testing::ScratchFolder dir;
  struct Case {
    std::string pane;
    std::optional<std::string> pack;
    // How long before `kNow` the request was issued; a negative age means it was issued after.
    std::chrono::milliseconds age;
    std::optional<WindowRequest> expected;
  };
  // 59 s and 61 s lie on either side of the 60 s a request lives. "today" is no known pane and
  // refuses the request, while the bad ids "So.ft" and 33 letters cost it just the pack.
  const Case cases[] = {
      {"recruit", "soft", 59s, WindowRequest{"recruit", "soft", ms(kNow - 59s)}},
      {"recruit", "soft", 61s, std::nullopt},
      {"general", std::nullopt, -5s, WindowRequest{"general", std::nullopt, ms(kNow + 5s)}},
      {"today", std::nullopt, 0s, std::nullopt},
      {"appearance", "So.ft", 0s, WindowRequest{"appearance", std::nullopt, ms(kNow)}},
      {"appearance", std::string(33, 'a'), 0s, WindowRequest{"appearance", std::nullopt, ms(kNow)}},
  };
  for (const auto& c : cases) {
    // The time is given explicitly and is not 0, so it is written unchanged and the clock plays no
    // part.
    ASSERT_TRUE(ShopChannel::WriteRequest(dir.path(), {c.pane, c.pack, ms(kNow - c.age)}).ok());
    EXPECT_EQ(ShopChannel::TakeRequest(dir.path(), kNow), c.expected) << c.pane;
    // Holds for the refused rows as well: a stale or unknown request must not stay behind.
    EXPECT_FALSE(fs::exists(ShopChannel::WindowFile(dir.path())));
  }
  // Issued 0 is written as the time of writing.
  ASSERT_TRUE(ShopChannel::WriteRequest(dir.path(), {"recruit", std::nullopt, 0}, kNow).ok());
  // With no pack there is no "pack" member, not a null one.
  EXPECT_EQ(Slurp(ShopChannel::WindowFile(dir.path())),
            "{\n  \"pane\": \"recruit\",\n  \"issued\": " + std::to_string(ms(kNow)) + "\n}");
  // Two minutes is too late, yet the attempt uses the request up. The next line asks again at a
  // time when it would have been fresh and must still get nothing.
  EXPECT_FALSE(ShopChannel::TakeRequest(dir.path(), kNow + 2min));
  EXPECT_FALSE(ShopChannel::TakeRequest(dir.path(), kNow)) << "consumed";
}

}  // namespace
}  // namespace oskel::shop
