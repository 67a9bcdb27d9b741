/*
 * Defines equality for the display frame types and turns a frame into its JSON line and back.
 * Writing goes down the nesting, each `toJson` relying on the one for the type below it, and
 * `line` then fixes the byte form. Reading parses first, judges `v` and `type`, decodes the whole
 * frame through the `fromJson` functions, and last applies the limits of `refusedByTheIsland`. The
 * enum tables at the top serve `toString`, the parse functions and both JSON directions, so a
 * changed word changes in all of them together. Nothing is kept between calls.
 */
#include "engine/core/frames/display_frame.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/utf8.h"

namespace oskel::engine {
namespace {

// The three state enumerations are separate types, so the words are written once here and a table
// is made for each; `S` must have all three enumerators.
template <class S>
constexpr std::array<base::EnumText<S>, 3> stateTexts() {
  return {{{S::working, "working"}, {S::finished, "finished"}, {S::leaving, "leaving"}}};
}

constexpr auto kHelperStates = stateTexts<DisplayHelper::State>();
constexpr auto kMemberStates = stateTexts<DisplayMember::State>();
constexpr auto kTeamStates = stateTexts<DisplayTeam::State>();

using A = DisplayMember::Activity;
// A new activity needs a row here and an entry in `allActivities`, with both sizes raised; leaving
// out the row is not a compile error.
constexpr std::array<base::EnumText<A>, 6> kActivities{{
    {A::thinking, "thinking"},
    {A::reading, "reading"},
    {A::editing, "editing"},
    {A::command, "command"},
    {A::search, "search"},
    {A::fetch, "fetch"},
}};

// The cast matters where plain `char` is signed: a byte such as 0xC3 would be negative there and
// pass as below 0x80. An empty view counts as ASCII.
bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Equal bytes are equal text; different ASCII bytes are different text; only
// the rest needs normalising.
bool sameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Both sides must be ASCII for this shortcut. One is not enough: the Kelvin sign U+212A
  // normalises to a plain "K", so such a pair has to go on to the full comparison.
  if (isAscii(a) && isAscii(b)) return false;
  return base::compareNfcCodePoints(a, b) == 0;
}

// An absent text and a present but empty one are different.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameText(*a, *b);
}

template <class E, std::size_t N>
Json enumJson(E v, const std::array<base::EnumText<E>, N>& table) {
  return Json(std::string(base::enumToText(v, table)));
}

// Why the island would refuse `f`, or nothing when it reads it. The
// builder's frames hold to this by construction (ids are digests, counts
// the sizes of lists); a line read back is held to it here.
std::optional<std::string> refusedByTheIsland(const DisplayFrame& f) {
  // The range is that of a signed 32-bit integer, -2147483648 to 2147483647. The arithmetic is
  // done in 64 bits, so the lower bound cannot overflow.
  const auto count = [](std::int64_t v) {
    return v >= -DisplayFrameCodec::kMaxCount - 1 && v <= DisplayFrameCodec::kMaxCount;
  };
  // `seq` is unsigned, so the signed maximum is converted before comparing: 9223372036854775807
  // passes and the next number is refused.
  if (f.seq > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return "seq beyond 63 bits";
  if (!count(f.counts.working) || !count(f.counts.teams) || !count(f.counts.finishedToday))
    return "a count beyond 32 bits";
  // The sets hold views into the strings of `f`, which stays unchanged while they live. `insert`
  // reports false in `second` for an id already present, and that is the test for a repeat.
  std::unordered_set<std::string_view> teams;
  for (const DisplayTeam& t : f.teams) {
    if (t.id.empty() || !teams.insert(t.id).second) return "a team id empty or repeated";
    // `agents` is not compared with the length of `members`: the builder sends a departing team
    // with 0 agents and its last members still listed.
    if (t.agents < 0 || t.agents > DisplayFrameCodec::kMaxCount)
      return "an agent count below 0 or beyond 32 bits";
    // Made anew for each team, so one member id may occur in two teams but not twice in the same
    // one.
    std::unordered_set<std::string_view> members;
    for (const DisplayMember& m : t.members) {
      if (m.id.empty() || !members.insert(m.id).second) return "a member id empty or repeated";
      if (m.client.empty()) return "a member without a client";
    }
  }
  return std::nullopt;
}

}  // namespace

