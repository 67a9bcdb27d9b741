#include "engine/core/registry/project_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_set>

#include "base/crypto.h"
#include "base/file_io.h"
#include "engine/core/registry/project_registry_file.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using Kind = ProjectRegistry::StorageState::Kind;
using State = ProjectRegistry::StorageState;

// U+00B7 written as its two UTF-8 bytes, so the expected names do not depend on how the compiler
// reads the source file's encoding.
const std::string kMiddleDot = "\xC2\xB7";

// Fixed values instead of the machine's own, so that the same paths resolve alike wherever the
// tests run.
ProjectIdentityEnvironment windowsEnvironment() {
  return {"C:\\Users\\ann", {"C:\\Temp"}, {"vivide"}};
}

// The client matters little for most tests: with an absolute path the request's key comes from the
// path alone, so claude serves as the default and a test names another client only to show that.
ProjectAdmissionRequest at(std::string path, ClientKind client = ClientKind::claude) {
  return ProjectAdmissionRequest(std::move(path), client, std::nullopt);
}

// A file that cannot be read gives an empty string, so this alone cannot tell a missing file from
// an empty one; tests that care ask fs::exists as well. The 32 MiB limit lies above the registry's
// own 16 MiB, so a file the registry refuses for its size could still be read here.
std::string readAll(const std::string& path) {
  auto read = base::readFileLimited(path, 32 * 1024 * 1024);
  return read.ok() ? *read : std::string();
}

// Makes the parent folder first, since the fixture only chooses a path and creates nothing. The
// stream is a temporary that closes at the end of its statement, so the bytes are in the file
// before a registry looks at it, and binary mode keeps line ends as given.
void writeAll(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Holds the temporary path and the counters that the registries of one test share. The callbacks
// given to a registry point back into this object, so a registry must not outlive its test. The
// counters go on from one open() to the next: ids, seeds, captures, writes and notices belong to
// the test, not to a single run, and a test that wants them per run resets them itself.
class RegistryTest : public ::testing::Test {
 protected:
  // Only names are made here, under a random folder so that tests running side by side do not
  // meet. The first admission therefore finds no file, which is the ordinary first start.
  void SetUp() override {
    root = (fs::temp_directory_path() / ("oskel-registry-" + base::randomUuidString())).string();
    file = root + "/Engine/project-registry-v1.json";
  }
  // Runs after the test body, when the registries held in its local variables are already gone.
  void TearDown() override { fs::remove_all(root); }

  // A registry as one engine run makes it: counting ids and seeds so that
  // runs are predictable, and a capture that counts its calls.
  std::unique_ptr<ProjectRegistry> open(
      ProjectAliasCatalogue catalogue = ProjectAliasCatalogue::shipped(),
      std::shared_ptr<ProjectRegistryHistory> history = nullptr,
      std::optional<std::string> at = std::nullopt) {
    // An absent `at` means the fixture's file, not a registry without a file; a test that wants
    // the latter has to build its registry itself.
    auto r = std::make_unique<ProjectRegistry>(
        at ? at : std::optional<std::string>(file), windowsEnvironment(), std::move(history),
        std::move(catalogue),
        [this](const std::vector<std::string>& paths, const ProjectIdentityEnvironment&) {
          // Counted and recorded on entry, so a test can prove that known folders are not looked
          // up again and that requests sharing a key are looked up once.
          ++captures;
          capturedPaths = paths;
          return facts;
        },
        [this](std::string_view bytes, const std::string& path) -> base::Status {
          // Counts attempts, not successes: a write that is made to fail below still adds one.
          ++writes;
          if (failWrites) return base::Error{"disk full"};
          // The parent folder is made at the first write, because SetUp leaves it out and an
          // atomic write into a folder that does not exist would fail.
          auto made = base::createDirectories(fs::path(path).parent_path().string());
          if (!made) return made;
          return base::writeFileAtomically(path, bytes);
        },
        [this] {
          // Ids queued by a test are handed out first, in order; after that come ID-0, ID-1 and so
          // on. Because the count lasts for the whole test, a second run does not hand out an id
          // the first one has already stored.
          if (ids.empty()) return "ID-" + std::to_string(nextID++);
          auto id = ids.front();
          ids.erase(ids.begin());
          return id;
        },
        [this] { return nextSeed++; });
    r->setNotice([this](const std::string& reason) { notices.push_back(reason); });
    return r;
  }

  std::string root;
  std::string file;
  ProjectPathFacts facts;
  int captures = 0;
  std::vector<std::string> capturedPaths;
  int writes = 0;
  // May be switched while a registry is open, since the writer reads it at each call; this is how
  // a test makes a failing disk recover.
  bool failWrites = false;
  int nextID = 0;
  std::vector<std::string> ids;
  std::uint64_t nextSeed = 100;
  std::vector<std::string> notices;
};

// The number in a key is the length of the path after it: "/C:/src/app/lib" has 15 characters. The
// lookup uses another spelling of the folder, with a small drive letter, forward slashes and a
// closing slash, and must still reach the same workspace.
TEST_F(RegistryTest, FirstFolderGetsTheFirstAliasAndTheFileIsWritten) {
  auto registry = open();
  auto p = registry->admit({at("C:\\src\\app\\lib")}, Instant{10.5});
  auto workspace = p.workspace(at("c:/src/app/lib/"));
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->key, "folder-v1:15:/C:/src/app/lib");
  const auto& allocation = p.allocations.at(workspace->key);
  EXPECT_EQ(allocation.alias, "Clover");
  EXPECT_EQ(allocation.ordinal, 0u);
  EXPECT_TRUE(allocation.persisted);
  EXPECT_EQ(p.displayNames.at(workspace->key), "lib");
  EXPECT_EQ(registry->storageState(), State::of(Kind::writable));
  // Compares every byte, so a change in key order, number form or white space shows up here.
  // Allocations carry the folder key ("folder-v1:") while workspaces are filed under the request's
  // key ("cwd-path-v1:"), and the two are joined by the workspace's "key".
  EXPECT_EQ(
      readAll(file),
      R"({"allocations":[{"alias":"Clover","canonicalKey":"folder-v1:15:/C:/src/app/lib","catalogueApproved":true,)"
      R"("catalogueVersion":1,"createdAt":10.5,"id":{"rawValue":"ID-0"},"ordinal":0,"persisted":true,"seed":100}],)"
      R"("nextAliases":{},"nextOrdinal":1,"version":1,"workspaces":{"cwd-path-v1:15:/C:/src/app/lib":)"
      R"({"basis":"folder","canonicalAnchor":"/C:/src/app/lib","displayName":"lib",)"
      R"("key":"folder-v1:15:/C:/src/app/lib","workingFolder":"/C:/src/app/lib"}}})");
}

