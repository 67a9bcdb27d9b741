/*
 * Declares the value records behind a project card and the paged album, with the conversions that
 * carry them to and from JSON. ProjectCardIdentity is shared by both: the lifetime facts embed it
 * next to the history figures, and an album entry embeds it next to a short selection of them.
 * Equality is defaulted, so a new member joins comparison by itself but has to be added to toJson
 * and fromJson by hand. An empty optional member is distinct from a zero or an empty list.
 */
#pragma once
// What a project card shows: who the project is (from the registry) and what
// the recorded history says about it, plus the album of all projects, a page
// at a time. Plain values with value equality and a JSON form; instants are
// written as seconds since 2001-01-01 like everywhere else in the engine.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/amounts.h"
#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class ProjectLifetimeDateBasis { recordedStart, recordedEnd, observed };

std::string_view toString(ProjectLifetimeDateBasis basis);
std::optional<ProjectLifetimeDateBasis> parseProjectLifetimeDateBasis(std::string_view text);
Json toJson(ProjectLifetimeDateBasis basis);
void fromJson(const Json& j, ProjectLifetimeDateBasis& out);

struct ProjectLifetimeDate {
  Instant at;
  // A date built without naming a basis counts as observed, so it does not pass for a recorded
  // start or end.
  ProjectLifetimeDateBasis basis = ProjectLifetimeDateBasis::observed;
  bool operator==(const ProjectLifetimeDate&) const = default;
};

struct ProjectCardIdentity {
  ProjectID id;
  std::string alias;
  std::uint64_t allocationOrdinal = 0;
  std::uint64_t characterSeed = 0;
  std::optional<std::string> displayName;
  // Takes part in equality: two identities that agree on the rest still differ if one is persisted
  // and the other is not.
  bool persisted = false;
  bool operator==(const ProjectCardIdentity&) const = default;
};

struct ProjectLifetimeTimingCoverage {
  std::int64_t contributingRuns = 0;
  std::int64_t unknownStartRuns = 0;
  std::int64_t observationOnlyEndRuns = 0;
  std::int64_t invalidIntervalRuns = 0;
  bool operator==(const ProjectLifetimeTimingCoverage&) const = default;
};

struct ProjectRecordedOutput {
  // Empty differs from an amount of zero; the counts below are plain numbers that start at 0.
  std::optional<Amount> tokens;
  std::int64_t contributingRuns = 0;
  std::int64_t noncontributingRuns = 0;
  std::int64_t lowerBoundRuns = 0;
  std::int64_t totalNotOutputRuns = 0;
  bool overflowed = false;
  bool operator==(const ProjectRecordedOutput&) const = default;
};

struct ProjectRecordedModel {
  std::string model;
  Amount runs;
  bool operator==(const ProjectRecordedModel&) const = default;
};

struct ProjectRecordedClient {
  std::string client;
  Amount runs;
  bool operator==(const ProjectRecordedClient&) const = default;
};

struct ProjectLifetimeFacts {
  ProjectCardIdentity identity;
  std::string timeZoneID;
  std::optional<ProjectLifetimeDate> firstKnown;
  std::optional<ProjectLifetimeDate> lastActive;
  // Starts true, so the caution stands until code clears it.
  bool knowledgeMayBeginAfterProject = true;
  std::optional<Amount> daysActive;
  std::optional<Amount> runsEnded;
  // std::map keeps the reasons in key order, so iteration does not depend on the order of
  // insertion.
  std::optional<std::map<std::string, Amount>> endedByReason;
  std::optional<Amount> runsStarted;
  std::optional<Amount> agentSeconds;
  std::optional<Amount> longestRunSeconds;
  std::optional<ProjectLifetimeTimingCoverage> timingCoverage;
  std::optional<ProjectRecordedOutput> output;
  // A present but empty list and an absent list compare unequal, and the JSON form keeps them
  // apart as well.
  std::optional<std::vector<ProjectRecordedModel>> models;
  std::optional<std::int64_t> runsWithoutModel;
  std::optional<std::vector<ProjectRecordedClient>> clients;
  bool operator==(const ProjectLifetimeFacts&) const = default;
};

struct ProjectAlbumEntry {
  ProjectCardIdentity identity;
  std::optional<ProjectLifetimeDate> lastActive;
  std::optional<Amount> runsEnded;
  // Testing this in a condition asks whether a value is present, not whether it is true, so a
  // known false has to be read through the optional.
  std::optional<bool> isRunningNow;
  bool operator==(const ProjectAlbumEntry&) const = default;
};

struct ProjectAlbumCursor {
  std::int64_t offset = 0;
  std::uint64_t revision = 0;
  // A UUID in its 36-character hyphenated text form; reading refuses any other text.
  std::string readerInstance;
  bool operator==(const ProjectAlbumCursor&) const = default;
};

struct ProjectAlbumPage {
  std::vector<ProjectAlbumEntry> entries;
  std::optional<ProjectAlbumCursor> next;
  std::uint64_t historyRevision = 0;
  bool operator==(const ProjectAlbumPage&) const = default;
};

// These overloads sit in the namespace of their types, where argument-dependent lookup finds them
// for unqualified calls made from other namespaces.
Json toJson(const ProjectLifetimeDate& v);
void fromJson(const Json& j, ProjectLifetimeDate& out);
Json toJson(const ProjectCardIdentity& v);
void fromJson(const Json& j, ProjectCardIdentity& out);
Json toJson(const ProjectLifetimeTimingCoverage& v);
void fromJson(const Json& j, ProjectLifetimeTimingCoverage& out);
Json toJson(const ProjectRecordedOutput& v);
void fromJson(const Json& j, ProjectRecordedOutput& out);
Json toJson(const ProjectRecordedModel& v);
void fromJson(const Json& j, ProjectRecordedModel& out);
Json toJson(const ProjectRecordedClient& v);
void fromJson(const Json& j, ProjectRecordedClient& out);
Json toJson(const ProjectLifetimeFacts& v);
void fromJson(const Json& j, ProjectLifetimeFacts& out);
Json toJson(const ProjectAlbumEntry& v);
void fromJson(const Json& j, ProjectAlbumEntry& out);
Json toJson(const ProjectAlbumCursor& v);
void fromJson(const Json& j, ProjectAlbumCursor& out);
Json toJson(const ProjectAlbumPage& v);
void fromJson(const Json& j, ProjectAlbumPage& out);

}  // namespace oskel::engine
