/*
 * Checks how the program works out its install situation, from version text and installer marker
 * to install kind, taskbar identity and the startup checks on environment and state folder.
 * Registry, folder listing and environment are stood in for by lambdas over local maps and sets,
 * so a test changes an answer by editing the container between two calls, and the order of the
 * statements matters. Only the oversized marker and the moved-aside file use real files, in a
 * scratch folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/local_time.h"
#include "base/scratch_folder.h"
#include "common/install/app_version.h"
#include "common/install/direct_install.h"
#include "common/install/startup_guard.h"

namespace oskel::common {
namespace {

using base::testing::ScratchFolder;
constexpr const char* kId = "{0F8A54B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B}";

// The values are pasted in without escaping, so a quote or backslash in an argument would break
// the JSON.
std::string marker(const std::string& channel, const std::string& appId,
                   const std::string& identity) {
  return R"({"channel":")" + channel + R"(","appId":")" + appId + R"(","identity":")" + identity +
         R"("})";
}

TEST(AppVersionInfo, ThreeNumbersOnly) {
  // Nine digits are accepted in one number, as in 123456789.1.1; the ten of 1.2.1234567890 are
  // refused below.
  for (const char* good : {"1.2.3", "0.0.0", "123456789.1.1"})
    EXPECT_EQ(AppVersionInfo::Parse(good), good);
  for (const char* bad : {"1.2", "1.2.3.4", "1.2.x", "1.2.1234567890", "", "1..3", ".1.2"}) {
    EXPECT_EQ(AppVersionInfo::Parse(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(AppVersionInfo::Line("1.4.2", "1.4.2.0"), "Oskel 1.4.2 (file version 1.4.2.0)");
  EXPECT_EQ(AppVersionInfo::Line("1.4.2", ""), "Oskel 1.4.2");
  EXPECT_EQ(AppVersionInfo::Line(std::nullopt, "1.0.0.0"), "Oskel development build");
  EXPECT_EQ(AppVersionInfo::Describe(std::nullopt), "development build");
  // Failure is not the same as non-zero: 4 and -1 count as failures, 5 does not.
  EXPECT_TRUE(WindowExit::IsFailure(4));
  EXPECT_FALSE(WindowExit::IsFailure(5));
  EXPECT_TRUE(WindowExit::IsFailure(-1));
}

TEST(DirectInstall, MarkersAreReadExactly) {
  // A marker does not say where it lies, so the folder stays empty here; Decide fills it in.
  EXPECT_EQ(DirectInstall::ParseMarker(marker("direct", kId, "test")),
            (DirectCopy{kId, DirectIdentity::Test, ""}));
  // Channel and identity are case-sensitive, and the id needs its braces, exact group lengths and
  // hex digits: 4A5BC makes the last group 13 long, and 4A5G ends in a letter that is not hex.
  // Blank text, an array and a cut-off object give no marker instead of an exception.
  const std::string refused[] = {
      marker("Direct", kId, "product"),
      marker("direct", kId, "Product"),
      marker("direct", "0F8A54B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B", "product"),
      marker("direct", "{0F8A54B2-1C3D-4E5F-8A9B-0C1D2E3F4A5BC}", "product"),
      marker("direct", "{0F8A54B2-1C3D-4E5F-8A9B-0C1D2E3F4A5G}", "product"),
      "",
      "  ",
      "[]",
      "{",
  };
  for (const auto& text : refused)
    EXPECT_EQ(DirectInstall::ParseMarker(text), std::nullopt) << text;
}

TEST(DirectInstall, ThisCopyIsTheInstalledFolderOnly) {
  // The registered folder differs from "/opt/oskel" in case and by a trailing slash, and must
  // still match it.
  std::map<std::string, std::string> registry{{kId, "/Opt/Oskel/"}};
  // The map is captured by reference, so the product entry added further down is seen by this same
  // lookup.
  InstallLocationLookup lookup = [&](const std::string& id) -> std::optional<std::string> {
    auto it = registry.find(id);
    if (it == registry.end()) return std::nullopt;
    return it->second;
  };
  std::string text = marker("direct", kId, "product");
  // The result carries the folder that was passed in, not the registry's spelling of it.
  EXPECT_EQ(DirectInstall::Decide("/opt/oskel", text, lookup),
            (DirectCopy{kId, DirectIdentity::Product, "/opt/oskel"}));
  // Neither half is enough alone: here the marker is right but the folder is not the registered
  // one, and on the next line the folder is right but there is no marker.
  EXPECT_EQ(DirectInstall::Decide("/home/u/oskel", text, lookup), std::nullopt);
  EXPECT_EQ(DirectInstall::Decide("/opt/oskel", std::nullopt, lookup), std::nullopt);

  // Matches only the registered folder and the program name joined by a single slash. The registry
  // holds "/Opt/Oskel/" at first and "/Opt/Oskel" later, and both must lead to this one path.
  auto exists = [](const std::string& path) { return path == "/Opt/Oskel/Oskel"; };
  EXPECT_TRUE(DirectInstall::IsCopyOfInstalled("/home/u/oskel", text, lookup, exists));
  // The installed folder carries the same marker but is the installation itself, not a copy of it.
  EXPECT_FALSE(DirectInstall::IsCopyOfInstalled("/opt/oskel", text, lookup, exists));
  // So far only kId is registered; the answer turns once an entry stands under kProductAppId.
  EXPECT_FALSE(DirectInstall::DirectEditionInstalled(lookup, exists));
  registry[DirectInstall::kProductAppId] = "/Opt/Oskel";
  EXPECT_TRUE(DirectInstall::DirectEditionInstalled(lookup, exists));

  // Only a copy with the test identity depends on the flag; a program that is no direct copy runs
  // even when it is false.
  EXPECT_TRUE(DirectInstall::RefusesToRun(DirectCopy{kId, DirectIdentity::Test, ""}, false));
  EXPECT_FALSE(DirectInstall::RefusesToRun(DirectCopy{kId, DirectIdentity::Test, ""}, true));
  EXPECT_FALSE(DirectInstall::RefusesToRun(std::nullopt, false));

  ScratchFolder dir;
  // Decide accepted this text above. The 4097 blanks after it take the file past 4096 bytes
  // whatever the marker's own length, and it is then refused.
  dir.write(DirectInstall::kMarkerName, text + std::string(4097, ' '));
  EXPECT_EQ(DirectInstall::ReadMarkerBeside(dir.path()), std::nullopt);
}

TEST(DirectInstall, StoreEditionNeedsItsNestedStateFolder) {
  // The other package has the same nested folder, so after the erase below a match on the folder
  // alone would still answer true.
  std::set<std::string> folders{"/l/Packages", "/l/Packages/Tamvor.OSKEL_x/LocalCache/Local/Oskel",
                                "/l/Packages/Other/LocalCache/Local/Oskel"};
  auto exists = [&](const std::string& p) { return folders.count(p) > 0; };
  auto list = [](const std::string&) {
    return std::vector<std::string>{"Other", "Tamvor.OSKEL_x"};
  };
  EXPECT_TRUE(DirectInstall::StoreEditionInstalled("/l", exists, list));
  // The package is still listed by name; only its state folder is gone, and that decides.
  folders.erase("/l/Packages/Tamvor.OSKEL_x/LocalCache/Local/Oskel");
  EXPECT_FALSE(DirectInstall::StoreEditionInstalled("/l", exists, list));
}

TEST(AppPackage, KindDescriptionAndTaskbarIdentity) {
  DirectCopy product{kId, DirectIdentity::Product, "/opt/oskel"};
  DirectCopy test{kId, DirectIdentity::Test, "/opt/oskel"};
  // The flags are weighed in order: a test build wins over a package, and a package over a direct
  // copy. A direct copy with the test identity counts as unpackaged.
  EXPECT_EQ(AppPackage::KindOf(true, true, product), InstallKind::TestBuild);
  EXPECT_EQ(AppPackage::KindOf(false, true, product), InstallKind::Packaged);
  EXPECT_EQ(AppPackage::KindOf(false, false, product), InstallKind::Direct);
  EXPECT_EQ(AppPackage::KindOf(false, false, test), InstallKind::Unpackaged);
  EXPECT_EQ(AppPackage::Kind(false), InstallKind::Unpackaged);  // no package, no installer here
  EXPECT_EQ(
      AppPackage::DescribeOf(InstallKind::TestBuild, std::nullopt, std::nullopt, test, "/tmp/s"),
      "test build installed as the direct test identity: only stand-ins under /tmp/s");
  EXPECT_EQ(AppPackage::DescribeOf(InstallKind::Direct, std::nullopt, std::nullopt, product, "/s"),
            std::string("installed by the direct channel (") + kId + ")");
  EXPECT_EQ(AppPackage::DescribeOf(InstallKind::Packaged, "Full_1", "Fam", std::nullopt, "/s"),
            "packaged (Full_1); the state root /s is the package's view: its files live under "
            "%LOCALAPPDATA%\\Packages\\Fam\\LocalCache");
  // A packaged program gets no identity from here, whatever the other two arguments say.
  EXPECT_EQ(TaskbarIdentity::For(InstallKind::Packaged, DirectIdentity::Test, true), std::nullopt);
  EXPECT_EQ(TaskbarIdentity::For(InstallKind::TestBuild, DirectIdentity::Test, true),
            "Tamvor.Oskel.Test");
  EXPECT_EQ(TaskbarIdentity::For(InstallKind::Direct, DirectIdentity::Product, true),
            "Tamvor.Oskel");
  EXPECT_EQ(TaskbarIdentity::For(InstallKind::Unpackaged, std::nullopt, false), "Tamvor.Oskel.Dev");
  EXPECT_EQ(TaskbarIdentity::Apply(InstallKind::Unpackaged), std::nullopt);
}

TEST(StartupGuard, StateOverrideIsVetted) {
  // Notes are compared whole, so a change of wording in StateOverride has to be made here too.
  const std::string relative = "OSKEL_STATE_ROOT is not a full path; the real state folder is used";
  const std::string kept =
      "OSKEL_STATE_ROOT is kept in the user's or the machine's environment (a test run sets it for "
      "itself); the real "
      "state folder is used";
  struct Case {
    std::optional<std::string> process, user;
    bool versioned;
    std::optional<std::string> result;
    std::string note;
  };
  // Blanks alone count as unset and leave no note, while a pair of quotes is a value that turns
  // out empty and gets the relative-path note. A kept value matches regardless of case and outer
  // blanks, but only in a versioned build, and an empty one matches nothing.
  const Case cases[] = {
      {" \"/tmp/test root\" ", std::nullopt, true, "/tmp/test root", ""},
      {"state", std::nullopt, true, std::nullopt, relative},
      {"\"\"", std::nullopt, true, std::nullopt, relative},
      {"  ", std::nullopt, true, std::nullopt, ""},
      {std::nullopt, std::nullopt, true, std::nullopt, ""},
      {"/tmp/Kept", " /TMP/kept ", true, std::nullopt, kept},
      {"/tmp/Kept", "/tmp/kept", false, "/tmp/Kept", ""},
      {"/tmp/Kept", "", true, "/tmp/Kept", ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty, so the cases that expect an empty note also show that an old one is
    // cleared.
    std::string note = "stale";
    EXPECT_EQ(StartupGuard::StateOverride(c.process, c.user, std::nullopt, c.versioned, note),
              c.result)
        << c.process.value_or("<none>");
    EXPECT_EQ(note, c.note);
  }
}

TEST(StartupGuard, DeveloperVariablesClearOnlyInAVersionedBuildWithoutOverride) {
  // OSKEL_PACKS is set but empty, so it is not reported as cleared; OSKEL_LANG is not a developer
  // variable and has to survive.
  std::map<std::string, std::string> env{
      {"OSKEL_ENGINE", "/tmp/engine"}, {"OSKEL_PACKS", ""}, {"OSKEL_LANG", "zh"}};
  auto read = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  auto clear = [&](const std::string& n) { env.erase(n); };
  // The two calls that must clear nothing come first, while OSKEL_ENGINE is still there to be
  // lost.
  EXPECT_TRUE(StartupGuard::ClearDeveloperVariables(true, true, read, clear).empty());
  EXPECT_TRUE(StartupGuard::ClearDeveloperVariables(false, false, read, clear).empty());
  EXPECT_EQ(StartupGuard::ClearDeveloperVariables(true, false, read, clear),
            std::vector<std::string>{"OSKEL_ENGINE"});
  EXPECT_EQ(env.count("OSKEL_ENGINE"), 0u);
  EXPECT_EQ(env.count("OSKEL_LANG"), 1u);
  // Adding or removing a name in the list means changing this number.
  EXPECT_EQ(StartupGuard::DeveloperVariables().size(), 13u);
}

TEST(StartupGuard, AFileWhereTheFolderBelongsIsMovedAside) {
  ScratchFolder dir;
  std::string path = dir.write("Oskel", "not a folder");
  std::string aside;
  std::string error;
  // A fixed time makes the new name predictable. The expected stamp goes through the same
  // local-time conversion, so the test holds in any time zone.
  const std::time_t when = 1700000000;
  // The trailing slash must not end up inside the moved file's name.
  ASSERT_TRUE(StartupGuard::EnsureFolder(path + "/", aside, error, when)) << error;
  auto f = base::localFieldsOf(when);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  EXPECT_EQ(aside, path + ".moved-aside-" + stamp);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_TRUE(std::filesystem::is_regular_file(aside));
  // The next call empties aside, so the moved file's path is saved first.
  const std::string movedFile = aside;
  ASSERT_TRUE(StartupGuard::EnsureFolder(path, aside, error));
  EXPECT_EQ(aside, "");
  // The parent is a regular file here. Only the last part of a path is ever moved aside, so
  // creating the folder fails and the parent stays.
  EXPECT_FALSE(StartupGuard::EnsureFolder(movedFile + "/inside", aside, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace oskel::common