// Identity must come from the stored text and not from the order of admission: the second run asks
// for the folders in other spellings, yet each keeps its id, alias, seed and first creation time.
TEST_F(RegistryTest, SameFolderAfterRestartKeepsIdentityAndAlias) {
  ProjectRegistryProjection first;
  {
    auto run1 = open();
    run1->admit({at("C:\\src\\one")}, Instant{1});
    // This projection covers the whole registry, so it holds both folders and can be compared with
    // the second run's as it stands.
    first = run1->admit({at("C:\\src\\two"), at("C:\\src\\one")}, Instant{2});
  }
  const std::string before = readAll(file);
  // Reset so that the check after the second run counts that run alone; captures is left running,
  // which is why it is expected to be 2 and not 0.
  writes = 0;
  auto run2 = open();
  auto again = run2->admit({at("C:/src/two/"), at("c:\\src\\one")}, Instant{99});
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(captures, 2);  // only the two calls of the first run that brought new keys
  EXPECT_EQ(readAll(file), before);
  EXPECT_EQ(again.allocations, first.allocations);
  const auto& one = again.allocations.at("folder-v1:11:/C:/src/one");
  EXPECT_EQ(one.alias, "Clover");
  EXPECT_EQ(one.id.rawValue, "ID-0");
  EXPECT_EQ(one.seed, 100u);
  EXPECT_EQ(one.createdAt, Instant{1});
  EXPECT_TRUE(one.persisted);
  EXPECT_EQ(again.allocations.at("folder-v1:11:/C:/src/two").alias, "Milo");

  // A new folder in the second run continues the ordinals.
  auto three = run2->admit({at("C:\\src\\three")}, Instant{100});
  // Ordinals 0 and 1 are taken in the stored file, so the new folder gets 2 and with it the third
  // name of the catalogue. Had the counter not been stored, it would start again at 0 and clash
  // with "Clover".
  EXPECT_EQ(three.allocations.at("folder-v1:13:/C:/src/three").ordinal, 2u);
  EXPECT_EQ(three.allocations.at("folder-v1:13:/C:/src/three").alias, "Pip");
}

// The worktree's ".git" is a file that points to its folder inside the repository, and "commondir"
// there leads back: "../.." from "/C:/src/app/.git/worktrees/app-wt" is "/C:/src/app/.git", whose
// parent "/C:/src/app" becomes the shared key. Two workspaces remain, one for each request, but
// they share one allocation and so one alias.
TEST_F(RegistryTest, LinkedWorktreeSharesItsRepositoryProject) {
  facts.markerContents["/C:/src/app-wt/.git"] = "gitdir: C:/src/app/.git/worktrees/app-wt\n";
  facts.markerContents["/C:/src/app/.git/worktrees/app-wt/commondir"] = "../..\n";
  facts.directories = {"/C:/src/app/.git", "/C:/src/app/.git/worktrees/app-wt"};
  auto registry = open();
  auto p =
      registry->admit({at("C:\\src\\app-wt", ClientKind::codex), at("C:\\src\\app")}, Instant{0});
  EXPECT_EQ(p.workspaces.size(), 2u);
  ASSERT_EQ(p.allocations.size(), 1u);
  EXPECT_EQ(p.workspace(at("C:\\src\\app-wt"))->key, "folder-v1:11:/C:/src/app");
  EXPECT_EQ(p.workspace(at("C:\\src\\app"))->key, "folder-v1:11:/C:/src/app");
  EXPECT_EQ(p.workspace(at("C:\\src\\app-wt"))->basis, ProjectBasis::repositoryWorktree);
  // The capture is given the paths as the caller spelled them, in request order, and not their
  // normalised form.
  EXPECT_EQ(capturedPaths, (std::vector<std::string>{"C:\\src\\app-wt", "C:\\src\\app"}));
}

// Two folders named "app" are told apart by their parent folder, while "lib", which nothing else
// shares, keeps its plain name.
TEST_F(RegistryTest, SameFolderNamesAreDisambiguated) {
  auto registry = open();
  auto p =
      registry->admit({at("C:\\work\\app"), at("C:\\home\\app"), at("C:\\work\\lib")}, Instant{0});
  EXPECT_EQ(p.displayNames.at("folder-v1:12:/C:/work/app"), "app " + kMiddleDot + " /work");
  EXPECT_EQ(p.displayNames.at("folder-v1:12:/C:/home/app"), "app " + kMiddleDot + " /home");
  EXPECT_EQ(p.displayNames.at("folder-v1:12:/C:/work/lib"), "lib");
  // The stored workspace keeps its own name; only the projection's names differ.
  EXPECT_EQ(p.workspaces.at(at("C:\\work\\app").key).displayName, "app");
  // The answer is keyed by the path as it was asked for. A relative path and a folder that was
  // never admitted are left out without an error, so a caller must look a path up before using its
  // card.
  auto cards = registry->cardIdentities({"C:\\home\\app", "relative", "C:\\never"});
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards.at("C:\\home\\app").displayName, "app " + kMiddleDot + " /home");
  EXPECT_EQ(cards.at("C:\\home\\app").alias, "Milo");
}

// Names that change with a later admission are changed in the registry's
// projection; one a caller still holds keeps the names it was given.
TEST_F(RegistryTest, NamesToldApartLaterLeaveAHeldProjectionAsItWas) {
  auto registry = open();
  auto first =
      registry->admitSince({at("C:\\work\\app"), at("C:\\x\\y")}, Instant{0}, std::nullopt);
  ASSERT_TRUE(first.projection);
  // This admission brings a second "app", so the name of the first changes too. The caller still
  // holds the earlier projection, which therefore may not be altered in place.
  auto second = registry->admitSince({at("C:\\home\\app")}, Instant{1}, first.revision);
  ASSERT_TRUE(second.projection);
  EXPECT_EQ(first.projection->displayNames,
            (std::map<std::string, std::string>{{"folder-v1:12:/C:/work/app", "app"},
                                                {"folder-v1:7:/C:/x/y", "y"}}));
  const std::map<std::string, std::string> told = {
      {"folder-v1:12:/C:/work/app", "app " + kMiddleDot + " /work"},
      {"folder-v1:12:/C:/home/app", "app " + kMiddleDot + " /home"},
      {"folder-v1:7:/C:/x/y", "y"}};
  EXPECT_EQ(second.projection->displayNames, told);

  // Held by no one else, the projection is changed where it is.
  first = {};
  // Letting go of both results leaves the registry as the only holder, so the next admission goes
  // through the other way of changing names; the names told apart before must survive it.
  second = {};
  auto third = registry->admit({at("C:\\srv\\app"), at("C:\\srv\\y")}, Instant{2});
  EXPECT_EQ(third.displayNames.at("folder-v1:12:/C:/work/app"), "app " + kMiddleDot + " /work");
  EXPECT_EQ(third.displayNames.at("folder-v1:11:/C:/srv/app"), "app " + kMiddleDot + " /srv");
  EXPECT_EQ(third.displayNames.at("folder-v1:7:/C:/x/y"), "y " + kMiddleDot + " /x");
  EXPECT_EQ(third.displayNames.at("folder-v1:9:/C:/srv/y"), "y " + kMiddleDot + " /srv");
  EXPECT_EQ(third.displayNames.size(), 5u);
}

// With an absolute working path the key is its length and normalised text. Without one, the client
// and the source stand in, each with its length in front: "codex" gives 5 and "/D:/s" gives 5. A
// source that is not absolute either is replaced by "unresolved-source", 17 characters long. The
// lengths mark where each part ends, so two different pairs cannot run together into one key.
TEST(ProjectAdmissionRequest, KeyDependsOnTheClientOnlyWithoutAWorkingPath) {
  EXPECT_EQ(ProjectAdmissionRequest("c:\\src\\app\\", ClientKind::codex, "D:\\x").key,
            "cwd-path-v1:11:/C:/src/app");
  EXPECT_EQ(ProjectAdmissionRequest("C:/src/app", ClientKind::gemini, std::nullopt).key,
            "cwd-path-v1:11:/C:/src/app");
  EXPECT_EQ(ProjectAdmissionRequest(std::nullopt, ClientKind::codex, "D:\\s").key,
            "cwd-unknown-v1:5:codex5:/D:/s");
  EXPECT_EQ(ProjectAdmissionRequest("relative", ClientKind::codex, "also-relative").key,
            "cwd-unknown-v1:5:codex17:unresolved-source");
  // Equality is stricter than the key: the claude and codex requests for one folder share a key
  // but count as two members, and only the exact repeat falls away.
  std::unordered_set<ProjectAdmissionRequest> set{at("C:\\a"), at("C:\\a"),
                                                  at("C:\\a", ClientKind::codex)};
  EXPECT_EQ(set.size(), 2u);
}

