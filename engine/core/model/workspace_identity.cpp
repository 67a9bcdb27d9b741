/*
 * Turns a project's identity, and the basis it was chosen on, into JSON and back. One table gives
 * each basis its text in both directions, and the identity's writer and reader must agree on keys
 * and on which may be absent.
 */
#include "engine/core/model/workspace_identity.h"

#include <array>

namespace oskel::engine {
namespace {

constexpr std::array<base::EnumText<ProjectBasis>, 5> kBasisTexts{{
    {ProjectBasis::folder, "folder"},
    {ProjectBasis::repositoryWorktree, "repositoryWorktree"},
    {ProjectBasis::declaredBatch, "declaredBatch"},
    {ProjectBasis::genericWorkspace, "genericWorkspace"},
    {ProjectBasis::unknown, "unknown"},
}};

}  // namespace

std::string_view toString(ProjectBasis basis) {
  return base::enumToText(basis, kBasisTexts);
}

// Gives nullopt for text that is not in the table.
std::optional<ProjectBasis> parseProjectBasis(std::string_view text) {
  return base::enumFromText(text, kBasisTexts);
}

Json toJson(ProjectBasis basis) {
  return Json(std::string(toString(basis)));
}

void fromJson(const Json& j, ProjectBasis& out) {
  out = base::enumFromJson(j, kBasisTexts, "project basis");
}

// The project identifier is not written, because projectID() derives it from key.
Json toJson(const WorkspaceIdentity& v) {
  return JsonObjectWriter()
      .field("key", v.key)
      .field("displayName", v.displayName)
      .optional("canonicalAnchor", v.canonicalAnchor)
      .optional("workingFolder", v.workingFolder)
      .field("basis", v.basis)
      .optional("batchContainer", v.batchContainer)
      .optional("batchParentAnchor", v.batchParentAnchor)
      .take();
}

// A missing anchor or folder is accepted whatever the basis, so tying their absence to unknown is
// left to whoever builds the identity.
void fromJson(const Json& j, WorkspaceIdentity& out) {
  JsonObjectReader r(j, "a workspace identity");
  r.required("key", out.key);
  r.required("displayName", out.displayName);
  r.optional("canonicalAnchor", out.canonicalAnchor);
  r.optional("workingFolder", out.workingFolder);
  r.required("basis", out.basis);
  r.optional("batchContainer", out.batchContainer);
  r.optional("batchParentAnchor", out.batchParentAnchor);
}

}  // namespace oskel::engine
