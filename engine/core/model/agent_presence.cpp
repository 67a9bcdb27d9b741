/*
 * Writes an agent presence as a JSON object and reads it back, with the project path as the one
 * key that may be missing.
 */
#include "engine/core/model/agent_presence.h"

namespace oskel::engine {

Json toJson(const AgentPresence& v) {
  return JsonObjectWriter()
      .field("kind", v.kind)
      .field("mode", v.mode)
      .field("process", v.process)
      .field("firstSeenAt", v.firstSeenAt)
      .optional("projectPath", v.projectPath)
      .take();
}

void fromJson(const Json& j, AgentPresence& out) {
  JsonObjectReader r(j, "an agent presence");
  // An unknown kind still reads, but an unknown mode fails.
  r.required("kind", out.kind);
  r.required("mode", out.mode);
  r.required("process", out.process);
  r.required("firstSeenAt", out.firstSeenAt);
  r.optional("projectPath", out.projectPath);
}

}  // namespace oskel::engine