TEST_F(RegistryTest, AdmissionRules) {
  auto registry = open(ProjectAliasCatalogue(5, true, {"A", "B", "C"}));
  // Empty list: loads, never captures or writes.
  registry->admit({}, Instant{0});
  EXPECT_EQ(captures, 0);
  EXPECT_EQ(writes, 0);

  // Two requests with one key: only the first is resolved.
  ids = {"", "SAME", "SAME"};  // an empty id and one already used are replaced by UUIDs
  auto p = registry->admit(
      {at("C:\\a", ClientKind::codex), at("c:/a/", ClientKind::gemini), at("C:\\b"), at("C:\\c")},
      Instant{0});
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(capturedPaths, (std::vector<std::string>{"C:\\a", "C:\\b", "C:\\c"}));
  // The second request for this folder, from another client, shares the key and adds neither a
  // workspace nor a capture.
  EXPECT_EQ(p.workspaces.at(at("C:\\a").key).workingFolder, "/C:/a");
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/a").id.rawValue.size(), 36u);
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/b").id.rawValue, "SAME");
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/c").id.rawValue.size(), 36u);

  // Known keys: no capture, no write.
  registry->admit({at("C:\\a"), at("C:\\b")}, Instant{1});
  // The three folders of the earlier call were saved together in one write, and asking for two of
  // them again adds none.
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(writes, 1);

  // Ordinals 0 to 2 used the three plain names, so these five folders have 3 to 7. The name is the
  // ordinal modulo 3 and the number counts the rounds: 3 gives "A 2", and 7 gives index 1 in the
  // third round, "B 3". This keeps aliases unique when the catalogue is shorter than the list of
  // projects.
  std::vector<std::string> aliases;
  for (int i = 0; i < 5; ++i) {
    auto q = registry->admit({at("C:\\x" + std::to_string(i))}, Instant{2});
    aliases.push_back(q.allocations.at("folder-v1:6:/C:/x" + std::to_string(i)).alias);
  }
  EXPECT_EQ(aliases, (std::vector<std::string>{"A 2", "B 2", "C 2", "A 3", "B 3"}));

  // A workspace without an allocation is answered with its own key as the id, so callers get a
  // usable value and not an error.
  WorkspaceIdentity stranger;
  stranger.key = "folder-v1:6:/C:/zz";
  EXPECT_EQ(p.projectID(stranger).rawValue, "folder-v1:6:/C:/zz");
  // With everything stored already, a retry counts as success.
  EXPECT_TRUE(registry->retryPersistence());
}

// The folder "t1" is filed under its batch folder and gets no project of its own. The declared
// parent was not asked for, so it waits until both requests have their ordinals, 0 and 1, and
// takes 2; admitting it earlier would shift the ordinal and alias of "C:\other".
TEST_F(RegistryTest, DeclaredBatchParentIsAdmittedAfterThePendingRequests) {
  facts.declaredBatches["/C:/batch/t1"] = {"C:\\batch", "C:\\batch", "C:\\src\\parent"};
  auto registry = open();
  auto p = registry->admit({at("C:\\batch\\t1"), at("C:\\other")}, Instant{0});
  EXPECT_EQ(p.allocations.at("folder-v1:9:/C:/batch").ordinal, 0u);
  EXPECT_EQ(p.allocations.at("folder-v1:9:/C:/other").ordinal, 1u);
  EXPECT_EQ(p.allocations.at("folder-v1:14:/C:/src/parent").ordinal, 2u);
  EXPECT_TRUE(p.workspaces.contains(at("C:/src/parent").key));
}

TEST_F(RegistryTest, MemoryOnlyRegistryNeverWrites) {
  // Built by hand because open() would put the fixture's file in place of the absent path.
  auto memory = std::make_unique<ProjectRegistry>(
      std::nullopt, windowsEnvironment(), nullptr, ProjectAliasCatalogue::shipped(),
      [](const auto&, const auto&) { return ProjectPathFacts{}; },
      [this](std::string_view, const std::string&) {
        ++writes;
        return base::okStatus();
      });
  auto p = memory->admit({at("C:\\a")}, Instant{0});
  EXPECT_EQ(memory->storageState(), State::of(Kind::memoryOnly));
  EXPECT_FALSE(p.allocations.begin()->second.persisted);
  EXPECT_EQ(writes, 0);
  // False although nothing failed: without a file there is nowhere to store the projects, so a
  // caller cannot read this as an error by itself.
  EXPECT_FALSE(memory->retryPersistence());
}

// A valid version-1 document with one allocation, for doctoring.
std::string document(const std::string& allocationsJson = "",
                     const std::string& workspacesJson = "", const std::string& nextOrdinal = "2",
                     const std::string& nextAliases = "{}") {
  // An empty argument picks the default, so a test that wants an empty list or map must pass "[]"
  // or "{}". The default workspace refers to the default allocation's key; replacing one without
  // the other breaks that link, and the text is then refused for that reason. The default
  // nextOrdinal of 2 leaves a gap after ordinal 0, which is allowed.
  std::string allocations =
      allocationsJson.empty()
          ? R"([{"alias":"Clover","canonicalKey":"folder-v1:5:/C:/a","catalogueApproved":true,)"
            R"("catalogueVersion":1,"createdAt":-5.25,"id":{"rawValue":"X"},"ordinal":0,)"
            R"("persisted":true,"seed":18446744073709551615}])"
          : allocationsJson;
  std::string workspaces =
      workspacesJson.empty()
          ? R"({"cwd-path-v1:5:/C:/a":{"basis":"folder","canonicalAnchor":"/C:/a",)"
            R"("displayName":"a","key":"folder-v1:5:/C:/a","workingFolder":"/C:/a"}})"
          : workspacesJson;
  return R"({"allocations":)" + allocations + R"(,"nextAliases":)" + nextAliases +
         R"(,"nextOrdinal":)" + nextOrdinal + R"(,"version":1,"workspaces":)" + workspaces + "}";
}

std::string allocation(const std::string& alias, const std::string& key, const std::string& id,
                       int ordinal) {
  // The values go into the text without escaping, so they must not hold quotes or backslashes.
  return R"({"alias":")" + alias + R"(","canonicalKey":")" + key +
         R"(","catalogueApproved":true,"catalogueVersion":1,"createdAt":0,"id":{"rawValue":")" +
         id + R"("},"ordinal":)" + std::to_string(ordinal) + R"(,"persisted":true,"seed":1})";
}

