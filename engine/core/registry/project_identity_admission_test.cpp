/*
 * Exercises the capture against an in-memory disk with Windows-style paths, and once against the
 * real disk of the machine. `FakeDisk` supplies the file calls, the local `capture` helper wires
 * them to a fake drive lookup and counts hook announcements, and the tests then compare facts,
 * call counts and the balance of opens and closes. Two tests pass the captured facts on to
 * `ProjectIdentity::resolve`, which shows that they are enough to tie a linked worktree to its
 * main checkout.
 */
#include "engine/core/registry/project_identity_admission.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace oskel::engine {
namespace {

using A = ProjectIdentityAdmission;

// An in-memory drive: native path -> entry. Final paths map case and links.
struct FakeDisk {
  struct Entry {
    bool folder = false;
    bool link = false;  // refused by an open without following
    std::string content;
    std::optional<std::uint64_t> reportedSize;  // differs from the content when set
  };
  // Holds only the spellings that differ from the final path; `finalOf` returns others unchanged.
  std::map<std::string, std::string> finals;  // native -> final path
  std::map<std::string, Entry> entries;       // final native path -> entry
  std::vector<std::string> opened;
  // Also the source of descriptor numbers: the first successful open gives 1. Refused opens do not
  // count, so the tests can require `closeCount` to equal it.
  int openCount = 0;
  int closeCount = 0;
  std::map<int, std::string> descriptors;

  std::string finalOf(const std::string& native) const {
    auto it = finals.find(native);
    return it == finals.end() ? native : it->second;
  }

