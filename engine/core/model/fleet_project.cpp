/*
 * Converts projects, project groups, project presence and client presence to JSON and back. Each
 * type has a writer and a reader that name the same keys, so renaming or adding a key on one side
 * has to be matched on the other or round trips break. Members written with field must be there on
 * reading, while an absent optional leaves no key behind.
 */
#include "engine/core/model/fleet_project.h"

namespace oskel::engine {

// A project with no optionals set writes five keys: id, canonicalKey, displayName, basis and
// evidence. The order of the calls does not show in the text, where keys come out alphabetically.
Json toJson(const Project& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("canonicalKey", v.canonicalKey)
      .field("displayName", v.displayName)
      .optional("alias", v.alias)
      .optional("characterSeed", v.characterSeed)
      .optional("allocationOrdinal", v.allocationOrdinal)
      .optional("aliasCatalogueVersion", v.aliasCatalogueVersion)
      .optional("identityPersisted", v.identityPersisted)
      .field("basis", v.basis)
      .optional("workingFolder", v.workingFolder)
      .optional("groupID", v.groupID)
      .optional("historyActivity", v.historyActivity)
      .field("evidence", v.evidence)
      .take();
}

// The basis is required although the struct defaults it to unknown, so a missing basis is an error
// and not an unknown one. The seed is unsigned 64-bit: -1 is refused, while 18446744073709551615
// is kept exactly.
void fromJson(const Json& j, Project& out) {
  JsonObjectReader r(j, "a project");
  r.required("id", out.id);
  r.required("canonicalKey", out.canonicalKey);
  r.required("displayName", out.displayName);
  r.optional("alias", out.alias);
  r.optional("characterSeed", out.characterSeed);
  r.optional("allocationOrdinal", out.allocationOrdinal);
  r.optional("aliasCatalogueVersion", out.aliasCatalogueVersion);
  r.optional("identityPersisted", out.identityPersisted);
  r.required("basis", out.basis);
  r.optional("workingFolder", out.workingFolder);
  r.optional("groupID", out.groupID);
  r.optional("historyActivity", out.historyActivity);
  r.required("evidence", out.evidence);
}

// The member list is written even when empty, as [], because the reader requires the key.
Json toJson(const ProjectGroup& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("parentProjectID", v.parentProjectID)
      .field("displayName", v.displayName)
      .field("memberProjectIDs", v.memberProjectIDs)
      .field("evidence", v.evidence)
      .take();
}

// Members are read into a vector, so their order in the JSON array is the order in the group.
void fromJson(const Json& j, ProjectGroup& out) {
  JsonObjectReader r(j, "a project group");
  r.required("id", out.id);
  r.required("parentProjectID", out.parentProjectID);
  r.required("displayName", out.displayName);
  r.required("memberProjectIDs", out.memberProjectIDs);
  r.required("evidence", out.evidence);
}

// The three ID lists are written even when empty; only the two times may be left out.
Json toJson(const ProjectPresence& v) {
  return JsonObjectWriter()
      .field("projectID", v.projectID)
      .field("agentIDs", v.agentIDs)
      .field("waitingAgentIDs", v.waitingAgentIDs)
      .field("helperIDs", v.helperIDs)
      .optional("lastFinishedAt", v.lastFinishedAt)
      .optional("lastActivityAt", v.lastActivityAt)
      .take();
}

// A missing list is an error and is not taken as nobody present: JSON without waitingAgentIDs
// fails.
void fromJson(const Json& j, ProjectPresence& out) {
  JsonObjectReader r(j, "a project presence");
  r.required("projectID", out.projectID);
  r.required("agentIDs", out.agentIDs);
  r.required("waitingAgentIDs", out.waitingAgentIDs);
  r.required("helperIDs", out.helperIDs);
  r.optional("lastFinishedAt", out.lastFinishedAt);
  r.optional("lastActivityAt", out.lastActivityAt);
}

Json toJson(const ClientPresence& v) {
  return JsonObjectWriter()
      .field("client", v.client)
      .field("mode", v.mode)
      .field("process", v.process)
      .field("firstSeenAt", v.firstSeenAt)
      .optional("projectID", v.projectID)
      .take();
}

// The struct's defaults, claude and interactive, do not stand in for missing keys, since both are
// required. Only projectID may be absent, for a process not tied to a project.
void fromJson(const Json& j, ClientPresence& out) {
  JsonObjectReader r(j, "a client presence");
  r.required("client", out.client);
  r.required("mode", out.mode);
  r.required("process", out.process);
  r.required("firstSeenAt", out.firstSeenAt);
  r.optional("projectID", out.projectID);
}

}  // namespace oskel::engine
