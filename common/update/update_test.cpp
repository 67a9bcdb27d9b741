#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "common/state/small_file_test_support.h"
#include "common/update/update_plan.h"
#include "common/update/update_state.h"

namespace oskel::common {
namespace {

constexpr const char* kUpdateCopyId = "{0F8A54B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B}";
const std::string kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";  // 32 bytes

TEST(DirectUpdatePlans, WhoGetsAnUpdaterAndWhy) {
  DirectCopy product{kUpdateCopyId, DirectIdentity::Product, "/opt/oskel"};
  DirectCopy test{kUpdateCopyId, DirectIdentity::Test, "/opt/oskel"};
  std::string note;
  auto plan = DirectUpdatePlans::For(InstallKind::Direct, product, true, "# key\n\n" + kKey + "\n",
                                     false, std::nullopt, "1.4.2", "1.4.2.0", note);
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (DirectUpdatePlan{UpdateFeed::ProductUrl(), kKey, "1.4.2", "1.4.2", false}));
  EXPECT_EQ(note, "updates: the product feed, version 1.4.2 (build 1.4.2)");

  struct Case {
    InstallKind kind;
    std::optional<DirectCopy> copy;
    bool direct;
    std::string key;
    bool reviews;
    std::optional<std::string> review;
    std::string fileVersion;
    std::string note;
  };
  const std::string dev = "updates inactive: a development build has no version to compare";
  const std::string placeholder =
      "updates inactive: the update key is still the placeholder "
      "(windows/installer/update-public-key.txt)";
  const Case cases[] = {
      {InstallKind::Direct, product, false, kKey, false, std::nullopt, "1.4.2.0",
       "no updater in this build (not a direct-channel build)"},
      {InstallKind::Direct, product, true, kKey, false, std::nullopt, "1.4.2.1", dev},
      {InstallKind::Direct, product, true, "# only comments\n#" + kKey, false, std::nullopt,
       "1.4.2.0", placeholder},
      {InstallKind::Direct, product, true, kKey.substr(0, 43) + "A", false, std::nullopt, "1.4.2.0",
       placeholder},  // 33 bytes
      {InstallKind::Direct, product, true, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false,
       std::nullopt, "1.4.2.0", placeholder},  // 31 bytes
      {InstallKind::TestBuild, test, true, kKey, false, "http://localhost:8080/", "1.4.2.0",
       "no updater for this copy (TestBuild, Test)"},
      {InstallKind::TestBuild, test, true, kKey, true, "https://localhost:8080/", "1.4.2.0",
       "test identity: no loopback review feed (OSKEL_REVIEW_FEED)"},
      {InstallKind::Unpackaged, std::nullopt, true, kKey, false, std::nullopt, "1.4.2.0",
       "no updater for this copy (Unpackaged)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectUpdatePlans::For(c.kind, c.copy, c.direct, c.key, c.reviews, c.review, "1.4.2",
                                     c.fileVersion, note),
              std::nullopt);
    EXPECT_EQ(note, c.note);
  }
  auto review = DirectUpdatePlans::For(InstallKind::TestBuild, test, true, kKey, true,
                                       "http://LOCALHOST:8080", "1.4.2", "1.4.2.0", note);
  ASSERT_TRUE(review);
  EXPECT_TRUE(review->Review);
  EXPECT_EQ(note, "updates: review feed http://localhost:8080/, version 1.4.2 (build 1.4.2)");
}

