#pragma once
// Where a project's identity comes from: the versioned key that says two
// folders are the same project, its display name, the folder anchoring it
// and how that anchor was chosen. The registry's resolver builds these; the
// fleet model carries them on every agent and project.

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class ProjectBasis { folder, repositoryWorktree, declaredBatch, genericWorkspace, unknown };

std::string_view toString(ProjectBasis basis);
std::optional<ProjectBasis> parseProjectBasis(std::string_view text);
Json toJson(ProjectBasis basis);
void fromJson(const Json& j, ProjectBasis& out);

struct WorkspaceIdentity {
  std::string key;
  std::string displayName;
  std::optional<std::string> canonicalAnchor;  // absent only for `unknown`
  std::optional<std::string> workingFolder;    // absent only for `unknown`
  ProjectBasis basis = ProjectBasis::unknown;
  std::optional<std::string> batchContainer;
  std::optional<std::string> batchParentAnchor;

  ProjectID projectID() const { return ProjectID(key); }

  bool operator==(const WorkspaceIdentity&) const = default;
};

Json toJson(const WorkspaceIdentity& v);
void fromJson(const Json& j, WorkspaceIdentity& out);

}  // namespace oskel::engine
