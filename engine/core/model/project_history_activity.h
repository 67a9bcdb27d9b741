#pragma once
// What the history database knows of a project's past activity, carried on
// each project of the fleet model.

#include <optional>
#include <string_view>

#include "engine/core/model/json_coding.h"

namespace oskel::engine {

// What a project's last active moment rests on.
enum class ProjectActivityBasis { recordedEnd, observedTerminal };
std::string_view toString(ProjectActivityBasis v);
std::optional<ProjectActivityBasis> parseProjectActivityBasis(std::string_view text);
Json toJson(ProjectActivityBasis v);
void fromJson(const Json& j, ProjectActivityBasis& out);

struct ProjectHistoryActivity {
  Instant before;                             // the moment the activity was asked for
  std::optional<Instant> lastActiveAt;        // last active moment before `before`
  std::optional<ProjectActivityBasis> basis;  // absent exactly when `lastActiveAt` is
  std::optional<Instant> knownSince;
  bool persisted = false;  // the facts come from the stored history
  bool operator==(const ProjectHistoryActivity&) const = default;
};
Json toJson(const ProjectHistoryActivity& v);
void fromJson(const Json& j, ProjectHistoryActivity& out);

}  // namespace oskel::engine
