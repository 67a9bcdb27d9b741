/*
 * Checks how ProjectIdentity turns reported paths into workspace keys and display names. Most
 * cases go through the local resolve() helper, which joins a fixed environment with hand-built
 * ProjectPathFacts, so the folders, links and git markers named here are map entries and need not
 * exist on disk. The disambiguation cases start from identities made by named() and end with
 * random groups compared against a second, slower reading of the naming rule. The last test covers
 * the JSON form, including which fields may be absent.
 */
#include "engine/core/registry/project_identity.h"

#include <gtest/gtest.h>

#include <random>

namespace oskel::engine {
namespace {

using P = ProjectIdentity;
using std::nullopt;
using std::optional;
using std::string;

// Spelled as UTF-8 bytes, so the expected names do not depend on the encoding the compiler assumes
// for the source.
const string kDot = "\xC2\xB7";

// The lexical form has one leading slash, forward slashes, no trailing slash and an upper-case
// drive: "c:" and "c:/" both become "/C:". Relative input gives nullopt, and so does "c:src",
// which depends on the drive's current folder. ".." stops at the root. The string with the
// embedded NUL needs its explicit length 4, because the plain constructor would stop after "/a", a
// valid path, and the case would test nothing.
TEST(ProjectIdentityPaths, LexicalPath) {
  struct Case {
    string in;
    optional<string> out;
  } cases[] = {
      {"C:\\Users\\Ann\\src\\app\\", "/C:/Users/Ann/src/app"},
      {"c:", "/C:"},
      {"c:/", "/C:"},
      {"c:src", nullopt},
      {"src\\app", nullopt},
      {"", nullopt},
      {"\\\\server\\share\\x", "/server/share/x"},
      {"\\\\server\\share\\dir\\", "/server/share/dir"},
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {string("/a\0b", 4), nullopt},
      {"/C:/Users/ann", "/C:/Users/ann"},
      {"/C:/USERS/ann", "/C:/USERS/ann"},
      {"/c:/x", "/c:/x"},  // only a leading drive is rewritten
  };
  for (const auto& c : cases) EXPECT_EQ(P::lexicalPath(c.in), c.out) << c.in;
}

TEST(ProjectIdentityPaths, NativeAbsoluteKeyBasename) {
  // The slash after a bare drive matters: on Windows "C:" alone means the current folder of that
  // drive, not its root.
  EXPECT_EQ(P::nativePath("/C:"), "C:/");
  EXPECT_EQ(P::nativePath("/C:/x"), "C:/x");
  // Without a colon in third place this is an ordinary folder, so the leading slash stays.
  EXPECT_EQ(P::nativePath("/Cx/y"), "/Cx/y");
  EXPECT_EQ(P::nativePath("/server/share"), "/server/share");

  for (const char* yes : {"/x", "\\x", "C:", "C:/x", "c:\\x"})
    EXPECT_TRUE(P::isAbsoluteText(yes)) << yes;
  // "C:x" has a drive but is still relative; a bare "C:" in the list above counts as absolute.
  for (const char* no : {"C:x", "x/y", ""}) EXPECT_FALSE(P::isAbsoluteText(no)) << no;

  // A key is the scheme and a colon, then for each part its length, a colon and its text. No parts
  // and one empty part therefore stay different: "s:" against "s:0:".
  EXPECT_EQ(P::key("s", {}), "s:");
  EXPECT_EQ(P::key("s", {""}), "s:0:");
  EXPECT_EQ(P::key("folder-v1", {"/C:/src/app"}), "folder-v1:11:/C:/src/app");
  EXPECT_EQ(P::key("unknown-v1", {"claude", "unresolved-source"}),
            "unknown-v1:6:claude17:unresolved-source");
  // Lengths count bytes, not characters: the accented letter takes two, which makes 18 for 17
  // visible characters.
  EXPECT_EQ(P::key("f", {"/C:/Users/Zo\xC3\xAB/app"}), "f:18:/C:/Users/Zo\xC3\xAB/app");
  // Parts with ":" and digits cannot be confused with a boundary.
  EXPECT_NE(P::key("s", {"1:a", "b"}), P::key("s", {"1", "a1:b"}));

  // A root has no last component to cut off, so it is its own name.
  EXPECT_EQ(P::basename("/"), "/");
  EXPECT_EQ(P::basename("/C:"), "C:");
  EXPECT_EQ(P::basename("/C:/src/app"), "app");
}

// The home folder, two temporary folders and one folder name that is shown with " workspace" after
// it. The expected keys and names below depend on these exact values, including their case.
ProjectIdentityEnvironment environment() {
  return {
      "C:\\Users\\ann", {"C:\\Users\\ann\\AppData\\Local\\Temp", "C:\\Windows\\Temp"}, {"vivide"}};
}

// Defaults describe a claude session with no facts and no source root, so a test spells out only
// what it is about.
WorkspaceIdentity resolve(optional<string> path, const ProjectPathFacts& facts = {},
                          optional<string> sourceRoot = nullopt,
                          ClientKind client = ClientKind::claude) {
  return P::resolve(path, client, sourceRoot, environment(), facts);
}

// Without a usable path the key is built from the client and the source root. A relative path
// counts as unusable too: in the second half "relative\\dir" is dropped and "D:\\sessions" enters
// the key in lexical form, 12 bytes long. With no root either, the text "unresolved-source" takes
// its place, so such sessions of one client share a key.
TEST(ProjectIdentityResolve, UnknownWorkspace) {
  auto w = resolve(nullopt);
  EXPECT_EQ(w.key, "unknown-v1:6:claude17:unresolved-source");
  EXPECT_EQ(w.displayName, "Unknown workspace " + kDot + " claude");
  EXPECT_EQ(w.basis, ProjectBasis::unknown);
  EXPECT_FALSE(w.canonicalAnchor || w.workingFolder || w.batchContainer || w.batchParentAnchor);

  auto withRoot = resolve("relative\\dir", {}, "D:\\sessions", ClientKind::codex);
  EXPECT_EQ(withRoot.key, "unknown-v1:5:codex12:/D:/sessions");
  EXPECT_EQ(withRoot.basis, ProjectBasis::unknown);
}

// The scheme in front of the key follows the kind of folder. Home is matched with its case, so
// "/C:/users/ann" is a plain folder while "/C:/Users/ann" is home. Temporary folders match by
// whole components: anything below Temp counts, at any depth and with a key of its own, but TempX
// does not. A drive root is a plain folder; only "/" gets the root scheme.
TEST(ProjectIdentityResolve, NamesAndSchemes) {
  struct Case {
    string path;
    string key;
    string name;
    ProjectBasis basis;
  } cases[] = {
      {"c:\\users\\ann\\..\\ann", "folder-v1:13:/C:/users/ann", "ann",
       ProjectBasis::folder},  // case kept
      {"C:\\Users\\ann", "home-v1:13:/C:/Users/ann", "Home workspace",
       ProjectBasis::genericWorkspace},
      {"\\", "root-v1:1:/", "Root workspace", ProjectBasis::genericWorkspace},
      {"C:\\", "folder-v1:3:/C:", "C:", ProjectBasis::folder},
      {"C:\\Windows\\Temp", "temporary-v1:16:/C:/Windows/Temp", "Temporary workspace",
       ProjectBasis::genericWorkspace},
      {"C:\\Windows\\Temp\\a", "temporary-v1:18:/C:/Windows/Temp/a", "Temporary workspace",
       ProjectBasis::genericWorkspace},
      {"C:\\Windows\\Temp\\a\\b\\c", "temporary-v1:22:/C:/Windows/Temp/a/b/c",
       "Temporary workspace", ProjectBasis::genericWorkspace},
      {"C:\\Windows\\TempX", "folder-v1:17:/C:/Windows/TempX", "TempX", ProjectBasis::folder},
      {"C:\\src\\app\\lib", "folder-v1:15:/C:/src/app/lib", "lib", ProjectBasis::folder},
      {"C:\\Users\\ann\\vivide", "folder-v1:20:/C:/Users/ann/vivide", "vivide workspace",
       ProjectBasis::folder},
  };
  for (const auto& c : cases) {
    auto w = resolve(c.path);
    EXPECT_EQ(w.key, c.key) << c.path;
    EXPECT_EQ(w.displayName, c.name) << c.path;
    EXPECT_EQ(w.basis, c.basis) << c.path;
    // With no worktree or batch in the facts, the project's anchor is the working folder itself.
    EXPECT_EQ(w.canonicalAnchor, w.workingFolder) << c.path;
    EXPECT_FALSE(w.batchContainer) << c.path;
  }
}

// canonicalPaths is looked up by the lexical form of the reported path, and its value may be in
// native or slash form. Both spellings end at /C:/src/app, so a link and a differently cased path
// give one project, not three.
TEST(ProjectIdentityResolve, CanonicalFormKeysTheFolder) {
  ProjectPathFacts facts;
  facts.canonicalPaths["/C:/SRC/App"] = "C:\\src\\app";
  facts.canonicalPaths["/C:/link"] = "/C:/src/app";
  auto a = resolve("C:/SRC/App/", facts);
  auto b = resolve("c:\\link", facts);
  EXPECT_EQ(a.key, "folder-v1:11:/C:/src/app");
  EXPECT_EQ(b.key, a.key);
  EXPECT_EQ(b.workingFolder, "/C:/src/app");
}

// /C:/src/app is the main checkout; /C:/src/app-wt a linked worktree of it.
ProjectPathFacts worktreeFacts(string commondir = "../..\n") {
  ProjectPathFacts facts;
  // The walk starts at this marker: the worktree's .git is a file that names its git folder, and
  // commondir inside that folder leads on to the shared one. From
  // /C:/src/app/.git/worktrees/app-wt, "../.." gives /C:/src/app/.git, whose parent is the main
  // checkout.
  facts.markerContents["/C:/src/app-wt/.git"] = "gitdir: C:/src/app/.git/worktrees/app-wt\n";
  facts.markerContents["/C:/src/app/.git/worktrees/app-wt/commondir"] = std::move(commondir);
  // /C:/other/.git belongs to no worktree here. It is listed so that a commondir pointing at it
  // passes the folder check and can fail only on the worktrees check.
  facts.directories = {"/C:/src/app/.git", "/C:/src/app/.git/worktrees/app-wt", "/C:/src/app-wt",
                       "/C:/src/app", "/C:/other/.git"};
  return facts;
}

TEST(ProjectIdentityResolve, LinkedWorktreeSharesItsRepositoryKey) {
  // The main checkout has no marker entry for its .git, so it resolves as a plain folder and gives
  // the key the worktree has to match.
  auto main = resolve("C:\\src\\app", worktreeFacts());
  auto wt = resolve("C:\\src\\app-wt", worktreeFacts());
  EXPECT_EQ(wt.key, "folder-v1:11:/C:/src/app");
  EXPECT_EQ(wt.key, main.key);
  EXPECT_EQ(wt.displayName, "app");
  EXPECT_EQ(wt.basis, ProjectBasis::repositoryWorktree);
  // The working folder stays the worktree's own; only the anchor, and with it the key and name,
  // moves to the main checkout.
  EXPECT_EQ(wt.workingFolder, "/C:/src/app-wt");
  EXPECT_EQ(wt.canonicalAnchor, "/C:/src/app");
  EXPECT_EQ(wt.batchContainer, "/C:/src");
  EXPECT_EQ(wt.batchParentAnchor, "/C:/src/app");

  // A relative gitdir is taken relative to the working folder.
  auto relative = worktreeFacts();
  // From /C:/src/app-wt, "../app" leads to /C:/src/app, the same git folder as before. The line
  // break at the end of the marker is left out here and is not required.
  relative.markerContents["/C:/src/app-wt/.git"] = "gitdir: ../app/.git/worktrees/app-wt";
  EXPECT_EQ(resolve("C:\\src\\app-wt", relative).key, main.key);
}

// Each case breaks one link of the worktree chain and leaves the others whole, so a dropped check
// shows up under its own label. For instance /C:/src/app is a known folder and fails only on its
// ending, while /C:/nowhere/.git has the right ending but is no known folder. The expected result
// is the worktree's own folder key, never an error or an unknown workspace.
TEST(ProjectIdentityResolve, BrokenWorktreeLayoutsFallBackToTheFolder) {
  auto folderKey = string("folder-v1:14:/C:/src/app-wt");
  struct Case {
    const char* what;
    ProjectPathFacts facts;
  } cases[] = {
      {"commondir not ending in /.git", worktreeFacts("/C:/src/app\n")},
      {"commondir not a folder", worktreeFacts("/C:/nowhere/.git")},
      {"git folder not in worktrees", worktreeFacts("/C:/other/.git")},
      {"two-line commondir", worktreeFacts("../..\nx")},
      {"empty commondir", worktreeFacts(" \n")},
      {"no facts", ProjectPathFacts{}},
  };
  for (auto& c : cases) {
    auto w = resolve("C:\\src\\app-wt", c.facts);
    EXPECT_EQ(w.key, folderKey) << c.what;
    EXPECT_EQ(w.basis, ProjectBasis::folder) << c.what;
  }
  auto noPrefix = worktreeFacts();
  // The single space before "gitdir:" is the point: the prefix must open the marker.
  noPrefix.markerContents["/C:/src/app-wt/.git"] = " gitdir: C:/src/app/.git/worktrees/app-wt";
  EXPECT_EQ(resolve("C:\\src\\app-wt", noPrefix).key, folderKey);
  auto notDir = worktreeFacts();
  // Both markers can still be read; only the proof that the git folder is a folder is gone.
  notDir.directories.erase("/C:/src/app/.git/worktrees/app-wt");
  EXPECT_EQ(resolve("C:\\src\\app-wt", notDir).key, folderKey);
}

TEST(ProjectIdentityResolve, DeclaredBatch) {
  ProjectPathFacts facts;
  // The initializer gives the project anchor, the container and the parent anchor, in that order.
  // The entry is found by the lexical form of the working path.
  facts.declaredBatches["/C:/batches/run1/task3"] = {"C:\\batches\\run1", "C:\\batches\\run1",
                                                     "C:\\src\\app"};
  auto w = resolve("C:\\batches\\run1\\task3", facts);
  EXPECT_EQ(w.key, "folder-v1:16:/C:/batches/run1");
  EXPECT_EQ(w.basis, ProjectBasis::declaredBatch);
  EXPECT_EQ(w.batchContainer, "/C:/batches/run1");
  EXPECT_EQ(w.batchParentAnchor, "/C:/src/app");

  // Looked up by the path as reported too; without a parent the anchor stands in.
  facts.declaredBatches.clear();
  // The key is the path exactly as reported, with a lower-case drive and no leading slash. The
  // entry is then refused because /C:/tmpb/x does not lie in /C:/Windows/Temp.
  facts.declaredBatches["c:/tmpb/x"] = {"C:/Windows/Temp/b", "C:/Windows/Temp", nullopt};
  auto tmp = resolve("c:/tmpb/x", facts);
  EXPECT_EQ(tmp.basis, ProjectBasis::folder);  // the container does not hold the working folder
  EXPECT_FALSE(tmp.batchContainer);
  // Here the container does hold the working folder, so the batch counts, and its anchor replaces
  // a path that would otherwise be a temporary workspace.
  facts.declaredBatches["c:/Windows/Temp/x"] = {"C:/Windows/Temp/b", "C:/Windows/Temp", nullopt};
  auto inTemp = resolve("c:/Windows/Temp/x", facts);
  // An anchor from a batch is never a temporary workspace.
  EXPECT_EQ(inTemp.key, "folder-v1:18:/C:/Windows/Temp/b");
  EXPECT_EQ(inTemp.basis, ProjectBasis::declaredBatch);
  EXPECT_EQ(inTemp.batchParentAnchor, "/C:/Windows/Temp/b");
}

// The key follows the anchor, so two calls with one anchor make the same project, and different
// anchors make different ones even under one name.
WorkspaceIdentity named(string name, optional<string> anchor,
                        ProjectBasis basis = ProjectBasis::folder) {
  WorkspaceIdentity w;
  // Has to come before the next line, which moves name away.
  w.key = "folder-v1:" + anchor.value_or(name);
  w.displayName = std::move(name);
  w.canonicalAnchor = anchor;
  w.workingFolder = anchor;
  w.basis = basis;
  return w;
}

TEST(ProjectIdentityDisambiguate, ShortestDistinctParentSuffix) {
  EXPECT_TRUE(P::disambiguated({}).empty());

  // One parent folder is enough here: "work" and "home" already differ. The lib entry has a name
  // to itself and gets no suffix.
  auto out = P::disambiguated(
      {named("app", "/C:/work/app"), named("lib", "/C:/lib"), named("app", "/C:/home/app")});
  EXPECT_EQ(out[0].displayName, "app " + kDot + " /work");
  EXPECT_EQ(out[1].displayName, "lib");
  EXPECT_EQ(out[2].displayName, "app " + kDot + " /home");

  // At depth 1 both suffixes are "x", so a second folder is taken, giving "a/x" and "b/x".
  auto deep = P::disambiguated({named("app", "/C:/a/x/app"), named("app", "/C:/b/x/app")});
  EXPECT_EQ(deep[0].displayName, "app " + kDot + " /a/x");
  EXPECT_EQ(deep[1].displayName, "app " + kDot + " /b/x");

  // A drive root has no parent components: the suffix is empty.
  auto drives = P::disambiguated({named("C:", "/C:"), named("C:", "/server/C:")});
  EXPECT_EQ(drives[0].displayName, "C: " + kDot + " /");
  EXPECT_EQ(drives[1].displayName, "C: " + kDot + " /server");

  // Same key twice, generic workspaces and unknowns stay as they are.
  auto same = P::disambiguated({named("app", "/C:/a/app"), named("app", "/C:/a/app")});
  EXPECT_EQ(same[0].displayName, "app");
  auto generic =
      P::disambiguated({named("Temporary workspace", "/t/a", ProjectBasis::genericWorkspace),
                        named("Temporary workspace", "/t/b", ProjectBasis::genericWorkspace)});
  EXPECT_EQ(generic[0].displayName, "Temporary workspace");
  EXPECT_EQ(generic[1].displayName, "Temporary workspace");
}

// The parents of /C:/x/app are "C:" and "x". Depth 1 and depth 2 both clash, no deeper one exists,
// and the full parent path is kept although it separates nothing.
TEST(ProjectIdentityDisambiguate, IdenticalParentsUseTheLastDepthTried) {
  // Different keys with the same anchor text cannot be told apart.
  auto a = named("app", "/C:/x/app");
  auto b = a;
  b.key = "other";
  auto out = P::disambiguated({a, b});
  EXPECT_EQ(out[0].displayName, "app " + kDot + " /C:/x");
  EXPECT_EQ(out[1].displayName, "app " + kDot + " /C:/x");
}

// The naming rule read directly: for each depth from 1, the member's last
// `depth` parent folders, until no project of another key has the same.
std::vector<string> namesByDefinition(const std::vector<WorkspaceIdentity>& all) {
  // Splits the anchor into its parent folders; the slash added at the end flushes the last piece.
  auto parentsOf = [](const WorkspaceIdentity& w) {
    std::vector<string> parts;
    std::string piece;
    for (char c : w.canonicalAnchor.value_or("") + "/") {
      if (c != '/') {
        piece += c;
      } else if (!piece.empty()) {
        parts.push_back(std::move(piece));
        piece.clear();
      }
    }
    // The last component is the project's own folder, not a parent: /C:/x/app leaves "C:" and "x".
    if (!parts.empty()) parts.pop_back();
    return parts;
  };
  auto suffix = [](const std::vector<string>& parts, std::size_t depth) {
    string out;
    // A depth beyond the number of parents is cut to it, so the start index cannot wrap below
    // zero. With three parents, depth 1 starts at index 2 and depth 5 at 0.
    for (std::size_t i = parts.size() - std::min(depth, parts.size()); i < parts.size(); ++i) {
      out += (out.empty() ? "" : "/") + parts[i];
    }
    return out;
  };
  std::vector<string> names;
  for (const auto& self : all) {
    // Generic, unknown and anchorless projects keep their bare name further down, but they still
    // count as others of that name for everyone else.
    bool otherKey = false;
    for (const auto& o : all)
      otherKey = otherKey || (o.displayName == self.displayName && o.key != self.key);
    if (!otherKey || self.basis == ProjectBasis::genericWorkspace ||
        self.basis == ProjectBasis::unknown || !self.canonicalAnchor) {
      names.push_back(self.displayName);
      continue;
    }
    const auto own = parentsOf(self);
    string chosen;
    for (std::size_t depth = 1; depth <= std::max<std::size_t>(1, own.size()); ++depth) {
      // If every depth clashes, the loop ends with the deepest suffix still in chosen, which is
      // the outcome for identical parents.
      chosen = suffix(own, depth);
      bool clash = false;
      for (const auto& o : all) {
        clash = clash || (o.displayName == self.displayName && o.key != self.key &&
                          suffix(parentsOf(o), depth) == chosen);
      }
      if (!clash) break;
    }
    names.push_back(self.displayName + " " + kDot + " /" + chosen);
  }
  return names;
}

TEST(ProjectIdentityDisambiguate, AgreesWithTheRuleOnRandomGroups) {
  // The seed is fixed, so a failing round comes back when the same build is run again.
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    std::vector<WorkspaceIdentity> all;
    const int count = 2 + pick(8);
    for (int i = 0; i < count; ++i) {
      string anchor;
      // Up to four parent folders drawn from only three letters make shared suffixes frequent,
      // which is where the depth search has work to do.
      for (int d = pick(5); d > 0; --d) anchor += "/" + string(1, static_cast<char>('a' + pick(3)));
      auto w = named(pick(3) == 0 ? "lib" : "app", anchor + "/" + (pick(2) ? "app" : "lib"),
                     pick(6) == 0 ? ProjectBasis::genericWorkspace : ProjectBasis::folder);
      // Members with this key can differ in anchor and name; they must not count as clashes with
      // one another.
      if (pick(5) == 0) w.key = "shared";  // the same key under other paths
      if (pick(9) == 0) w.canonicalAnchor = nullopt;
      all.push_back(w);
    }
    std::vector<string> names;
    for (const auto& w : P::disambiguated(all)) names.push_back(w.displayName);
    // Stops at the first round that differs, since the round number is enough to find the group
    // again.
    ASSERT_EQ(names, namesByDefinition(all)) << "round " << round;
  }
}

TEST(ProjectIdentityJson, WorkspaceIdentityRoundTripAndErrors) {
  // A linked worktree fills all four optional fields, so the round trip covers each of them.
  auto w = resolve("C:\\src\\app-wt", worktreeFacts());
  auto text = base::encodeJson(w);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*base::decodeJson<WorkspaceIdentity>(*text), w);