const std::array<DisplayMember::Activity, 6>& DisplayMember::allActivities() {
  static const std::array<Activity, 6> all{A::thinking, A::reading, A::editing,
                                           A::command,  A::search,  A::fetch};
  return all;
}

bool DisplayHelper::operator==(const DisplayHelper& o) const {
  // The cheap comparisons come first, so texts are normalised only when the rest already agrees.
  return state == o.state && since == o.since && sameText(id, o.id);
}

bool DisplayMember::operator==(const DisplayMember& o) const {
  // `helpers` compares element by element in order, and an absent list differs from an empty one.
  // The builder sorts live helpers, so that mere reordering does not look like a change.
  return state == o.state && since == o.since && approximate == o.approximate &&
         activity == o.activity && helpers == o.helpers && sameText(id, o.id) &&
         sameText(client, o.client) && sameOptionalText(title, o.title);
}

bool DisplayTeam::operator==(const DisplayTeam& o) const {
  // This equality decides whether `DisplayFrameBuilder::next` writes a frame before its heartbeat
  // is due, so a field left out here would change without prompting a new frame.
  return ordinal == o.ordinal && seed == o.seed && state == o.state && agents == o.agents &&
         arrivedAt == o.arrivedAt && sameText(id, o.id) && sameText(name, o.name) &&
         sameOptionalText(alias, o.alias) && sameOptionalText(generic, o.generic) &&
         members == o.members;
}

std::string_view toString(DisplayHelper::State v) {
  return base::enumToText(v, kHelperStates);
}
std::string_view toString(DisplayMember::State v) {
  return base::enumToText(v, kMemberStates);
}
std::string_view toString(DisplayTeam::State v) {
  return base::enumToText(v, kTeamStates);
}
std::string_view toString(DisplayMember::Activity v) {
  return base::enumToText(v, kActivities);
}

std::optional<DisplayHelper::State> parseDisplayHelperState(std::string_view text) {
  return base::enumFromText(text, kHelperStates);
}
std::optional<DisplayMember::State> parseDisplayMemberState(std::string_view text) {
  return base::enumFromText(text, kMemberStates);
}
std::optional<DisplayTeam::State> parseDisplayTeamState(std::string_view text) {
  return base::enumFromText(text, kTeamStates);
}
std::optional<DisplayMember::Activity> parseDisplayMemberActivity(std::string_view text) {
  return base::enumFromText(text, kActivities);
}

Json toJson(const DisplayHelper& v) {
  JsonObjectWriter w;
  w.field("id", v.id).raw("state", enumJson(v.state, kHelperStates)).optional("since", v.since);
  return w.take();
}

void fromJson(const Json& j, DisplayHelper& out) {
  JsonObjectReader r(j, "a display helper");
  r.required("id", out.id);
  out.state = r.requiredWith(
      "state", [](const Json& s) { return base::enumFromJson(s, kHelperStates, "helper state"); });
  r.optional("since", out.since);
}

Json toJson(const DisplayMember& v) {
  JsonObjectWriter w;
  w.field("id", v.id).field("client", v.client).raw("state", enumJson(v.state, kMemberStates));
  w.optional("since", v.since).optional("approximate", v.approximate).optional("title", v.title);
  // `enumJson` needs a value, so an absent activity is tested for here and its key left out.
  if (v.activity) w.raw("activity", enumJson(*v.activity, kActivities));
  w.optional("helpers", v.helpers);
  return w.take();
}

void fromJson(const Json& j, DisplayMember& out) {
  JsonObjectReader r(j, "a display member");
  r.required("id", out.id);
  r.required("client", out.client);
  out.state = r.requiredWith(
      "state", [](const Json& s) { return base::enumFromJson(s, kMemberStates, "member state"); });
  r.optional("since", out.since);
  r.optional("approximate", out.approximate);
  r.optional("title", out.title);
  out.activity = r.optionalWith("activity", [](const Json& s) {
    return base::enumFromJson(s, kActivities, "member activity");
  });
  r.optional("helpers", out.helpers);
}