// Each refused text breaks one rule while the rest stays valid, so that the rule under test
// decides the result. The version is judged before the other members: a bare version 3 is reported
// as newer, not as incomplete. The edges are tested from both sides where it matters: ordinal 2
// with nextOrdinal 2 is refused because ordinals must stay below it, and a carried count of
// 16777216 loads while 16777217 does not.
TEST_F(RegistryTest, LoadingDoctoredFiles) {
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // absent: no file
    State expected;
  } cases[] = {
      {"missing", std::nullopt, State::of(Kind::writable)},
      {"valid", document(), State::of(Kind::writable)},
      {"empty", "", State::of(Kind::readOnlyCorrupt)},
      {"truncated JSON", document().substr(0, 120), State::of(Kind::readOnlyCorrupt)},
      {"not JSON", "hello", State::of(Kind::readOnlyCorrupt)},
      {"not an object", "[1]", State::of(Kind::readOnlyCorrupt)},
      {"version 3", R"({"version":3})", State::readOnlyNewer(3)},
      {"version 0", R"({"version":0,"allocations":[]})", State::of(Kind::readOnlyCorrupt)},
      {"version -1", R"({"version":-1})", State::of(Kind::readOnlyCorrupt)},
      {"version missing", R"({"allocations":[]})", State::of(Kind::readOnlyCorrupt)},
      {"version a string", R"({"version":"1"})", State::of(Kind::readOnlyCorrupt)},
      {"version 1, keys missing", R"({"version":1})", State::of(Kind::readOnlyCorrupt)},
      {"seed as a fraction",
       document(
           R"([{"alias":"A","canonicalKey":"folder-v1:5:/C:/a","catalogueApproved":true,"catalogueVersion":1,"createdAt":0,"id":{"rawValue":"X"},"ordinal":0,"persisted":true,"seed":1.5}])"),
       State::of(Kind::readOnlyCorrupt)},
      {"id a bare string",
       document(
           R"([{"alias":"A","canonicalKey":"folder-v1:5:/C:/a","catalogueApproved":true,"catalogueVersion":1,"createdAt":0,"id":"X","ordinal":0,"persisted":true,"seed":1}])"),
       State::of(Kind::readOnlyCorrupt)},
      {"repeated alias",
       document("[" + allocation("A", "folder-v1:5:/C:/a", "X", 0) + "," +
                allocation("A", "k2", "Y", 1) + "]"),
       State::of(Kind::readOnlyCorrupt)},
      {"repeated ordinal",
       document("[" + allocation("A", "folder-v1:5:/C:/a", "X", 0) + "," +
                allocation("B", "k2", "Y", 0) + "]"),
       State::of(Kind::readOnlyCorrupt)},
      {"repeated key",
       document("[" + allocation("A", "folder-v1:5:/C:/a", "X", 0) + "," +
                allocation("B", "folder-v1:5:/C:/a", "Y", 1) + "]"),
       State::of(Kind::readOnlyCorrupt)},
      {"repeated id",
       document("[" + allocation("A", "folder-v1:5:/C:/a", "X", 0) + "," +
                allocation("B", "k2", "X", 1) + "]"),
       State::of(Kind::readOnlyCorrupt)},
      {"empty alias", document("[" + allocation("", "folder-v1:5:/C:/a", "X", 0) + "]"),
       State::of(Kind::readOnlyCorrupt)},
      {"empty id", document("[" + allocation("A", "folder-v1:5:/C:/a", "", 0) + "]"),
       State::of(Kind::readOnlyCorrupt)},
      {"ordinal at nextOrdinal", document("[" + allocation("A", "folder-v1:5:/C:/a", "X", 2) + "]"),
       State::of(Kind::readOnlyCorrupt)},
      {"nextOrdinal exhausted", document("", "", "18446744073709551615"),
       State::of(Kind::readOnlyCorrupt)},
      {"nextAliases too large", document("", "", "2", R"({"x":16777217})"),
       State::of(Kind::readOnlyCorrupt)},
      {"nextAliases at the limit", document("", "", "2", R"({"x":16777216})"),
       State::of(Kind::writable)},
      {"workspace without allocation",
       document("", R"({"r":{"basis":"folder","displayName":"z","key":"nope"}})"),
       State::of(Kind::readOnlyCorrupt)},
      {"unknown basis",
       document("", R"({"r":{"basis":"Folder","displayName":"a","key":"folder-v1:5:/C:/a"}})"),
       State::of(Kind::readOnlyCorrupt)},
  };
  for (const auto& c : cases) {
    // The cases share one path, so a file left by the case before would hide what "missing" is
    // meant to show.
    fs::remove_all(root);
    if (c.bytes) writeAll(file, *c.bytes);
    writes = 0;
    notices.clear();
    auto registry = open();
    // Admitting an unknown folder makes the registry load the file and, where it may, write it, so
    // one call brings out both the state and any unwanted write.
    registry->admit({at("C:\\new")}, Instant{0});
    EXPECT_EQ(registry->storageState(), c.expected) << c.what;
    if (!c.expected.permitsWriting()) {
      EXPECT_EQ(writes, 0) << c.what;
      // The bytes are present in this branch, as the one case without a file is expected to be
      // writable.
      EXPECT_EQ(readAll(file), *c.bytes) << c.what << ": the file must be left as found";
      // A registry the engine does not use is said, once.
      ASSERT_EQ(notices.size(), 1u) << c.what;
      // Searching backwards from position 0 can only match at the start, which makes this a test
      // for the prefix.
      EXPECT_EQ(notices[0].rfind("the project registry ", 0), 0u) << notices[0];
    } else {
      EXPECT_EQ(writes, 1) << c.what;
      EXPECT_EQ(notices, std::vector<std::string>{}) << c.what;
    }
  }
}

// The largest 64-bit seed would be rounded if it passed through a double, which holds 53 bits
// exactly, so this value shows that integers are read and written as integers.
TEST_F(RegistryTest, ValidFileLoadsExactly) {
  writeAll(file, document("", "", "2", R"({"kept":3})"));
  auto registry = open();
  auto cards = registry->cardIdentities();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].characterSeed, UINT64_MAX);
  EXPECT_EQ(registry->createdAt(ProjectID("X")), Instant{-5.25});
  EXPECT_EQ(registry->createdAt(ProjectID("nope")), std::nullopt);
  // Ordinal 1 is free in the file but is not filled: the new folder takes the stored nextOrdinal,
  // 2, and so the third alias.
  auto p = registry->admit({at("C:\\b")}, Instant{3});
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/b").ordinal, 2u);
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/b").alias, "Pip");
  // The seed and the carried map survive a write unchanged.
  auto written = readAll(file);
  EXPECT_NE(written.find(R"("seed":18446744073709551615)"), std::string::npos);
  EXPECT_NE(written.find(R"("nextAliases":{"kept":3})"), std::string::npos);
}

TEST_F(RegistryTest, OversizedFileIsNotReadAndExactLimitIs) {
  auto padded = [](std::size_t total) {
    std::string doc = document();
    std::string pad(total - doc.size(), ' ');  // white space is valid JSON padding
    return doc + pad;
  };
  // One byte over 16 MiB. The padding is valid JSON, so nothing but the length can be the cause of
  // the refusal.
  writeAll(file, padded(16777217));
  int reads = 0;
  {
    auto registry = open();
    auto access = ProjectRegistryFileAccess::platform();
    // The platform's read function is copied before the member is replaced; otherwise the wrapper
    // would call itself.
    auto read = access.read;
    access.read = [&](const std::string& p, std::size_t max) {
      ++reads;
      return read(p, max);
    };
    registry->setFileAccess(access);
    registry->admit({at("C:\\new")}, Instant{0});
    EXPECT_EQ(registry->storageState(), State::of(Kind::readOnlyCorrupt));
    // The size is asked for before the content, so an oversized file is never brought into memory.
    EXPECT_EQ(reads, 0);
  }
  EXPECT_EQ(fs::file_size(file), 16777217u);

  writeAll(file, padded(16777216));
  auto registry = open();
  EXPECT_EQ(registry->cardIdentities().size(), 1u);
  EXPECT_EQ(registry->storageState(), State::of(Kind::writable));
}