  auto unknown = resolve(nullopt);
  auto json = toJson(unknown);
  // Unset optionals are left out of the object and not written as null; reading accepts both, as
  // the next check shows for workingFolder.
  EXPECT_EQ(json.size(), 3u);  // key, displayName, basis only

  EXPECT_TRUE(base::decodeJson<WorkspaceIdentity>(
                  R"({"key":"k","displayName":"d","basis":"folder","workingFolder":null})")
                  .ok());
  // Basis names are matched with their case. The two checks after this cover a missing required
  // field and a key of the wrong type.
  EXPECT_FALSE(
      base::decodeJson<WorkspaceIdentity>(R"({"key":"k","displayName":"d","basis":"Folder"})")
          .ok());
  EXPECT_FALSE(base::decodeJson<WorkspaceIdentity>(R"({"key":"k","basis":"folder"})").ok());
  EXPECT_FALSE(
      base::decodeJson<WorkspaceIdentity>(R"({"key":1,"displayName":"d","basis":"folder"})").ok());

  DeclaredProjectBatch batch{"/a", "/b", nullopt};
  // The exact text pins both the field names and their order, and shows the absent parent left
  // out.
  EXPECT_EQ(toJson(batch).dump(), R"({"projectAnchor":"/a","container":"/b"})");
  EXPECT_EQ(*base::decodeJson<DeclaredProjectBatch>(toJson(batch).dump()), batch);
}

}  // namespace
}  // namespace oskel::engine
