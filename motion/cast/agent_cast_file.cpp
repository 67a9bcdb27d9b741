/*
 * Turns a saved cast into compact JSON text and back, and keeps that text in one small file inside
 * a given folder. ToJson appends everything to a single string, with nested tables written by
 * nested calls of appendMap. Parse walks the same shape with small readers that return nothing for
 * a value they cannot use, and readMap and readMaps drop such entries, so one bad entry does not
 * cost its neighbours. Save runs its own text through Parse before it is written, so a key renamed
 * in ToJson must be renamed in the readers too.
 */
#include "motion/cast/agent_cast_file.h"

#include <cmath>
#include <exception>
#include <limits>

#include "base/json.h"
#include "base/json_writer.h"
#include "common/state/small_file.h"

namespace oskel::motion {
namespace {

using base::Json;

void appendString(std::string& out, std::string_view text) {
  base::appendJsonString(out, text, {});
}

// A time; a value JSON cannot hold is written as null, which the reader
// leaves out with its entry rather than refusing the file.
void appendNumber(std::string& out, double value) {
  out += std::isfinite(value) ? base::formatShortestDouble(value) : "null";
}

// Writes the braces, commas and keys and leaves each value to `write`, which may itself call
// appendMap for an inner table. An empty map comes out as {}.
template <typename T, typename WriteValue>
void appendMap(std::string& out, const OrdinalMap<T>& map, WriteValue&& write) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {  // the map's order is the ordinal order
    if (!first) out += ',';
    first = false;
    appendString(out, key);
    out += ':';
    write(out, value);
  }
  out += '}';
}

// Accepts JSON numbers only: a quoted "5" is not converted, and a value that is not finite is
// refused.
std::optional<double> readNumber(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<int> readWhole(const Json& v) {
  std::optional<double> d = readNumber(v);
  // The range is checked before the cast because converting a double outside int's range is
  // undefined. 1e2 gives 100 and -2 passes, while 2.5 and 3000000000 are refused. Callers that
  // need a value of at least zero test that themselves.
  if (!d || std::trunc(*d) != *d || *d < -2147483648.0 || *d > 2147483647.0) return std::nullopt;
  return static_cast<int>(*d);
}

std::optional<std::string> readText(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// The pointer leads into `object` and is good only while the parsed document lives. Callers make
// sure first that the value is an object.
const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// All three fields must be present and of the right kind, otherwise the whole entry is dropped;
// further keys are ignored. The face may not be negative, but the arrival may be any finite time.
std::optional<AgentFaceRule::Worn> readWorn(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const Json* face = member(v, "face");
  const Json* team = member(v, "team");
  const Json* arrived = member(v, "arrived");
  if (!face || !team || !arrived) return std::nullopt;
  std::optional<int> f = readWhole(*face);
  std::optional<std::string> t = readText(*team);
  std::optional<double> a = readNumber(*arrived);
  if (!f || *f < 0 || !t || !a) return std::nullopt;
  return AgentFaceRule::Worn{*f, *t, *a};
}

std::optional<AgentFaceBook::Ended> readGone(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const Json* face = member(v, "face");
  const Json* at = member(v, "at");
  if (!face || !at) return std::nullopt;
  std::optional<int> f = readWhole(*face);
  std::optional<double> a = readNumber(*at);
  if (!f || *f < 0 || !a) return std::nullopt;
  return AgentFaceBook::Ended{*f, *a};
}

// The value type is taken from the optional that `read` returns. A missing section (null) or one
// that is not an object gives an empty map, just as an empty section does.
template <typename Reader>
auto readMap(const Json* v, Reader&& read) {
  using T = typename decltype(read(std::declval<const Json&>()))::value_type;
  OrdinalMap<T> out;
  if (!v || !v->is_object()) return out;
  for (const auto& [key, value] : v->items()) {
    if (auto entry = read(value)) out[key] = std::move(*entry);  // a repeated key: the last wins
  }
  return out;
}

template <typename Reader>
auto readMaps(const Json* v, Reader&& read) {
  using Inner = decltype(readMap(nullptr, read));
  OrdinalMap<Inner> out;
  if (!v || !v->is_object()) return out;
  for (const auto& [key, value] : v->items()) {
    // An inner value that is not an object is dropped with its key, but an inner object stays even
    // when none of its entries could be read: "U":7 vanishes, "V":{} remains as an empty map.
    if (value.is_object()) out[key] = readMap(&value, read);
  }
  return out;
}

std::string pathIn(const std::string& folder) {
  std::string path = folder;
  // Both "state" and "state/" lead to "state/agent-cast.json"; an empty folder gives the bare file
  // name.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(AgentCastFile::kFileName);
}

}  // namespace

std::string AgentCastFile::ToJson(const CastSaved& cast) {
  std::string out = "{\"savedAt\":";
  appendNumber(out, cast.SavedAt);
  auto whole = [](std::string& o, int v) { o += std::to_string(v); };
  out += ",\"seats\":";
  // A table whose pointer is null is written as an empty object, so after reading it can no longer
  // be told from an empty table.
  appendMap(out, cast.Seats ? *cast.Seats : SeatTable{},
            [&](std::string& o, const OrdinalMap<int>& seats) { appendMap(o, seats, whole); });
  out += ",\"books\":";
  appendMap(out, cast.Books ? *cast.Books : AgentFaceBook::Books{},
            [](std::string& o, const AgentFaceRule::WornMap& book) {
              appendMap(o, book, [](std::string& w, const AgentFaceRule::Worn& worn) {
                w += "{\"face\":" + std::to_string(worn.Face) + ",\"team\":";
                appendString(w, worn.Team);
                w += ",\"arrived\":";
                appendNumber(w, worn.Arrived);
                w += '}';
              });
            });
  out += ",\"ended\":";
  appendMap(out, cast.Ended ? *cast.Ended : AgentFaceBook::Remembered{},
            [](std::string& o, const OrdinalMap<AgentFaceBook::Ended>& ended) {
              appendMap(o, ended, [](std::string& w, const AgentFaceBook::Ended& e) {
                w += "{\"face\":" + std::to_string(e.Face) + ",\"at\":";
                appendNumber(w, e.At);
                w += '}';
              });
            });
  out += ",\"counts\":";
  appendMap(out, cast.Counts ? *cast.Counts : AgentFaceBook::Counts{}, whole);
  out += '}';
  return out;
}

std::optional<CastSaved> AgentCastFile::Parse(std::string_view text) {
  base::JsonLimits limits;
  // The deepest text ToJson writes is four objects deep (root, books, pack, agent), well within
  // this limit.
  limits.maxDepth = kMaxDepth;
  limits.maxKept = common::SmallFile::kKeptLimit;
  auto parsed = base::parseJson(text, limits);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  const Json* savedAt = member(root, "savedAt");
  std::optional<double> at = savedAt ? readNumber(*savedAt) : std::nullopt;
  // The time is the one required field. A cast whose SavedAt is not finite is written with null
  // here and refused on reading, so the check in Save turns it down as well.
  if (!at) return std::nullopt;
  CastSaved cast;
  cast.SavedAt = *at;
  // Each of the four pointers is set even when its section is missing, so callers may dereference
  // them after a successful parse.
  cast.Seats = std::make_shared<const SeatTable>(readMaps(member(root, "seats"), readWhole));
  cast.Books =
      std::make_shared<const AgentFaceBook::Books>(readMaps(member(root, "books"), readWorn));
  cast.Ended =
      std::make_shared<const AgentFaceBook::Remembered>(readMaps(member(root, "ended"), readGone));
  cast.Counts =
      std::make_shared<const AgentFaceBook::Counts>(readMap(member(root, "counts"), readWhole));
  return cast;
}

std::optional<CastSaved> AgentCastFile::Load(const std::string& folder, common::FileAccess& files) {
  std::string bytes;
  // A file that is missing, too large or otherwise not read ends the same way as one with unusable
  // content: no saved cast.
  if (common::SmallFile::TryRead(pathIn(folder), bytes, files) != common::SmallRead::Read)
    return std::nullopt;
  return Parse(common::SmallFile::Text(bytes));
}

bool AgentCastFile::Save(const std::string& folder, const CastSaved& cast,
                         common::FileAccess& files, std::string* error) {
  // Building the text and the check both allocate and may throw; whatever derives from
  // std::exception becomes a false result with its message.
  try {
    common::FileResult made = files.CreateFolders(folder);
    if (!made.ok()) {
      if (error) *error = made.message;
      return false;
    }
    // Compact and of many small numbers, a large cast keeps many times its
    // text once read: one its own load would refuse is not written.
    base::Status written = common::SmallFile::WriteReadable(
        pathIn(folder), ToJson(cast),
        [](std::string_view bytes) -> base::Status {
          // Takes the bytes through the same Text and Parse steps as Load, so what passes here
          // also parses after a restart.
          if (Parse(common::SmallFile::Text(bytes))) return base::okStatus();
          return base::Error{"not a saved cast, or one that keeps too much"};
        },
        files);
    if (!written) {
      if (error) *error = written.error().message;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace oskel::motion
