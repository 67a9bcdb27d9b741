/*
 * Translates the project card and album records to JSON and back, with one toJson and fromJson
 * pair per type. Writers use field for members that are written each time and optional for those
 * left out when empty; readers mirror this with required and optional, so a key must be spelled
 * and classed alike on both sides. Records nest by passing a member record to the same calls as a
 * plain number or string. Readers fill the caller's object member by member, so after a failure it
 * may hold a mixture of old and new values.
 */
#include "engine/core/registry/project_card_records.h"

namespace oskel::engine {
namespace {

// One table serves both directions, so a new enumerator needs an entry here and a larger array
// count. The texts are part of the JSON form: changing one makes records written with the earlier
// text unreadable.
constexpr std::array<base::EnumText<ProjectLifetimeDateBasis>, 3> kBasisTexts{{
    {ProjectLifetimeDateBasis::recordedStart, "recordedStart"},
    {ProjectLifetimeDateBasis::recordedEnd, "recordedEnd"},
    {ProjectLifetimeDateBasis::observed, "observed"},
}};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts the 8-4-4-4-12 layout, with hyphens at indexes 8, 13, 18 and 23 and hex digits of either
// case elsewhere. Version and variant digits are not examined.
bool isUuidText(std::string_view text) {
  // Without the length test a short run of hex digits such as "abc" would pass the loop.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view toString(ProjectLifetimeDateBasis basis) {
  return base::enumToText(basis, kBasisTexts);
}

std::optional<ProjectLifetimeDateBasis> parseProjectLifetimeDateBasis(std::string_view text) {
  return base::enumFromText(text, kBasisTexts);
}

Json toJson(ProjectLifetimeDateBasis basis) {
  return Json(std::string(toString(basis)));
}

// Matching is exact: "Observed" and "observed " with a trailing space are both refused.
void fromJson(const Json& j, ProjectLifetimeDateBasis& out) {
  out = base::enumFromJson(j, kBasisTexts, "lifetime date basis");
}

Json toJson(const ProjectLifetimeDate& v) {
  return JsonObjectWriter().field("at", v.at).field("basis", v.basis).take();
}

// Both members are required, so a date without a basis is refused rather than taken as observed,
// the default of the struct.
void fromJson(const Json& j, ProjectLifetimeDate& out) {
  JsonObjectReader r(j, "a lifetime date");
  r.required("at", out.at);
  r.required("basis", out.basis);
}

// displayName is the one member that may be missing from the output. The ordinal and the seed are
// unsigned 64-bit numbers, so a JSON tool that keeps numbers as doubles could round values above
// 2^53.
Json toJson(const ProjectCardIdentity& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("alias", v.alias)
      .field("allocationOrdinal", v.allocationOrdinal)
      .field("characterSeed", v.characterSeed)
      .optional("displayName", v.displayName)
      .field("persisted", v.persisted)
      .take();
}

void fromJson(const Json& j, ProjectCardIdentity& out) {
  JsonObjectReader r(j, "a project card identity");
  r.required("id", out.id);
  r.required("alias", out.alias);
  r.required("allocationOrdinal", out.allocationOrdinal);
  r.required("characterSeed", out.characterSeed);
  r.optional("displayName", out.displayName);
  r.required("persisted", out.persisted);
}

Json toJson(const ProjectLifetimeTimingCoverage& v) {
  return JsonObjectWriter()
      .field("contributingRuns", v.contributingRuns)
      .field("unknownStartRuns", v.unknownStartRuns)
      .field("observationOnlyEndRuns", v.observationOnlyEndRuns)
      .field("invalidIntervalRuns", v.invalidIntervalRuns)
      .take();
}

void fromJson(const Json& j, ProjectLifetimeTimingCoverage& out) {
  JsonObjectReader r(j, "a timing coverage");
  r.required("contributingRuns", out.contributingRuns);
  r.required("unknownStartRuns", out.unknownStartRuns);
  r.required("observationOnlyEndRuns", out.observationOnlyEndRuns);
  r.required("invalidIntervalRuns", out.invalidIntervalRuns);
}

// tokens may be absent while the counts are still written, which keeps a missing total distinct
// from a total of zero.
Json toJson(const ProjectRecordedOutput& v) {
  return JsonObjectWriter()
      .optional("tokens", v.tokens)
      .field("contributingRuns", v.contributingRuns)
      .field("noncontributingRuns", v.noncontributingRuns)
      .field("lowerBoundRuns", v.lowerBoundRuns)
      .field("totalNotOutputRuns", v.totalNotOutputRuns)
      .field("overflowed", v.overflowed)
      .take();
}

void fromJson(const Json& j, ProjectRecordedOutput& out) {
  JsonObjectReader r(j, "a recorded output");
  r.optional("tokens", out.tokens);
  r.required("contributingRuns", out.contributingRuns);
  r.required("noncontributingRuns", out.noncontributingRuns);
  r.required("lowerBoundRuns", out.lowerBoundRuns);
  r.required("totalNotOutputRuns", out.totalNotOutputRuns);
  r.required("overflowed", out.overflowed);
}

Json toJson(const ProjectRecordedModel& v) {
  return JsonObjectWriter().field("model", v.model).field("runs", v.runs).take();
}

void fromJson(const Json& j, ProjectRecordedModel& out) {
  JsonObjectReader r(j, "a recorded model");
  r.required("model", out.model);
  r.required("runs", out.runs);
}

Json toJson(const ProjectRecordedClient& v) {
  return JsonObjectWriter().field("client", v.client).field("runs", v.runs).take();
}

void fromJson(const Json& j, ProjectRecordedClient& out) {
  JsonObjectReader r(j, "a recorded client");
  r.required("client", out.client);
  r.required("runs", out.runs);
}

// An empty optional leaves its key out instead of writing null or zero. Facts with no optional set
// therefore yield three keys: identity, timeZoneID and knowledgeMayBeginAfterProject. A test
// compares their order too, so moving a call here can break it.
Json toJson(const ProjectLifetimeFacts& v) {
  return JsonObjectWriter()
      .field("identity", v.identity)
      .field("timeZoneID", v.timeZoneID)
      .optional("firstKnown", v.firstKnown)
      .optional("lastActive", v.lastActive)
      .field("knowledgeMayBeginAfterProject", v.knowledgeMayBeginAfterProject)
      .optional("daysActive", v.daysActive)
      .optional("runsEnded", v.runsEnded)
      .optional("endedByReason", v.endedByReason)
      .optional("runsStarted", v.runsStarted)
      .optional("agentSeconds", v.agentSeconds)
      .optional("longestRunSeconds", v.longestRunSeconds)
      .optional("timingCoverage", v.timingCoverage)
      .optional("output", v.output)
      .optional("models", v.models)
      .optional("runsWithoutModel", v.runsWithoutModel)
      .optional("clients", v.clients)
      .take();
}

// Just the three members that are not std::optional are required. Adding a member as optional
// keeps records written before it readable, whereas adding it as required would refuse them.
void fromJson(const Json& j, ProjectLifetimeFacts& out) {
  JsonObjectReader r(j, "project lifetime facts");
  r.required("identity", out.identity);
  r.required("timeZoneID", out.timeZoneID);
  r.optional("firstKnown", out.firstKnown);
  r.optional("lastActive", out.lastActive);
  r.required("knowledgeMayBeginAfterProject", out.knowledgeMayBeginAfterProject);
  r.optional("daysActive", out.daysActive);
  r.optional("runsEnded", out.runsEnded);
  r.optional("endedByReason", out.endedByReason);
  r.optional("runsStarted", out.runsStarted);
  r.optional("agentSeconds", out.agentSeconds);
  r.optional("longestRunSeconds", out.longestRunSeconds);
  r.optional("timingCoverage", out.timingCoverage);
  r.optional("output", out.output);
  r.optional("models", out.models);
  r.optional("runsWithoutModel", out.runsWithoutModel);
  r.optional("clients", out.clients);
}

// isRunningNow has three states: false is written as false, and an empty value drops the key.
Json toJson(const ProjectAlbumEntry& v) {
  return JsonObjectWriter()
      .field("identity", v.identity)
      .optional("lastActive", v.lastActive)
      .optional("runsEnded", v.runsEnded)
      .optional("isRunningNow", v.isRunningNow)
      .take();
}

void fromJson(const Json& j, ProjectAlbumEntry& out) {
  JsonObjectReader r(j, "an album entry");
  r.required("identity", out.identity);
  r.optional("lastActive", out.lastActive);
  r.optional("runsEnded", out.runsEnded);
  r.optional("isRunningNow", out.isRunningNow);
}

Json toJson(const ProjectAlbumCursor& v) {
  return JsonObjectWriter()
      .field("offset", v.offset)
      .field("revision", v.revision)
      .field("readerInstance", v.readerInstance)
      .take();
}

void fromJson(const Json& j, ProjectAlbumCursor& out) {
  JsonObjectReader r(j, "an album cursor");
  r.required("offset", out.offset);
  r.required("revision", out.revision);
  r.required("readerInstance", out.readerInstance);
  // The check runs after the members are stored, so on refusal out already holds the rejected text
  // and must not be used.
  if (!isUuidText(out.readerInstance)) base::throwDecode("readerInstance: not a UUID text");
}

Json toJson(const ProjectAlbumPage& v) {
  return JsonObjectWriter()
      .field("entries", v.entries)
      .optional("next", v.next)
      .field("historyRevision", v.historyRevision)
      .take();
}

// next may be missing, but entries must be there even for an empty page, which the writer meets by
// writing an empty array.
void fromJson(const Json& j, ProjectAlbumPage& out) {
  JsonObjectReader r(j, "an album page");
  r.required("entries", out.entries);
  r.optional("next", out.next);
  r.required("historyRevision", out.historyRevision);
}

}  // namespace oskel::engine
