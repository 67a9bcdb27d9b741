#pragma once
// The display frame: the engine's whole report to the island at one instant
// (teams, their members, the members' helpers and a few totals), and its
// one-line JSON form. The island compares successive frames to animate, so
// the bytes of a line are fixed: compact, keys sorted, "/" as is, raw UTF-8.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct DisplayHelper {
  enum class State { working, finished, leaving };

  std::string id;
  State state = State::working;
  std::optional<std::int64_t> since;  // ms since 1970

  // Texts compare as Unicode text: canonically equivalent spellings are equal.
  bool operator==(const DisplayHelper& other) const;
};

struct DisplayMember {
  enum class State { working, finished, leaving };
  enum class Activity { thinking, reading, editing, command, search, fetch };
  static const std::array<Activity, 6>& allActivities();

  std::string id;
  std::string client;  // raw text of a client kind
  State state = State::working;
  std::optional<std::int64_t> since;  // ms since 1970
  std::optional<bool> approximate;
  std::optional<std::string> title;
  std::optional<Activity> activity;
  std::optional<std::vector<DisplayHelper>> helpers;  // an empty list is still written

  bool operator==(const DisplayMember& other) const;
};

struct DisplayTeam {
  enum class State { working, finished, leaving };

  std::string id;
  std::string name;
  std::optional<std::string> alias;
  std::optional<std::uint64_t> ordinal;
  std::optional<std::uint64_t> seed;
  std::optional<std::string> generic;  // "home", "root", "temporary" or "unknown"
  State state = State::working;
  std::int64_t agents = 0;
  std::int64_t arrivedAt = 0;  // ms since 1970
  std::vector<DisplayMember> members;

  bool operator==(const DisplayTeam& other) const;
};

struct DisplayCounts {
  std::int64_t working = 0;
  std::int64_t teams = 0;
  std::int64_t finishedToday = 0;
  bool operator==(const DisplayCounts&) const = default;
};

struct DisplayFrame {
  static constexpr std::int64_t version = 1;

  std::int64_t v = version;
  std::string type = "frame";
  std::uint64_t seq = 0;
  std::int64_t at = 0;  // ms since 1970
  std::vector<DisplayTeam> teams;
  DisplayCounts counts;

  DisplayFrame() = default;
  DisplayFrame(std::uint64_t seq, std::int64_t at, std::vector<DisplayTeam> teams,
               DisplayCounts counts)
      : seq(seq), at(at), teams(std::move(teams)), counts(counts) {}

  bool operator==(const DisplayFrame&) const = default;
};

// The three state enumerations share their texts.
std::string_view toString(DisplayHelper::State v);
std::string_view toString(DisplayMember::State v);
std::string_view toString(DisplayTeam::State v);
std::string_view toString(DisplayMember::Activity v);
std::optional<DisplayHelper::State> parseDisplayHelperState(std::string_view text);
std::optional<DisplayMember::State> parseDisplayMemberState(std::string_view text);
std::optional<DisplayTeam::State> parseDisplayTeamState(std::string_view text);
std::optional<DisplayMember::Activity> parseDisplayMemberActivity(std::string_view text);

Json toJson(const DisplayHelper& v);
void fromJson(const Json& j, DisplayHelper& out);
Json toJson(const DisplayMember& v);
void fromJson(const Json& j, DisplayMember& out);
Json toJson(const DisplayTeam& v);
void fromJson(const Json& j, DisplayTeam& out);
Json toJson(const DisplayCounts& v);
void fromJson(const Json& j, DisplayCounts& out);
Json toJson(const DisplayFrame& v);
void fromJson(const Json& j, DisplayFrame& out);

// Turns frames into lines and back. Keeps no state.
struct DisplayFrameCodec {
  // The codec's own refusals, told apart from malformed JSON.
  struct Failure {
    struct Version {
      std::int64_t v = 0;
      bool operator==(const Version&) const = default;
    };
    struct Type {
      std::string type;
      bool operator==(const Type&) const = default;
    };

    std::variant<Version, Type> reason;

    static Failure version(std::int64_t v) { return Failure{Version{v}}; }
    static Failure type(std::string t) { return Failure{Type{std::move(t)}}; }
    const Version* asVersion() const { return std::get_if<Version>(&reason); }
    const Type* asType() const { return std::get_if<Type>(&reason); }
    bool operator==(const Failure&) const = default;
  };

  // A frame, a codec failure, or a JSON reading error.
  struct [[nodiscard]] ReadResult {
    std::variant<DisplayFrame, Failure, base::Error> value;

    bool ok() const { return value.index() == 0; }
    const DisplayFrame* frame() const { return std::get_if<DisplayFrame>(&value); }
    const Failure* failure() const { return std::get_if<Failure>(&value); }
    const base::Error* error() const { return std::get_if<base::Error>(&value); }
  };

  // The frame as one line of UTF-8 JSON without a line break.
  static base::Expected<std::string> line(const DisplayFrame& frame);
  // Reads one line, checking `v` before `type` before anything else. A
  // frame the island would refuse is an error too: what the engine may
  // write is what the island reads (counts and agent counts within 32 bits,
  // agents never negative, `seq` within 63 bits, ids and clients not empty,
  // team ids unique in the frame and member ids in their team).
  static ReadResult frame(std::string_view line);
  // The largest count a frame carries: the island holds its counts and
  // agent counts in 32 bits.
  static constexpr std::int64_t kMaxCount = 2147483647;
};

}  // namespace oskel::engine