TEST(UpdateFeed, ReviewFeedsAreLoopbackOnExplicitPorts) {
  EXPECT_EQ(UpdateFeed::ReviewUrl("http://localhost:8080"), "http://localhost:8080/");
  EXPECT_EQ(UpdateFeed::ReviewUrl(" http://127.0.0.1:9000/appcast.xml "),
            "http://127.0.0.1:9000/appcast.xml");
  EXPECT_EQ(UpdateFeed::ReviewUrl("http://[::1]:8080/a"), "http://[::1]:8080/a");
  for (const char* bad : {"http://localhost/", "http://localhost:80/", "http://example.com:8080/",
                          "http://user@localhost:8080/", "https://localhost:8080/", "http://[::1]/",
                          "localhost:8080", "http://localhost:0/", "http://localhost:99999/", ""}) {
    EXPECT_EQ(UpdateFeed::ReviewUrl(std::string(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(UpdateFeed::ReviewUrl("http://localhost:8080/" + std::string(600, 'a')), std::nullopt);
  EXPECT_EQ(FeedVersions::Build("10.20.30.0"), "10.20.30");
  for (const char* bad : {"1.4.2", "1.4.2.0.0", "1.4.x.0", "123456.1.1.0", "1.4.2.00"}) {
    EXPECT_EQ(FeedVersions::Build(bad), std::nullopt) << bad;
  }
}

TEST(AutoUpdateCheck, DueOncePerDayOrWhenTheClockWentBack) {
  const std::int64_t now = 1700000000;
  auto at = [](std::int64_t t) { return std::optional<std::string>(std::to_string(t)); };
  EXPECT_TRUE(AutoUpdateCheck::Due(std::nullopt, std::nullopt, now, true));
  EXPECT_FALSE(AutoUpdateCheck::Due(std::nullopt, std::nullopt, now, false));
  EXPECT_FALSE(AutoUpdateCheck::Due(at(now - 86400), at(now - 3600), now, true));
  EXPECT_TRUE(AutoUpdateCheck::Due(at(now - 86401), at(now - 86401), now, true));
  EXPECT_TRUE(AutoUpdateCheck::Due(at(now + 60), std::nullopt, now, true));
  EXPECT_FALSE(AutoUpdateCheck::Due(std::string(" +1699990000 "), std::string("junk"), now, true));
  EXPECT_TRUE(AutoUpdateCheck::Due(std::string("99999999999999999999"), std::nullopt, now, true));
  EXPECT_TRUE(AutoUpdateCheck::Due(at(INT64_MAX), std::nullopt, now,
                                   true));  // clamped, still in the future
}

TEST(DirectUpdateStates, EventsMoveTheState) {
  const UpdateState resting = UpdateState::Resting();
  const UpdateState available{UpdatePhase::Available, UpdateCheck::Idle, std::nullopt};
  const UpdateState checking = resting.WithCheck(UpdateCheck::Checking);
  struct Case {
    UpdateState from;
    SparkleEvent event;
    bool daily;
    UpdateState to;
  };
  const Case cases[] = {
      {resting, SparkleEvent::CheckAsked, false, checking},
      {available, SparkleEvent::CheckAsked, false, available},
      {checking, SparkleEvent::Found, true, available},
      {checking, SparkleEvent::NotFound, true, checking},
      {checking, SparkleEvent::NotFound, false, resting.WithCheck(UpdateCheck::UpToDate)},
      {checking, SparkleEvent::Error, false, resting.WithCheck(UpdateCheck::Failed)},
      {checking, SparkleEvent::Cancelled, false, resting},
      {available, SparkleEvent::Dismissed, false, available},
      {resting.WithCheck(UpdateCheck::UpToDate), SparkleEvent::Postponed, false,
       resting.WithCheck(UpdateCheck::UpToDate)},
      {available, SparkleEvent::Skipped, false, resting},
      {checking, SparkleEvent::InstallerRun, false, checking},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectUpdateStates::After(c.from, c.event, c.daily), c.to) << toString(c.event);
  }
}

TEST(UpdateFiles, StateFileAndLibrarySettings) {
  base::testing::ScratchFolder root;
  ASSERT_TRUE(UpdateStateFile::Write(root.path(), UpdateState::Resting()).ok());
  std::string bytes;
  ASSERT_EQ(SmallFile::TryRead(UpdateStateFile::PathIn(root.path()), bytes), SmallRead::Read);
  EXPECT_EQ(bytes, R"({"phase":"UpToDate","check":"Idle","version":null})");
  EXPECT_EQ(UpdateStateFile::ToJson({UpdatePhase::Ready, UpdateCheck::Idle, "1.5.0<b>"}),
            R"({"phase":"Ready","check":"Idle","version":"1.5.0\u003cb\u003e"})");

  {
    SparkleSettings settings(root.path());
    settings.Write("CheckForUpdates", "1");
    settings.Write("LastCheckTime", "1700000000");
    settings.Write(std::string(65, 'n'), "x");
    settings.Write("long", std::string(2049, 'v'));
    EXPECT_EQ(settings.Read("CheckForUpdates"), "0");
    EXPECT_EQ(settings.Read("DidRunOnce"), "1");
  }
  SparkleSettings again(root.path());
  EXPECT_EQ(again.Read("LastCheckTime"), "1700000000");
  EXPECT_EQ(again.Read("long"), std::nullopt);
  again.Delete("LastCheckTime");
  EXPECT_EQ(SparkleSettings(root.path()).Read("LastCheckTime"), std::nullopt);

  root.write("Updates/winsparkle.json", R"({"a":"1","b":2})");
  EXPECT_EQ(SparkleSettings(root.path()).Read("a"),
            std::nullopt);  // not a string map: ignored whole
}

TEST(UpdateStateFile, ReadsWhatTheIslandWroteAndNothingElse) {
  using P = UpdatePhase;
  using C = UpdateCheck;
  struct Case {
    std::string text;
    UpdateState state;
    bool problem;
  };
  const UpdateState none{};
  const Case cases[] = {
      {R"({"phase":"Available","check":"Idle","version":null})",
       {P::Available, C::Idle, {}},
       false},
      {R"({"phase":"Available","check":"Idle","version":"2.1.0"})",
       {P::Available, C::Idle, "2.1.0"},
       false},
      {R"({"phase":"Available","check":"Idle","version":"2.1"})",
       {P::Available, C::Idle, {}},
       false},
      {R"({"phase":"Available","check":"Idle","version":"2.1.0b"})",
       {P::Available, C::Idle, {}},
       false},
      {R"({"phase":"UpToDate","check":"Checking"})", {P::UpToDate, C::Checking, {}}, false},
      {R"({"phase":"3","check":"4"})", {P::Ready, C::Failed, {}}, false},
      {R"({"phase":"available","check":"Idle"})", none, false},  // names are case-sensitive
      {R"({"phase":"9","check":"Idle"})", none, false},          // no such member
      {R"({"phase":null,"check":null})", none, false},
      {R"({"check":"Idle"})", none, true},
      {R"({"phase":"UpToDate","check":3})", none, true},
      {R"({"phase":"UpToDate","check":"Fail)", none, true},  // truncated
      {R"([{"phase":"UpToDate","check":"Idle"}])", none, true},
      {"", none, true},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(UpdateStateFile::Parse(c.text, &problem), c.state) << c.text;
    EXPECT_EQ(!problem.empty(), c.problem) << c.text;
  }

  base::testing::ScratchFolder root;
  std::string problem = "stale";
  EXPECT_EQ(UpdateStateFile::Read(root.path(), FileAccess::System(), &problem), none);
  EXPECT_EQ(problem, "");  // a missing file is no fault
  UpdateState written{P::UpToDate, C::Failed, "1.2.3"};
  ASSERT_TRUE(UpdateStateFile::Write(root.path(), written));
  EXPECT_EQ(UpdateStateFile::Read(root.path()), written);
  root.write("Updates/state.json", std::string(10 * 1024 * 1024, ' '));
  EXPECT_EQ(UpdateStateFile::Read(root.path(), FileAccess::System(), &problem), none);
  EXPECT_EQ(problem, "it is larger than 1 MiB");
}

// An update state at the cap that would keep many times its text is not
// JSON to it, in its own words.
TEST(UpdateStateFile, AFileThatWouldKeepTooMuchIsUnreadable) {
  for (const std::string item : {"[]", "{}", "7"}) {
    std::string problem;
    (void)UpdateStateFile::Parse(testing::PaddedToTheCap(item, R"("phase": "Inactive")"), &problem);
    EXPECT_NE(problem.find("it is not JSON (" + testing::KeepsTooMuch()), std::string::npos)
        << problem;
  }
}

}  // namespace
}  // namespace oskel::common
