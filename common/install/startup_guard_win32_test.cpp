#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "base/wide_text.h"
#include "common/install/startup_guard.h"
#include "common/kernel/user_identity.h"

namespace oskel::common {
namespace {

// The access list of `path`: each entry's user and whether it is inherited.
std::vector<std::pair<std::string, bool>> entriesOf(const std::string& path) {
  std::vector<std::pair<std::string, bool>> entries;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  auto wide = base::widePath(path);
  if (::GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS ||
      dacl == nullptr)
    return entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &text)) continue;
    entries.emplace_back(base::narrowText(text), (ace->Header.AceFlags & INHERITED_ACE) != 0);
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return entries;
}

// A Windows tester's override names a drive or a share: a path that is not
// fully qualified would put the test run in the real state folder.
TEST(StartupGuardWindows, AFullPathHasADriveAndItsRootOrIsAShare) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Users\\u\\Oskel test", true},
      {"z:/tmp/state", true},
      {"\\\\server\\share\\state", true},
      {"/tmp/state", true},
      {"C:state", false},
      {"C:", false},
      {"\\state", false},
      {"state", false},
      {"C:\\a|b", false},
      {"C:\\a:b", false},
      {"C:\\a\tb", false},
      {"\\\\?\\C:\\state", false},
      {"C:/Users/me/test root", true},
      {"state\\root", false},
      {"", false},
  };
  for (const auto& [path, full] : cases) {
    EXPECT_EQ(StartupGuard::IsFullPath(path), full) << path;
    std::string note;
    auto vetted = StartupGuard::StateOverride(std::string(" \"") + path + "\" ", std::nullopt,
                                              std::nullopt, true, note);
    EXPECT_EQ(vetted.has_value(), full) << path << ": " << note;
  }
  std::string note;
  EXPECT_EQ(StartupGuard::StateOverride(" \"C:\\Temp\\test root\" ", std::nullopt, std::nullopt,
                                        true, note),
            "C:\\Temp\\test root");
  EXPECT_EQ(note, "");
}

TEST(StateFolderWindows, ANewStateFolderIsTheCurrentUsersAlone) {
  auto sid = UserIdentity::CurrentUserSid();
  ASSERT_TRUE(sid);
  base::testing::ScratchFolder dir;
  std::string state = dir / "Oskel";
  std::string movedAside, error;
  ASSERT_TRUE(StartupGuard::EnsureFolder(state, movedAside, error)) << error;
  auto entries = entriesOf(state);
  if (base::testing::runningUnderWine() && entries.size() != 1)
    GTEST_SKIP() << "Wine keeps no access list of its own for a file here";
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, *sid);
  EXPECT_FALSE(entries[0].second);  // its own, none from the parent
  // What is made inside inherits the one entry.
  std::filesystem::create_directory(state + "/Logs");
  auto inside = entriesOf(state + "/Logs");
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].first, *sid);
  EXPECT_TRUE(inside[0].second);
}

}  // namespace
}  // namespace oskel::common