// Hostile files within the byte limit: what the document does not hold is
// passed over without being kept, and the file is read; so is a carried map
// of tiny names out of the writer's order, each kept as its text and four
// bytes. Entries that become records, each tiny, are refused as they grow
// past what a registry may keep, said so, and the file is left as found.
TEST_F(RegistryTest, HostileFilesAreReadOrRefusedWithoutKeepingThem) {
  // A small limit keeps the test quick. The bound on kept records in the expected message, 196608,
  // is three times this value.
  constexpr std::uint64_t kLimit = 64 * 1024;
  struct Case {
    const char* what;
    const char* item;    // repeated in a member before the document's own
    const char* member;  // where the items stand
    bool read;
  } cases[] = {{"empty arrays", "[]", "junk", true},
               {"empty objects", "{}", "junk", true},
               {"one-digit numbers", "7", "junk", true},
               {"white space", nullptr, nullptr, true},
               {"empty arrays in an allocations given again", "[]", "allocations", true},
               {"tiny carried names out of order", "\"n%d\":1", "nextAliases", true},
               {"tiny workspaces", R"("w%d":{"basis":"folder","displayName":"d","key":"k"})",
                "workspaces", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    notices.clear();
    std::string bytes = document();
    // Carried names and workspaces are members of an object, while the other two kinds stand in an
    // array; this picks the brackets to match.
    const bool map =
        c.member && std::string(c.member) != "allocations" && std::string(c.member) != "junk";
    if (c.item) {
      std::string junk = std::string("{\"") + c.member + (map ? "\":{" : "\":[");
      // Adds items until the text is nearly as long as the limit allows, leaving 16 bytes for the
      // joints.
      for (int i = 0; junk.size() + bytes.size() + 16 < kLimit; ++i) {
        char item[96];
        // The item serves as the format. Items without a %d ignore the extra argument, and the
        // others get a distinct name each; counting up puts "n10" after "n9", which is not sorted
        // order.
        std::snprintf(item, sizeof item, c.item, i);
        junk += std::string(item) + ",";
      }
      // Turns the comma after the last item into the closing bracket.
      junk.back() = map ? '}' : ']';
      // The document's own member comes later, and a repeated key keeps its last value.
      bytes = junk + "," + bytes.substr(1);
    } else {
      // White space goes in just after the opening brace, which brings the text to exactly the
      // limit.
      bytes.insert(1, std::string(kLimit - bytes.size(), '\n'));
    }
    // A longer text would be turned away for its size, and the case would no longer show what its
    // items cost.
    ASSERT_LE(bytes.size(), kLimit);
    writeAll(file, bytes);
    writes = 0;
    auto registry = open();
    registry->setDocumentLimit(kLimit);
    registry->admit({at("C:\\new")}, Instant{0});
    if (c.read) {
      EXPECT_EQ(registry->storageState(), State::of(Kind::writable));
      // The document's own project and the folder just admitted, so none of the repeated items
      // became a project.
      EXPECT_EQ(registry->cardIdentities().size(), 2u);
      continue;
    }
    // The later, valid "workspaces" member would have replaced these entries, yet the refusal
    // stands: the bound applies while records are being gathered, not to the final result.
    EXPECT_EQ(registry->storageState(), State::of(Kind::readOnlyCorrupt));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "the project registry cannot be read: its records would keep more than 196608 "
              "bytes");
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readAll(file), bytes) << "the file must be left as found";
  }
}

// The registry writes its file once and then finds something else there at its next write. It must
// give up writing and not overwrite or recreate the file. The state depends on what is found:
// another readable version-1 text or no file at all is a change, while a newer version or
// unreadable text keeps the state it would have had at load.
TEST_F(RegistryTest, FileChangedBehindTheRegistrysBack) {
  struct Case {
    const char* what;
    std::optional<std::string> replacement;  // absent: deleted
    State expected;
  } cases[] = {
      {"deleted", std::nullopt, State::of(Kind::readOnlyChanged)},
      {"another version-1 document", document(), State::of(Kind::readOnlyChanged)},
      {"a version-2 document", R"({"version":2})", State::readOnlyNewer(2)},
      {"not JSON", "garbage", State::of(Kind::readOnlyCorrupt)},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    auto registry = open();
    registry->admit({at("C:\\a")}, Instant{0});
    ASSERT_TRUE(fs::exists(file));
    if (c.replacement) {
      writeAll(file, *c.replacement);
    } else {
      fs::remove(file);
    }
    // A new folder is needed here, since a known one causes no write and the change would go
    // unnoticed.
    registry->admit({at("C:\\b")}, Instant{0});
    EXPECT_EQ(registry->storageState(), c.expected) << c.what;
    EXPECT_EQ(fs::exists(file), c.replacement.has_value()) << c.what;
    if (c.replacement) {
      EXPECT_EQ(readAll(file), *c.replacement) << c.what;
    }
    EXPECT_FALSE(registry->retryPersistence()) << c.what;
    // Admission still works in memory.
    auto p = registry->admit({at("C:\\c")}, Instant{0});
    // The three folders of this run and nothing from the replaced file, whose content is not
    // merged in.
    EXPECT_EQ(p.allocations.size(), 3u) << c.what;
  }
}

// A failed write leaves the project usable in memory but marked as not persisted. A later retry
// stores it, clears the recorded reason and turns the mark to true without a new admission.
TEST_F(RegistryTest, FailedWriteIsRetried) {
  failWrites = true;
  auto registry = open();
  auto p = registry->admit({at("C:\\a")}, Instant{0});
  EXPECT_EQ(registry->storageState(), State::of(Kind::writeFailed));
  EXPECT_EQ(registry->writeFailure(), "disk full");  // the writer's own words
  EXPECT_FALSE(p.allocations.begin()->second.persisted);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(registry->retryPersistence());
  failWrites = false;
  EXPECT_TRUE(registry->retryPersistence());
  EXPECT_EQ(registry->storageState(), State::of(Kind::writable));
  EXPECT_EQ(registry->writeFailure(), std::nullopt);
  EXPECT_TRUE(registry->cardIdentities()[0].persisted);
  EXPECT_TRUE(fs::exists(file));
}

// Not knowing whether a file exists must not be taken for its absence, as the registry would then
// start empty and write over the stored projects.
TEST_F(RegistryTest, FileThatCannotBeCheckedIsNeverOverwritten) {
  writeAll(file, document());
  auto registry = open();
  auto access = ProjectRegistryFileAccess::platform();
  access.exists = [](const std::string&) { return ProjectRegistryFileAccess::Presence::unknown; };
  registry->setFileAccess(access);
  registry->admit({at("C:\\b")}, Instant{0});
  EXPECT_EQ(registry->storageState(), State::of(Kind::readOnlyCorrupt));
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(readAll(file), document());

  // Size or read failing at load: unreadable, kept as found.
  for (int which = 0; which < 2; ++which) {
    // One function fails per pass, the size in the first and the read in the second, with the
    // others left as the platform's, so each failure is shown to be enough by itself.
    auto other = open();
    auto failing = ProjectRegistryFileAccess::platform();
    if (which == 0)
      failing.size = [](const std::string&) -> base::Expected<std::optional<std::uint64_t>> {
        return base::Error{"no size"};
      };
    if (which == 1)
      failing.read = [](const std::string&, std::size_t) -> base::Expected<std::string> {
        return base::Error{"no read"};
      };
    other->setFileAccess(failing);
    other->admit({at("C:\\c")}, Instant{0});
    EXPECT_EQ(other->storageState(), State::of(Kind::readOnlyCorrupt));
  }
  EXPECT_EQ(readAll(file), document());
  // Covers all three registries of this test, since they share the counter.
  EXPECT_EQ(writes, 0);
}