Json toJson(const DisplayTeam& v) {
  JsonObjectWriter w;
  w.field("id", v.id)
      .field("name", v.name)
      .optional("alias", v.alias)
      .optional("ordinal", v.ordinal);
  w.optional("seed", v.seed)
      .optional("generic", v.generic)
      .raw("state", enumJson(v.state, kTeamStates));
  w.field("agents", v.agents).field("arrivedAt", v.arrivedAt).field("members", v.members);
  return w.take();
}

void fromJson(const Json& j, DisplayTeam& out) {
  JsonObjectReader r(j, "a display team");
  r.required("id", out.id);
  r.required("name", out.name);
  r.optional("alias", out.alias);
  r.optional("ordinal", out.ordinal);
  r.optional("seed", out.seed);
  r.optional("generic", out.generic);
  out.state = r.requiredWith(
      "state", [](const Json& s) { return base::enumFromJson(s, kTeamStates, "team state"); });
  r.required("agents", out.agents);
  r.required("arrivedAt", out.arrivedAt);
  r.required("members", out.members);
}

Json toJson(const DisplayCounts& v) {
  return JsonObjectWriter()
      .field("working", v.working)
      .field("teams", v.teams)
      .field("finishedToday", v.finishedToday)
      .take();
}

void fromJson(const Json& j, DisplayCounts& out) {
  JsonObjectReader r(j, "display counts");
  r.required("working", out.working);
  r.required("teams", out.teams);
  r.required("finishedToday", out.finishedToday);
}

Json toJson(const DisplayFrame& v) {
  return JsonObjectWriter()
      .field("v", v.v)
      .field("type", v.type)
      .field("seq", v.seq)
      .field("at", v.at)
      .field("teams", v.teams)
      .field("counts", v.counts)
      .take();
}

void fromJson(const Json& j, DisplayFrame& out) {
  JsonObjectReader r(j, "a display frame");
  // `v` and `type` are only stored here; judging them is left to `DisplayFrameCodec::frame`.
  r.required("v", out.v);
  r.required("type", out.type);
  r.required("seq", out.seq);
  r.required("at", out.at);
  r.required("teams", out.teams);
  r.required("counts", out.counts);
}

base::Expected<std::string> DisplayFrameCodec::line(const DisplayFrame& frame) {
  base::JsonWriteOptions options;
  // Sorting makes the bytes independent of the order in which the `toJson` functions add fields:
  // the top level comes out as at, counts, seq, teams, type, v.
  options.sortKeys = true;
  options.escapeSlashes = false;
  return base::writeJson(toJson(frame), options);
}

DisplayFrameCodec::ReadResult DisplayFrameCodec::frame(std::string_view line) {
  // A frame nests seven levels deep; anything far deeper is not a frame.
  base::JsonLimits limits;
  // The seven levels are the frame, its team list, a team, its member list, a member, its helper
  // list and a helper.
  limits.maxDepth = 32;
  auto parsed = base::parseJson(line, limits);
  if (!parsed) return ReadResult{parsed.error()};

  // Only these two fields are read at first, so a line of another version is reported as such even
  // when its other fields differ. For example, {"v":2,"type":"frame"} gives `Failure::version(2)`,
  // not an error about the missing `seq`.
  struct Head {
    std::int64_t v = 0;
    std::string type;
  };
  // The reader reports a missing or wrong field by throwing; the lambda turns that into an error
  // value, so that it reaches the caller as a `ReadResult`.
  auto head = [&]() -> base::Expected<Head> {
    try {
      JsonObjectReader r(*parsed, "a display frame");
      Head h;
      r.required("v", h.v);
      r.required("type", h.type);
      return h;
    } catch (const base::JsonDecodeError& e) {
      return base::Error{e.what()};
    }
  }();
  if (!head) return ReadResult{head.error()};
  if (head->v != DisplayFrame::version) return ReadResult{Failure::version(head->v)};
  if (head->type != "frame") return ReadResult{Failure::type(head->type)};

  auto decoded = base::decodeJsonValue<DisplayFrame>(*parsed);
  if (!decoded) return ReadResult{decoded.error()};
  // The limits need decoded values, so they are checked last. A breach comes back as a
  // `base::Error`, not a `Failure`, which is kept for version and type.
  if (auto refused = refusedByTheIsland(*decoded))
    return ReadResult{base::Error{"a display frame the island refuses: " + *refused}};
  return ReadResult{std::move(decoded).value()};
}

}  // namespace oskel::engine
