/*
 * Converts a project's history activity and its basis to and from JSON. One table of names serves
 * both directions for the basis, and the activity's own conversion relies on it for the nested
 * field.
 */
#include "engine/core/model/project_history_activity.h"

namespace oskel::engine {
namespace {
// A new enumerator needs a row here and a larger array count. The names are part of the JSON form,
// so changing one stops earlier text from being read.
constexpr std::array<base::EnumText<ProjectActivityBasis>, 2> kActivityBasisTexts{{
    {ProjectActivityBasis::recordedEnd, "recordedEnd"},
    {ProjectActivityBasis::observedTerminal, "observedTerminal"},
}};
}  // namespace

std::string_view toString(ProjectActivityBasis v) {
  return base::enumToText(v, kActivityBasisTexts);
}
std::optional<ProjectActivityBasis> parseProjectActivityBasis(std::string_view t) {
  return base::enumFromText(t, kActivityBasisTexts);
}
Json toJson(ProjectActivityBasis v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, ProjectActivityBasis& out) {
  out = base::enumFromJson(j, kActivityBasisTexts, "project activity basis");
}

Json toJson(const ProjectHistoryActivity& v) {
  // Absent optional fields are left out, not written as null, so an activity without facts has
  // just `before` and `persisted`.
  return JsonObjectWriter()
      .field("before", v.before)
      .optional("lastActiveAt", v.lastActiveAt)
      .optional("basis", v.basis)
      .optional("knownSince", v.knownSince)
      .field("persisted", v.persisted)
      .take();
}

// `before` and `persisted` must be present; the others may be missing or null.
void fromJson(const Json& j, ProjectHistoryActivity& out) {
  JsonObjectReader r(j, "a project's history activity");
  r.required("before", out.before);
  r.optional("lastActiveAt", out.lastActiveAt);
  r.optional("basis", out.basis);
  r.optional("knownSince", out.knownSince);
  r.required("persisted", out.persisted);
}

}  // namespace oskel::engine