// The limit applies to the encoded text, so a project is refused before it would make the file too
// long to be loaded again. The exact number admitted depends on the length of each entry, hence
// the checks against a range and against each other rather than a fixed count.
TEST_F(RegistryTest, FileNearItsLimitRefusesNewProjectsButKeepsSaving) {
  constexpr std::uint64_t kLimit = 4096;
  auto registry = open();
  registry->setDocumentLimit(kLimit);
  std::vector<ProjectAdmissionRequest> requests;
  for (int i = 0; i < 40; ++i) requests.push_back(at("C:\\projects\\folder-" + std::to_string(i)));
  auto p = registry->admit(requests, Instant{0});
  // Only as many projects as the file can hold are admitted; the rest are
  // refused with a reason instead of being shown and then forgotten.
  const auto admitted = p.allocations.size();
  EXPECT_GT(admitted, 3u);
  EXPECT_LT(admitted, 40u);
  // One notice for each folder refused, not one for the whole call.
  EXPECT_EQ(notices.size(), 40u - admitted);
  EXPECT_NE(notices.at(0).find("size limit"), std::string::npos);
  EXPECT_EQ(registry->storageState(), State::of(Kind::writable));
  const std::string stored = readAll(file);
  EXPECT_LE(stored.size(), kLimit);
  // Refused folders use up no ordinal: the stored counter equals the number admitted, with no
  // gaps.
  EXPECT_NE(stored.find(R"("nextOrdinal":)" + std::to_string(admitted) + ","), std::string::npos);

  // Known folders are still served, refused ones are tried again (and
  // refused again), and the stored file is never lost.
  const int writesBefore = writes;
  auto again = registry->admit(requests, Instant{1});
  EXPECT_EQ(again.allocations, p.allocations);
  EXPECT_EQ(writes, writesBefore);
  // The refused folders are tried a second time but not announced again, so a caller that repeats
  // its requests does not flood the notices.
  EXPECT_EQ(notices.size(), 40u - admitted);
  EXPECT_EQ(readAll(file), stored);
  EXPECT_TRUE(registry->retryPersistence());

  // A new run reads every stored project back.
  auto next = open();
  next->setDocumentLimit(kLimit);
  EXPECT_EQ(next->cardIdentities().size(), admitted);
}

// The writer fills a file up to its limit and the next run reads every
// project back: 30,000 projects (some 15 MB) and a new folder admitted
// into them, then as many more as the file takes.
TEST_F(RegistryTest, RegistryWrittenUpToItsLimitIsReadBackWhole) {
  // Counts across calls, so each batch consists of folders not seen before: the first takes task-0
  // to task-29999, and the single one after the restart is task-30000.
  int folders = 0;
  auto admitMore = [&](ProjectRegistry& registry, int count) {
    std::vector<ProjectAdmissionRequest> requests;
    for (int i = 0; i < count; ++i)
      requests.push_back(at("C:\\work\\tasks\\task-" + std::to_string(folders++)));
    return registry.admit(requests, Instant{static_cast<double>(folders)});
  };
  // Sorts the cards by id so that two runs compare without regard to their order. A repeated id
  // would be dropped here and show up as a smaller map.
  auto byID = [](const std::vector<ProjectCardIdentity>& cards) {
    std::map<std::string, ProjectCardIdentity> out;
    for (const auto& card : cards) out.emplace(card.id.rawValue, card);
    return out;
  };

  auto first = open();
  admitMore(*first, 30000);
  ASSERT_EQ(first->storageState(), State::of(Kind::writable));
  EXPECT_GT(fs::file_size(file), 12'000'000u);
  const auto written = byID(first->cardIdentities());
  ASSERT_EQ(written.size(), 30000u);

  auto second = open();
  auto read = byID(second->cardIdentities());
  EXPECT_EQ(read, written);
  EXPECT_EQ(second->storageState(), State::of(Kind::writable));
  auto p = admitMore(*second, 1);
  // Found by the end of its key, which saves working out the length that stands inside the key.
  auto added = std::find_if(p.allocations.begin(), p.allocations.end(),
                            [](const auto& a) { return a.first.ends_with("/task-30000"); });
  ASSERT_NE(added, p.allocations.end());
  EXPECT_EQ(added->second.ordinal, 30000u);
  EXPECT_TRUE(added->second.persisted);
  EXPECT_EQ(second->storageState(), State::of(Kind::writable));
  EXPECT_EQ(second->cardIdentities().size(), 30001u);

  // Up to the limit: the writer refuses a project the file cannot hold,
  // and what it wrote is read back whole.
  while (notices.empty()) admitMore(*second, 8000);
  EXPECT_NE(notices[0].find("would outgrow its size limit"), std::string::npos) << notices[0];
  // The unused rest must be under 4096 bytes. At roughly 500 bytes a project this allows for a few
  // entries but would catch a writer that stops far too early.
  EXPECT_GT(fs::file_size(file), ProjectRegistry::kMaxDocumentBytes - 4096);
  EXPECT_LE(fs::file_size(file), ProjectRegistry::kMaxDocumentBytes);
  const auto full = byID(second->cardIdentities());
  auto third = open();
  EXPECT_EQ(byID(third->cardIdentities()), full);
  EXPECT_EQ(third->storageState(), State::of(Kind::writable));
}

