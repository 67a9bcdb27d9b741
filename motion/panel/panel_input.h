#pragma once
// The one input of everything the opened panel shows: a snapshot, taken at
// one instant, of the projects (teams), their agents, the live counts and the
// day's figures. Times are Unix milliseconds; counts and seconds carry how
// sure they are. Lists and maps compare by identity, so two inputs built
// separately are equal only when they share their lists.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_hash.h"
#include "base/time_zone.h"
#include "motion/vocabulary/shared_list.h"

namespace oskel::motion {

enum class PanelQuality { Exact = 0, AtLeast, About };
enum class PanelActivity { Thinking = 0, Reading, Editing, Command, Search, Fetch, Waiting };

std::string_view toString(PanelQuality value);
std::string_view toString(PanelActivity value);

struct PanelAmount {
  std::int64_t Value = 0;
  PanelQuality Quality = PanelQuality::Exact;
  bool operator==(const PanelAmount&) const = default;
  std::string toString() const;
};

struct PanelProject {
  std::string Id;
  std::string Name;
  std::optional<std::string> Alias;
  std::optional<std::int32_t> Ordinal;  // absent: not on the island

  // The alias when aliases are shown and there is one, else the name.
  const std::string& Shown(bool names) const { return names && Alias ? *Alias : Name; }
  bool operator==(const PanelProject&) const = default;
  std::string toString() const;
};

struct PanelHelper {
  std::string Id;
  std::optional<std::int64_t> StartedAt;
  bool operator==(const PanelHelper&) const = default;
  std::string toString() const;
};

struct PanelAgent {
  std::string Id;
  std::string ProjectId;
  bool Waiting = false;
  std::string Client;
  std::optional<std::string> Model;
  std::optional<std::string> Vendor;
  std::optional<PanelActivity> Activity;
  std::optional<std::string> Object;
  std::optional<PanelAmount> Tokens;
  std::optional<std::int64_t> StartedAt;
  std::optional<std::int64_t> LastActivityAt;
  std::int32_t Helpers = 0;
  std::optional<std::string> Task;  // blank counts as absent
  std::optional<std::int64_t> SilentSince;
  SharedList<PanelHelper> Called;  // null when absent

  // The task when it holds more than white space.
  std::optional<std::string_view> TaskText() const;
  const std::vector<PanelHelper>& CalledItems() const { return itemsOf(Called); }
  bool operator==(const PanelAgent&) const = default;
  std::string toString() const;
};

struct PanelFace {
  std::int32_t Drawing = 0;
  std::optional<std::uint64_t> Seed;
  bool operator==(const PanelFace&) const = default;
  std::string toString() const;
};

struct PanelHour {
  std::int64_t Start = 0;
  std::int64_t End = 0;  // exclusive
  std::optional<PanelAmount> Output;
  bool operator==(const PanelHour&) const = default;
  std::string toString() const;
};

struct PanelModelShare {
  std::string Name;
  std::optional<std::string> Vendor;
  std::string Client;
  std::optional<PanelAmount> Output;
  bool operator==(const PanelModelShare&) const = default;
  std::string toString() const;
};

// An amount of money in exact minor units (cents for Exponent 2).
struct PanelMoney {
  std::int64_t MinorUnits = 0;
  std::string Currency;
  std::int32_t Exponent = 2;  // the formatter accepts 0 to 6
  PanelQuality Quality = PanelQuality::Exact;
  bool Unpriced = false;  // some use had no price: a lower bound
  bool operator==(const PanelMoney&) const = default;
  std::string toString() const;
};

struct PanelDay {
  std::optional<PanelAmount> Output;
  std::optional<PanelMoney> ApiValue;
  std::optional<PanelAmount> Peak;
  bool CoverageComplete = true;  // false: every figure is a lower bound
  std::optional<PanelAmount> Ended;
  std::optional<PanelAmount> AgentSeconds;
  std::optional<PanelAmount> LongestSeconds;
  SharedList<PanelHour> Hours;  // any order; null when absent
  SharedList<PanelModelShare> Models;
  bool Rolling = false;  // the last 24 hours ending now, not a fixed day
  std::optional<std::int64_t> TokensAsOf;

  const std::vector<PanelHour>& HourItems() const { return itemsOf(Hours); }
  const std::vector<PanelModelShare>& ModelItems() const { return itemsOf(Models); }
  // The one shared day with every figure absent and complete coverage.
  static const PanelDay& EmptyDay();
  bool operator==(const PanelDay&) const = default;
  std::string toString() const;
};

// An ended agent run. No producer fills these yet and nothing draws them;
// the record keeps what identifies a run.
struct PanelEnded {
  std::string Id;
  std::string ProjectId;
  std::optional<std::int64_t> EndedAt;
  bool operator==(const PanelEnded&) const = default;
  std::string toString() const;
};

// Start-time order with an absent time counting as the latest possible one.
inline bool startsBefore(const std::optional<std::int64_t>& a,
                         const std::optional<std::int64_t>& b) {
  if (a && b) return *a < *b;
  return a.has_value() && !b.has_value();
}

using PanelFaces = std::shared_ptr<const base::TextMap<PanelFace>>;

struct PanelInput {
  std::int64_t Now = 0;
  SharedList<PanelProject> Projects = emptyList<PanelProject>();
  SharedList<PanelAgent> Agents = emptyList<PanelAgent>();
  std::int32_t Running = 0;
  std::int32_t Waiting = 0;
  bool PendingAdmission = false;
  bool Names = false;
  SharedList<PanelEnded> EndedRuns;  // null when absent
  std::optional<PanelDay> Day;
  std::optional<base::TimeZone> Zone;
  PanelFaces Faces;  // null when absent

  const std::vector<PanelProject>& ProjectItems() const { return itemsOf(Projects); }
  const std::vector<PanelAgent>& AgentItems() const { return itemsOf(Agents); }
  const std::vector<PanelEnded>& Ended() const { return itemsOf(EndedRuns); }
  const PanelDay& Today() const { return Day ? *Day : PanelDay::EmptyDay(); }
  base::TimeZone TimeZone() const { return Zone ? *Zone : base::TimeZone::Local(); }
  // The face for an agent or helper id, when the input carries faces.
  const PanelFace* FaceOf(std::string_view id) const;
  PanelInput WithFaces(PanelFaces faces) const;

  bool operator==(const PanelInput&) const = default;
  std::string toString() const;
};

}  // namespace oskel::motion