  // The lambdas hold `this`, so the disk must outlive the returned calls and stay where it is.
  ProjectPathFileCalls calls() {
    ProjectPathFileCalls c;
    c.finalPath = [this](const std::string& native) -> std::optional<std::string> {
      auto f = finalOf(native);
      if (!entries.contains(f)) return std::nullopt;
      return "\\\\?\\" + f;  // the way Windows answers; the capture only needs a lexical form
    };
    c.statMode = [this](const std::string& native) -> std::optional<std::uint32_t> {
      auto it = entries.find(finalOf(native));
      if (it == entries.end()) return std::nullopt;
      return it->second.folder ? A::kSIfDir : A::kSIfReg;
    };
    c.open = [this](const std::string& native, int flags) {
      EXPECT_EQ(flags, A::kORdOnly | A::kONoFollow);
      // Looks the path up without `finalOf`, unlike the two calls above. A marker is therefore
      // found only if the capture builds its path from the canonical folder, not from the spelling
      // it was given.
      auto it = entries.find(native);
      if (it == entries.end() || it->second.link) return -1;
      opened.push_back(native);
      int fd = ++openCount;
      descriptors[fd] = native;
      return fd;
    };
    c.fill = [this](int fd) -> std::optional<ProjectPathFileCalls::FileStatus> {
      const auto& e = entries.at(descriptors.at(fd));
      // `reportedSize` lets the status disagree with what a read delivers, as if the file had
      // changed in between.
      return ProjectPathFileCalls::FileStatus{e.folder ? A::kSIfDir : A::kSIfReg,
                                              e.reportedSize.value_or(e.content.size())};
    };
    c.read = [this](int fd, char* buffer, std::size_t count) -> std::int64_t {
      const auto& e = entries.at(descriptors.at(fd));
      auto n = std::min(count, e.content.size());
      std::copy_n(e.content.data(), n, buffer);
      return static_cast<std::int64_t>(n);
    };
    c.close = [this](int) { ++closeCount; };
    return c;
  }
};

FakeDisk::Entry folder() {
  return {true, false, "", std::nullopt};
}
FakeDisk::Entry file(std::string content) {
  return {false, false, std::move(content), std::nullopt};
}

// Windows-shaped: a rooted path without a drive is a network share.
std::uint32_t localDrives(const std::string& root) {
  // "Z:" plays the mapped network drive; other drive roots are local.
  return root == "Z:\\" || root == "/" ? A::kDriveRemote : A::kDriveFixed;
}

ProjectIdentityEnvironment env() {
  // One home and one temporary root, both on a local drive, so this default adds four calls to a
  // run: a final path and a mode for each.
  return {"C:\\Users\\ann", {"C:\\Temp"}, {}};
}

struct Run {
  ProjectPathFacts facts;
  int calls = 0;
};

Run capture(FakeDisk& disk, const std::vector<std::string>& paths,
            ProjectIdentityEnvironment e = env()) {
  Run run;
  auto calls = disk.calls();
  // Strip the "\\?\" prefix the fake adds, as the file layer's final path does.
  auto finalPath = calls.finalPath;
  // Wraps a copy of the fake's function, since a lambda that went through `calls.finalPath` would
  // call itself. A missing entry stays absent.
  calls.finalPath = [finalPath](const std::string& n) -> std::optional<std::string> {
    auto f = finalPath(n);
    if (f) f = f->substr(4);
    return f;
  };
  run.facts = A::capture(
      paths, e, [&] { ++run.calls; }, calls, localDrives);
  return run;
}

// Builds a main checkout "app" and a linked worktree "app-wt". The worktree's ".git" file names
// the folder under "app/.git/worktrees", and "../.." in that folder's "commondir" leads back up to
// "app/.git".
FakeDisk worktreeDisk() {
  FakeDisk disk;
  disk.entries["C:/src/app"] = folder();
  disk.entries["C:/src/app/.git"] = folder();
  disk.entries["C:/src/app/.git/worktrees/app-wt"] = folder();
  disk.entries["C:/src/app/.git/worktrees/app-wt/commondir"] = file("../..\n");
  disk.entries["C:/src/app-wt"] = folder();
  disk.entries["C:/src/app-wt/.git"] = file("gitdir: C:/src/app/.git/worktrees/app-wt\n");
  return disk;
}

TEST(ProjectIdentityAdmission, MayOpenOnlyLocalDrives) {
  EXPECT_TRUE(A::mayOpen("/C:", localDrives));
  EXPECT_TRUE(A::mayOpen("/c:/x", localDrives));
  EXPECT_FALSE(A::mayOpen("/Z:/x", localDrives));
  EXPECT_FALSE(A::mayOpen("/server/share", localDrives));
  EXPECT_FALSE(A::mayOpen("/1:/x", localDrives));
  EXPECT_FALSE(A::mayOpen("/C:x", localDrives));
  std::string asked;
  // The answer is irrelevant here; the lambda only records the root it is asked about, which must
  // have an upper-case letter and a trailing backslash.
  A::mayOpen("/d:/x", [&](const std::string& root) {
    asked = root;
    return 0u;
  });
  EXPECT_EQ(asked, "D:\\");
#ifdef _WIN32
  // This machine's own lookup: the drive of its temporary folder is local.
  const std::string drive = std::filesystem::temp_directory_path().root_name().string();
  EXPECT_TRUE(A::mayOpen("/" + drive + "/x", A::driveTypeLookup()));
#else
  // This machine's own lookup: folders under "/" are local.
  EXPECT_TRUE(A::mayOpen("/home/ann/src/app", A::driveTypeLookup()));
#endif
}

TEST(ProjectIdentityAdmission, LinkedWorktreeCostsTwelveCallsAndResolves) {
  auto disk = worktreeDisk();
  // The home is a network share and there are no temporary roots, so the environment costs no
  // calls and the count below belongs to the worktree alone.
  ProjectIdentityEnvironment none{"\\\\server\\home", {}, {}};
  auto run = capture(disk, {"C:\\src\\app-wt"}, none);
  // Two calls each for the working folder, the git folder and the common folder, and three (open,
  // status, read) for each of the two markers: 3 * 2 + 2 * 3 = 12. Closing is not announced.
  EXPECT_EQ(run.calls, 12);
  EXPECT_EQ(disk.openCount, disk.closeCount);
  EXPECT_EQ(run.facts.markerContents.at("/C:/src/app-wt/.git"),
            "gitdir: C:/src/app/.git/worktrees/app-wt\n");
  EXPECT_TRUE(run.facts.directories.contains("/C:/src/app/.git"));
  EXPECT_TRUE(run.facts.declaredBatches.empty());

  auto w =
      ProjectIdentity::resolve("C:\\src\\app-wt", ClientKind::codex, std::nullopt, none, run.facts);
  // The key holds the main checkout's folder, not the worktree's; 11 is the byte length of
  // "/C:/src/app".
  EXPECT_EQ(w.key, "folder-v1:11:/C:/src/app");
  EXPECT_EQ(w.basis, ProjectBasis::repositoryWorktree);
}

TEST(ProjectIdentityAdmission, EnvironmentAndDuplicates) {
  FakeDisk disk;
  disk.entries["C:/Users/ann"] = folder();
  disk.entries["C:/src/app"] = folder();
  disk.finals["C:/SRC/APP"] = "C:/src/app";
  auto empty = capture(disk, {});
  EXPECT_EQ(empty.calls, 4);  // home and one temporary root
  EXPECT_EQ(empty.facts.canonicalPaths.size(), 2u);
  EXPECT_TRUE(empty.facts.directories.contains("/C:/Users/ann"));
  EXPECT_FALSE(empty.facts.directories.contains("/C:/Temp"));  // missing: recorded, not a folder
  EXPECT_EQ(empty.facts.canonicalPaths.at("/C:/Temp"), "/C:/Temp");

  auto run = capture(disk, {"c:\\src\\app", "C:/src/app/", "C:/src/app/", "C:/SRC/APP"});
  EXPECT_EQ(run.facts.canonicalPaths.at("/C:/src/app"), "/C:/src/app");
  EXPECT_EQ(run.facts.canonicalPaths.at("/C:/SRC/APP"), "/C:/src/app");
  // Home, temporary root and two spellings of the project. The first three paths share one lexical
  // form; the upper-case one keeps its own entry, although both lead to the same folder.
  EXPECT_EQ(run.facts.canonicalPaths.size(), 4u);
  // Network paths: no facts, no calls.
  auto remote =
      capture(disk, {"\\\\server\\share\\dir", "Z:\\mapped"}, {"\\\\server\\home", {}, {}});
  EXPECT_EQ(remote.calls, 0);
  EXPECT_TRUE(remote.facts.canonicalPaths.empty());
}

TEST(ProjectIdentityAdmission, MarkerFilesThatAreNotRecorded) {
  struct Case {
    const char* what;
    // Only the link is refused at the open. The other cases open and must still be closed when the
    // status, the read or the text check rejects them.
    FakeDisk::Entry gitEntry;
  } cases[] = {
      {"empty", file("")},
      {"too large", file(std::string(4097, 'x'))},
      {"not UTF-8", file("gitdir: \xFF\n")},
      {"symbolic link", {false, true, "gitdir: C:/x", std::nullopt}},
      {"a folder (ordinary checkout)", folder()},
      {"size changed since the status", {false, false, "gitdir: C:/x", 3}},
  };
  for (auto& c : cases) {
    FakeDisk disk;
    disk.entries["C:/src/app"] = folder();
    disk.entries["C:/src/app/.git"] = c.gitEntry;
    auto run = capture(disk, {"C:/src/app"});
    EXPECT_FALSE(run.facts.markerContents.contains("/C:/src/app/.git")) << c.what;
    EXPECT_EQ(disk.openCount, disk.closeCount) << c.what;
  }
  FakeDisk largest;
  largest.entries["C:/a"] = folder();
  // Exactly the size limit, one byte less than the rejected case above.
  largest.entries["C:/a/.git"] = file(std::string(4096, 'x'));
  EXPECT_TRUE(capture(largest, {"C:/a"}).facts.markerContents.contains("/C:/a/.git"));
}

TEST(ProjectIdentityAdmission, GitdirSpanningTwoLinesIsNotFollowed) {
  auto disk = worktreeDisk();
  disk.entries["C:/src/app-wt/.git"] = file("gitdir: C:/src/app/.git/worktrees/app-wt\nsecond\n");
  auto run = capture(disk, {"C:/src/app-wt"});
  // The text is recorded as read; only following it is refused, so the git folder gets no entry.
  EXPECT_TRUE(run.facts.markerContents.contains("/C:/src/app-wt/.git"));
  EXPECT_FALSE(run.facts.canonicalPaths.contains("/C:/src/app/.git/worktrees/app-wt"));

  // Relative paths resolve against the working folder and the git folder.
  auto relative = worktreeDisk();
  relative.entries["C:/src/app-wt/.git"] = file("gitdir: ../app/.git/./worktrees/app-wt");
  auto rel = capture(relative, {"C:/src/app-wt"});
  EXPECT_TRUE(rel.facts.directories.contains("/C:/src/app/.git/worktrees/app-wt"));
  // Reached only through "commondir", so this shows that the second relative path was followed as
  // well.
  EXPECT_TRUE(rel.facts.directories.contains("/C:/src/app/.git"));
}

TEST(ProjectIdentityAdmission, LinkedWorktreeOnThisMachinesDisk) {
  namespace fs = std::filesystem;
  fs::path root =
      fs::temp_directory_path() /
      ("oskel-worktree-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // Clears anything left by an earlier run that used the same seed and hence the same name.
  fs::remove_all(root);
  fs::create_directories(root / "app/.git/worktrees/app-wt");
  fs::create_directories(root / "app-wt");
  std::ofstream(root / "app/.git/worktrees/app-wt/commondir") << "../..\n";
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // before the capture reads them.
  std::ofstream(root / "app-wt/.git")
      << "gitdir: " << (root / "app/.git/worktrees/app-wt").string() << "\n";
  // The temporary folder may itself be reached through a link; canonical paths keep that out of
  // the comparison.
  std::string repo = fs::canonical(root / "app").string();
  std::string worktree = fs::canonical(root / "app-wt").string();

  // No temporary roots are declared, because the test's own folders lie in the system's temporary
  // folder and would otherwise count as throw-away workspaces.
  ProjectIdentityEnvironment none{"/nonexistent-home", {}, {}};
  auto facts = A::capture({worktree}, none, [] {});
  auto linked = ProjectIdentity::resolve(worktree, ClientKind::codex, std::nullopt, none, facts);
  auto main = ProjectIdentity::resolve(repo, ClientKind::codex, std::nullopt, none,
                                       A::capture({repo}, none, [] {}));
  EXPECT_EQ(linked.basis, ProjectBasis::repositoryWorktree);
  // The main checkout is captured on its own, where ".git" is a folder and gives no marker, yet
  // both routes must end in the same key.
  EXPECT_EQ(linked.key, main.key);
  fs::remove_all(root);
}

}  // namespace
}  // namespace oskel::engine