// The carried map is kept as the text it is written as: a registry of
// 1,000 projects and 600,000 names in it (7.6 MB) is read and admits a new
// folder, and its names are written back byte for byte; before, each name
// was kept as a record and the file was refused as too costly to keep. A
// map out of the writer's order reads as any JSON object does (the last of
// a repeated name wins) and is written back in order.
TEST_F(RegistryTest, ACarriedMapOfAnySizeIsReadAndWrittenBackUnchanged) {
  {
    auto first = open();
    std::vector<ProjectAdmissionRequest> requests;
    for (int i = 0; i < 1000; ++i) requests.push_back(at("C:\\p\\f" + std::to_string(i)));
    first->admit(requests, Instant{0});
    ASSERT_EQ(first->cardIdentities().size(), 1000u);
  }
  // Kept as the pattern for the cases below: each puts its own names in place of the empty map and
  // leaves the 1,000 projects untouched.
  const std::string projects = readAll(file);
  const std::string empty = R"("nextAliases":{})";
  ASSERT_NE(projects.find(empty), std::string::npos);
  std::string dense;
  // Six digits with leading zeros make the order of the text the same as the order of the numbers,
  // so the list is sorted as built. The counts repeat from 0 to 96.
  for (int i = 0; i < 600000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\"n%06d\":%d,", i, i % 97);
    dense += name;
  }
  dense += "\"\xC3\xA9\":16777216";  // after every ASCII name; the largest count allowed
  // Out of the writer's order at the very end, each name kept as its text
  // (before, the map was then parsed again whole into records, and refused).
  const std::string last = "\"n599999\":" + std::to_string(599999 % 97) + ",";
  const std::string nextToLast = "\"n599998\":" + std::to_string(599998 % 97) + ",";
  std::string swapped = dense;
  // The two entries stand side by side, so a single replacement over both their lengths swaps
  // them: 599999 with count 54 now comes before 599998 with count 53.
  swapped.replace(swapped.find(nextToLast), nextToLast.size() + last.size(), last + nextToLast);
  std::string twice = dense;
  const std::string again = "\"n599990\":" + std::to_string(599990 % 97) + ",";
  // The name stands in its proper place with 45 and comes again before the last name with 5. The
  // later value must win, but at the earlier, sorted position, which is what the expected text
  // below holds.
  twice.insert(twice.find(last), "\"n599990\":5,");
  std::string twiceWritten = dense;
  twiceWritten.replace(twiceWritten.find(again), again.size(), "\"n599990\":5,");
  // "e" with a combining accent: by its bytes before every "n", by its NFC
  // form (U+00E9) after them, and before the precomposed "\u00e9" (the
  // same form) by its bytes.
  const std::string accent = "\"e\xCC\x81\":1,";
  const std::string byteOrder = accent + dense;
  std::string nfcOrder = dense;
  // Among names with the same composed form, the one with the smaller bytes goes first, so the
  // expected place is directly before the precomposed name.
  nfcOrder.insert(nfcOrder.find("\"\xC3\xA9\""), accent);
  struct Case {
    const char* what;
    std::string members;  // as the file holds them
    std::string written;  // as they are written back
  } cases[] = {
      {"600,000 names in the writer's order", dense, dense},
      {"names out of order, one given twice", R"("b":2,"a":1,"a":3)", R"("a":3,"b":2)"},
      {"600,000 names, the last two swapped", swapped, dense},
      {"600,000 names, one given again near the end", twice, twiceWritten},
      {"600,000 names in byte order", byteOrder, nfcOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = projects;
    bytes.replace(bytes.find(empty), empty.size(), R"("nextAliases":{)" + c.members + "}");
    writeAll(file, bytes);
    auto registry = open();
    // Reading alone leaves the file as it is; the new folder is what makes the registry write the
    // map out again.
    auto p = registry->admit({at("C:\\new")}, Instant{1});
    EXPECT_EQ(registry->storageState(), State::of(Kind::writable));
    EXPECT_EQ(registry->cardIdentities().size(), 1001u);
    const auto added = std::find_if(p.allocations.begin(), p.allocations.end(),
                                    [](const auto& a) { return a.first.ends_with("/new"); });
    ASSERT_NE(added, p.allocations.end());
    EXPECT_EQ(added->second.ordinal, 1000u);
    EXPECT_TRUE(added->second.persisted);
    const std::string stored = readAll(file);
    // The search text runs on into nextOrdinal, so it matches only if the map ends where it
    // should; 1,000 stored projects and the new one give 1001.
    EXPECT_NE(stored.find(R"("nextAliases":{)" + c.written + R"(},"nextOrdinal":1001,)"),
              std::string::npos);
    EXPECT_EQ(notices, std::vector<std::string>{});
  }
}

// The writer puts the document out piece by piece; its bytes are those of
// the whole document written at once, keys in the same order.
TEST(RegistryEncoding, PieceByPieceIsTheWholeDocumentsBytes) {
  ProjectRegistry::Document d;
  d.nextOrdinal = 3;
  // Given unsorted, with a precomposed and a decomposed accent among the names, so that both ways
  // of writing must do the same sorting.
  d.nextAliases = ProjectRegistry::CarriedMap::of(
      {{"z", 1}, {"\xC3\xA9", 2}, {"e\xCC\x81x", 3}, {"A", 16777216}});
  for (int i = 0; i < 3; ++i) {
    ProjectAllocation a;
    a.canonicalKey = "folder-v1:5:/C:/" + std::to_string(i);
    a.id = ProjectID("id/" + std::to_string(i));
    a.alias = "Alias " + std::to_string(i);
    // Runs 2, 1, 0, against the order of the list, so a writer that sorted allocations by ordinal
    // would be noticed. All stay below nextOrdinal, as a document that is to be read back
    // requires.
    a.ordinal = static_cast<std::uint64_t>(2 - i);
    a.seed = UINT64_MAX - static_cast<std::uint64_t>(i);
    a.createdAt = Instant{-5.25 * i};
    // One allocation is left unpersisted to show that this form of the encoder writes the flag as
    // it stands.
    a.persisted = i != 1;
    d.allocations.push_back(a);
    WorkspaceIdentity w;
    w.key = a.canonicalKey;
    // The name also goes into the workspace's key. By bytes the decomposed form sorts before the
    // precomposed one, while by composed form the two are equal and the digit decides, so a writer
    // that took the wrong order would put these entries elsewhere.
    w.displayName = i == 0 ? "\xC3\xA9" : "e\xCC\x81";
    if (i == 2) w.batchContainer = "/C:/b";
    d.workspaces["cwd-path-v1:" + w.displayName + std::to_string(i)] = w;
  }
  for (auto* empty : {&d.nextAliases}) {
    auto bytes = encodeRegistryDocument(d);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, *encodeRegistryPiece(toJson(d)));
    auto back = readRegistry(*bytes, ProjectRegistry::kMaxDocumentBytes);
    ASSERT_TRUE(back.document.ok()) << back.document.error().message;
    // The written text must also be accepted by the reader and give an equal document, not just
    // match the other encoder.
    EXPECT_EQ(*back.document, d);
    EXPECT_EQ(back.version, 1);
    // Cleared only after the checks, so that the last comparison, with the lists below emptied as
    // well, covers the brackets and commas of a document without entries.
    empty->clear();
  }
  d.workspaces.clear();
  d.allocations.clear();
  EXPECT_EQ(*encodeRegistryDocument(d), *encodeRegistryPiece(toJson(d)));
}

// JSON has no form for NaN, so a project with such a time could never be stored. It is refused
// with a notice, and the folder admitted after it is stored as usual.
TEST_F(RegistryTest, CreatedAtThatCannotBeStoredIsRefused) {
  auto registry = open();
  auto p = registry->admit({at("C:\\a")}, Instant{std::numeric_limits<double>::quiet_NaN()});
  EXPECT_TRUE(p.allocations.empty());
  EXPECT_EQ(notices.size(), 1u);
  registry->admit({at("C:\\b")}, Instant{1});
  EXPECT_EQ(registry->storageState(), State::of(Kind::writable));
  EXPECT_EQ(registry->cardIdentities().size(), 1u);
}

TEST_F(RegistryTest, OrdinalsExhausted) {
  // The list and the map are passed as "[]" and "{}" because empty strings would bring in the
  // default project. The counter stands at the largest 64-bit value less one.
  writeAll(file, document("[]", "{}", "18446744073709551614"));
  auto registry = open();
  auto p = registry->admit({at("C:\\a")}, Instant{0});
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/a").ordinal, 18446744073709551614u);
  auto q = registry->admit({at("C:\\b")}, Instant{0});
  // The first folder took the last ordinal there was. The second is left out altogether, with
  // neither a workspace nor an allocation, as a counter that wrapped to 0 would hand out used
  // ordinals again.
  EXPECT_FALSE(q.workspaces.contains(at("C:\\b").key));
  EXPECT_EQ(q.allocations.size(), 1u);
  EXPECT_NE(readAll(file).find(R"("nextOrdinal":18446744073709551615)"), std::string::npos);
}

