#pragma once
// Turns the folder an agent reports into a workspace identity: a versioned
// key (equal keys mean the same project), a display name, the folder that
// anchors the project and how that anchor was chosen. Pure: everything known
// about the disk arrives precomputed in `ProjectPathFacts`, so the same inputs
// give the same answer on any thread, and the frame path never touches a file.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/workspace_identity.h"

namespace oskel::engine {

struct ProjectIdentityEnvironment {
  std::string home;                            // any form `lexicalPath` accepts
  std::vector<std::string> temporaryRoots;     // contents count as throw-away workspaces
  std::set<std::string> genericLauncherNames;  // folder names that say nothing about a project

  bool operator==(const ProjectIdentityEnvironment&) const = default;
};

struct DeclaredProjectBatch {
  std::string projectAnchor;
  std::string container;
  std::optional<std::string> parentProjectAnchor;

  bool operator==(const DeclaredProjectBatch&) const = default;
};

Json toJson(const DeclaredProjectBatch& v);
void fromJson(const Json& j, DeclaredProjectBatch& out);

// Disk facts gathered ahead of resolution. Callers compare whole values to
// tell whether anything on disk changed.
struct ProjectPathFacts {
  // lexical path as passed in -> lexical form of its final path on disk
  std::map<std::string, std::string> canonicalPaths;
  // canonical lexical paths known to be folders
  std::set<std::string> directories;
  // lexical path of a marker file (".git", "commondir") -> its text
  std::map<std::string, std::string> markerContents;
  // working folder (canonical, or exactly as reported) -> its declared batch
  std::map<std::string, DeclaredProjectBatch> declaredBatches;

  bool operator==(const ProjectPathFacts&) const = default;
};

class ProjectIdentity {
 public:
  // The one text form in which the engine compares folders: starts with "/",
  // single separators, no "." / ".." / empty components, no trailing "/", a
  // drive as "/C:". Absent for a relative text or one holding a NUL byte.
  static std::optional<std::string> lexicalPath(std::string_view text);
  // The form handed to file calls: "/C:/x" -> "C:/x", "/C:" -> "C:/".
  static std::string nativePath(std::string_view lexical);
  static bool isAbsoluteText(std::string_view text);
  // scheme ":" then each part as <UTF-8 byte length> ":" <part>; no two part
  // lists give the same key.
  static std::string key(std::string_view scheme, const std::vector<std::string>& parts);
  // The last component, or "/".
  static std::string basename(std::string_view lexical);

  static WorkspaceIdentity resolve(const std::optional<std::string>& workingPath, ClientKind client,
                                   const std::optional<std::string>& sourceRoot,
                                   const ProjectIdentityEnvironment& environment,
                                   const ProjectPathFacts& facts);

  // Entries that share a display name but not a key get " · /" and the
  // shortest tail of their anchor's parent folders that tells them apart.
  static std::vector<WorkspaceIdentity> disambiguated(
      const std::vector<WorkspaceIdentity>& identities);
  // The same rule for workspaces held elsewhere: the position and new name
  // of each entry it renames, by ascending position, and nothing else.
  static std::vector<std::pair<std::size_t, std::string>> renamed(
      const std::vector<const WorkspaceIdentity*>& identities);

 private:
  static std::optional<std::string> canonical(std::string_view text, const ProjectPathFacts& facts);
  static std::optional<std::string> childPath(std::string_view text, const std::string& parent,
                                              const ProjectPathFacts& facts);
  static std::optional<std::string> repository(const std::string& folder,
                                               const ProjectPathFacts& facts);
};

}  // namespace oskel::engine