TEST_F(RegistryTest, PlaceholderAliasesMoveToTheShippedCatalogueOnWritableLoad) {
  {
    auto run1 = open(ProjectAliasCatalogue::placeholder());
    auto p = run1->admit({at("C:\\a"), at("C:\\b")}, Instant{0});
    EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/a").alias, "Milo");
  }
  auto run2 = open();
  // A read-only load does not migrate.
  EXPECT_EQ(run2->cardIdentities({"C:\\a"}).at("C:\\a").alias, "Milo");
  // An empty list is enough to start a writable load, and the load changes the aliases and saves
  // them. The shipped catalogue gives the second folder "Milo", the name the first one has just
  // given up, so the new names must be checked for repeats together and not one at a time against
  // the old ones.
  auto p = run2->admit({}, Instant{0});
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/a").alias, "Clover");
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/b").alias, "Milo");
  EXPECT_EQ(p.allocations.at("folder-v1:5:/C:/b").catalogueVersion, 1);
  EXPECT_NE(readAll(file).find(R"("alias":"Clover")"), std::string::npos);
}

// Builds a registry with one unapproved alias and one approved alias. "Temp" stays in place
// although the second run loads for writing under an approved catalogue, so this change comes from
// the explicit call and not from the load.
TEST_F(RegistryTest, AliasMigrationIsAllOrNothing) {
  {
    auto run1 = open(ProjectAliasCatalogue(7, false, {"Temp"}));
    run1->admit({at("C:\\a")}, Instant{0});
  }
  {
    auto run2 = open(ProjectAliasCatalogue(8, true, {"Fixed"}));
    run2->admit({at("C:\\b")}, Instant{0});  // ordinal 1: "Fixed 2", approved
  }
  auto run3 = open(ProjectAliasCatalogue(8, true, {"Fixed"}));
  // Looks the project up by its ordinal, which a change of alias leaves alone; an empty result
  // would mean that the project is gone.
  auto aliasOfFirst = [&] {
    for (const auto& c : run3->cardIdentities()) {
      if (c.allocationOrdinal == 0) return c.alias;
    }
    return std::string();
  };
  // Ordinal 0 would become "Fixed 2", the approved alias of ordinal 1.
  EXPECT_FALSE(run3->reallocateUnapprovedAliases(ProjectAliasCatalogue(9, true, {"Fixed 2", "Y"})));
  EXPECT_EQ(aliasOfFirst(), "Temp");
  EXPECT_TRUE(run3->reallocateUnapprovedAliases(ProjectAliasCatalogue(9, true, {"New"})));
  EXPECT_EQ(aliasOfFirst(), "New");
  // An unapproved catalogue is turned down; by now no unapproved alias is left to replace either.
  EXPECT_FALSE(run3->reallocateUnapprovedAliases(ProjectAliasCatalogue(9, false, {"New"})));
}

TEST_F(RegistryTest, AdmitSinceGivesTheProjectionOnlyWhenItMayHaveChanged) {
  // Writing fails at first so that the allocation starts out unpersisted, which gives the later
  // retry a change to report.
  failWrites = true;
  auto registry = open(ProjectAliasCatalogue(7, false, {"Temp"}));
  // Without a revision from an earlier call the projection is always due, as the registry cannot
  // assume that the caller holds one.
  auto first = registry->admitSince({at("C:\\a")}, Instant{0}, std::nullopt);
  ASSERT_TRUE(first.projection);
  EXPECT_FALSE(first.projection->allocations.begin()->second.persisted);

  int capturesBefore = captures;
  auto again = registry->admitSince({at("C:\\a")}, Instant{5}, first.revision);
  EXPECT_FALSE(again.projection) << "nothing new was asked for";
  EXPECT_EQ(again.revision, first.revision);
  EXPECT_EQ(captures, capturesBefore);

  // A change made through any other call moves the revision.
  failWrites = false;
  ASSERT_TRUE(registry->retryPersistence());
  auto stored = registry->admitSince({at("C:\\a")}, Instant{6}, again.revision);
  ASSERT_TRUE(stored.projection) << "the allocation is now persisted";
  EXPECT_TRUE(stored.projection->allocations.begin()->second.persisted);

  registry->admit({at("C:\\b")}, Instant{7});
  // Asks only for a folder it already knows, yet gets a projection, because the other admission
  // moved the revision. The comparison is with the registry's state and not with the request.
  auto other = registry->admitSince({at("C:\\a")}, Instant{8}, stored.revision);
  ASSERT_TRUE(other.projection);
  EXPECT_EQ(other.projection->allocations.size(), 2u);

  ASSERT_TRUE(registry->reallocateUnapprovedAliases(ProjectAliasCatalogue(9, true, {"New"})));
  auto renamed = registry->admitSince({at("C:\\a")}, Instant{9}, other.revision);
  ASSERT_TRUE(renamed.projection);
  EXPECT_EQ(renamed.projection->allocations.at("folder-v1:5:/C:/a").alias, "New");
  EXPECT_FALSE(registry->admitSince({at("C:\\a")}, Instant{10}, renamed.revision).projection);
}

// Keeps the saved registry as text in memory and counts the calls. An absent text means that
// nothing has been stored yet, which is different from a failing read.
class FakeHistory : public ProjectRegistryHistory {
 public:
  base::Expected<std::optional<std::string>> registryData(bool) override {
    ++reads;
    if (failRead) return base::Error{"locked"};
    return saved;
  }
  base::Status saveRegistry(const Json& document) override {
    ++saves;
    // Encoded by the same rules as the file, so tests can search it for the same text.
    saved = encodeRegistryPiece(document).value();
    return base::okStatus();
  }
  std::optional<std::string> saved;
  bool failRead = false;
  int reads = 0;
  int saves = 0;
};

// With an empty history store the file's content is taken over once, and from then on saves go to
// the store while the file stays as it was. The first save carries the imported project and the
// second adds the new folder.
TEST_F(RegistryTest, HistoryStoreImportsTheFileAndTakesItsPlace) {
  writeAll(file, document());
  auto history = std::make_shared<FakeHistory>();
  auto registry = open(ProjectAliasCatalogue::shipped(), history);
  auto p = registry->admit({at("C:\\b")}, Instant{0});
  EXPECT_EQ(history->saves, 2);  // the import, then the admission
  EXPECT_EQ(readAll(file), document());
  EXPECT_EQ(writes, 0);
  EXPECT_NE(history->saved->find("folder-v1:5:/C:/b"), std::string::npos);
  EXPECT_EQ(p.allocations.size(), 2u);

  auto failing = std::make_shared<FakeHistory>();
  failing->failRead = true;
  auto other = open(ProjectAliasCatalogue::shipped(), failing);
  // When the store cannot be read, the file's project is still shown, but as not persisted
  // although its text says otherwise. Nothing is saved, because importing now could replace a
  // registry that the store already holds.
  auto q = other->admit({}, Instant{0});
  EXPECT_EQ(other->storageState(), State::of(Kind::readOnlyCorrupt));
  ASSERT_EQ(q.allocations.size(), 1u);
  EXPECT_FALSE(q.allocations.begin()->second.persisted);
  EXPECT_EQ(failing->saves, 0);
}

}  // namespace
}  // namespace oskel::engine
