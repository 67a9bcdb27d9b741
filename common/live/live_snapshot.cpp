/*
 * Writes a LiveSnapshot as compact JSON and reads it back, building no document tree either way.
 * Writing appends to one string through a helper that tracks commas, so the size can be checked
 * along the way. Reading is a single pass in which each object reader hands its keys to a lambda
 * that must consume exactly one value; an entry is stored only once its object has ended. A value
 * of the wrong kind is stepped over, while malformed text ends the whole parse. The state and
 * activity words are mapped in both directions here, and the two sides must agree.
 */
#include "common/live/live_snapshot.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "common/state/small_file.h"

namespace oskel::common {
namespace {

// Written straight into one string: the island encodes on its UI thread, and
// an oversized state is encoded several times over.
class Out {
 public:
  explicit Out(std::string& text) : text_(text), options_(CommonJson::WriterOptions()) {}

  // The name is appended without escaping, so it must be plain text. The comma flag is cleared
  // because the value follows directly.
  void key(std::string_view name) {
    if (needComma_) text_ += ',';
    text_ += '"';
    text_ += name;
    text_ += "\":";
    needComma_ = false;
  }
  void string(std::string_view name, std::string_view value) {
    key(name);
    base::appendJsonString(text_, value, options_);
    needComma_ = true;
  }
  void number(std::string_view name, std::int64_t value) {
    key(name);
    text_ += std::to_string(value);
    needComma_ = true;
  }
  // The value goes in raw and must itself be valid JSON, such as true.
  void literal(std::string_view name, std::string_view value) {
    key(name);
    text_ += value;
    needComma_ = true;
  }
  void open(char bracket) {
    if (needComma_) text_ += ',';
    text_ += bracket;
    needComma_ = false;
  }
  // Closing sets the flag that opening cleared: the first team in a list follows the bracket
  // directly, the second is written as ",{", and an empty list comes out as "[]".
  void close(char bracket) {
    text_ += bracket;
    needComma_ = true;
  }
  void openMember(std::string_view name, char bracket) {
    key(name);
    text_ += bracket;
    needComma_ = false;
  }

 private:
  // The caller's own string, which lets EncodeInto measure it between writes.
  std::string& text_;
  base::JsonWriteOptions options_;
  bool needComma_ = false;
};

// Absent optional members are left out instead of written as null, and approximate appears only
// when true, matching the defaults Parse fills in.
void writeMember(Out& out, const LiveMember& m, bool includeTitles) {
  out.open('{');
  out.string("id", m.Id);
  out.string("client", m.Client);
  out.string("state", toString(m.State));
  if (m.Since) out.number("since", *m.Since);
  if (m.Approximate) out.literal("approximate", "true");
  if (m.Title && includeTitles) out.string("title", *m.Title);
  if (m.Activity) out.string("activity", toString(*m.Activity));
  if (m.Face) out.number("face", *m.Face);
  out.close('}');
}

void writeTeam(Out& out, const LiveTeam& t, bool includeTitles) {
  out.open('{');
  out.string("id", t.Id);
  out.string("name", t.Name);
  if (t.Alias) out.string("alias", *t.Alias);
  if (t.Ordinal) out.number("ordinal", *t.Ordinal);
  if (t.Generic) out.string("generic", *t.Generic);
  out.string("state", toString(t.State));
  out.number("agents", t.Agents);
  out.openMember("members", '[');
  for (const auto& m : t.Members) writeMember(out, m, includeTitles);
  out.close(']');
  out.close('}');
}

void writeFinish(Out& out, const LiveFinish& f) {
  out.open('{');
  out.string("id", f.Id);
  out.string("name", f.Name);
  if (f.Alias) out.string("alias", *f.Alias);
  if (f.Ordinal) out.number("ordinal", *f.Ordinal);
  out.number("at", f.At);
  if (f.Face) out.number("face", *f.Face);
  out.close('}');
}

}  // namespace

// There is no default label, so a compiler that checks enum switches can report a forgotten
// enumerator. Parse reads any engine word other than "running" and "unavailable" as Starting.
std::string_view toString(LiveEngine value) {
  switch (value) {
    case LiveEngine::Running:
      return "running";
    case LiveEngine::Unavailable:
      return "unavailable";
    case LiveEngine::Starting:
      break;
  }
  return "starting";
}

std::string_view toString(LiveTeamState value) {
  switch (value) {
    case LiveTeamState::Finished:
      return "finished";
    case LiveTeamState::Leaving:
      return "leaving";
    case LiveTeamState::Working:
      break;
  }
  return "working";
}

// MemberState must know each word returned here, or Parse would leave the member out for want of a
// state.
std::string_view toString(LiveMemberState value) {
  switch (value) {
    case LiveMemberState::Finished:
      return "finished";
    case LiveMemberState::Leaving:
      return "leaving";
    case LiveMemberState::Working:
      break;
  }
  return "working";
}

std::string_view toString(LiveActivity value) {
  switch (value) {
    case LiveActivity::Reading:
      return "reading";
    case LiveActivity::Editing:
      return "editing";
    case LiveActivity::Command:
      return "command";
    case LiveActivity::Search:
      return "search";
    case LiveActivity::Fetch:
      return "fetch";
    case LiveActivity::Thinking:
      break;
  }
  return "thinking";
}

std::string LiveSnapshot::ToJson(bool includeTitles, std::optional<std::size_t> teamLimit) const {
  std::string text;
  // npos is the largest size there is, so the limit cannot be exceeded and the result needs no
  // check.
  EncodeInto(text, includeTitles, teamLimit, std::string::npos);
  return text;
}

bool LiveSnapshot::EncodeInto(std::string& text, bool includeTitles,
                              std::optional<std::size_t> teamLimit, std::size_t maxBytes) const {
  text.clear();
  Out out(text);
  out.open('{');
  out.number("v", 1);
  out.number("pid", Pid);
  out.number("started", Started);
  out.number("at", At);
  out.string("engine", toString(Engine));
  if (Demo) out.literal("demo", "true");
  if (Closed) out.literal("closed", "true");
  out.openMember("teams", '[');
  // A limit above the number of teams has no effect: 5 with 2 teams writes 2.
  std::size_t count = teamLimit ? std::min(*teamLimit, Teams.size()) : Teams.size();
  for (std::size_t i = 0; i < count; ++i) {
    writeTeam(out, Teams[i], includeTitles);
    // Measured after each whole team, so the text may overshoot by part of one team before the
    // work stops. The finished list is measured only at the end.
    if (text.size() > maxBytes) return false;
  }
  out.close(']');
  out.openMember("finished", '[');
  for (const auto& f : Finished) writeFinish(out, f);
  out.close(']');
  out.close('}');
  // A text of exactly maxBytes still passes.
  return text.size() <= maxBytes;
}

namespace {

// The settings program reads a whole section on every change, up to
// 256 KiB: one strict pass over the bytes that builds the record as it goes,
// validating everything it steps over, with no document in between.
// An integer member: read only when written as an integer that fits.
struct Whole {
  bool read = false;
  // Stays 0 when nothing was read, so Parse can use it directly as the default for the times.
  std::int64_t value = 0;
  std::optional<std::int64_t> Get() const {
    if (!read) return std::nullopt;
    return value;
  }
  // Only for members read with a 32-bit range.
  std::optional<std::int32_t> Narrow() const {
    if (!read) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
};

// A cursor over borrowed bytes, which must outlive it. Readers return true once a value has been
// consumed, even if it was of an unwanted kind, and false only when the text is malformed or
// nested too deeply.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The end shows up as '\0', which starts no JSON value, so callers need no separate end check.
  char Peek() {
    Space();
    return p_ < end_ ? *p_ : '\0';
  }
  // Also true after a failure, which moves the cursor to the end; the result of the scan has to be
  // looked at first.
  bool AtEnd() {
    Space();
    return p_ == end_;
  }

  // Each reader takes one whole value of any kind; one of another kind
  // leaves `out` empty (a later duplicate member wins, as it would in a
  // document).
  bool Text(std::optional<std::string>& out) {
    if (Peek() != '"') {
      // With {"id":"a","id":3} the second member clears the first, and the id ends up missing.
      out.reset();
      return Skip();
    }
    if (!out) out.emplace();
    return String(*out);
  }
  bool Integer(Whole& out, std::int64_t low, std::int64_t high) {
    out = {};
    char c = Peek();
    // A quoted "1" is another kind of value and is stepped over.
    if (c != '-' && (c < '0' || c > '9')) return Skip();
    Whole value;
    if (!Number(value)) return false;
    // A number outside the range is consumed but not stored: 2147483648 read with a 32-bit range
    // leaves out empty, and the scan goes on.
    if (value.read && value.value >= low && value.value <= high) out = value;
    return true;
  }
  bool Boolean(std::optional<bool>& out) {
    out.reset();
    char c = Peek();
    if (c == 't' && Literal("true")) {
      out = true;
      return true;
    }
    if (c == 'f' && Literal("false")) {
      out = false;
      return true;
    }
    // ok_ is false here after a misspelt word such as "tru", which is malformed and not merely a
    // value of another kind.
    return ok_ && Skip();
  }

  // `member(key)` reads the member's value; false stops the scan.
  template <class Member>
  bool Object(Member&& member) {
    // The outermost object is depth 1, so 64 levels pass and the 65th fails. This also bounds the
    // recursion, as nested values are read by nested calls.
    if (Peek() != '{' || ++depth_ > LiveSnapshot::kParseDepth) return Fail();
    ++p_;
    // An empty object is accepted only here. After a comma a key must follow, so {"a":1,} fails.
    if (Consume('}')) return Leave();
    std::string key;
    while (true) {
      if (Peek() != '"' || !String(key) || !Consume(':')) return Fail();
      // The key view points into the buffer above and holds until the next key is read; nested
      // objects have buffers of their own.
      if (!member(std::string_view(key))) return Fail();
      if (Consume(',')) continue;
      if (Consume('}')) return Leave();
      return Fail();
    }
  }
  template <class Element>
  bool Array(Element&& element) {
    if (Peek() != '[' || ++depth_ > LiveSnapshot::kParseDepth) return Fail();
    ++p_;
    if (Consume(']')) return Leave();
    while (true) {
      if (!element()) return Fail();
      // In [1,] the element reader is called once more, finds the bracket where a value should
      // start, and fails.
      if (Consume(',')) continue;
      if (Consume(']')) return Leave();
      return Fail();
    }
  }

  // Steps over one value, checking it all the same.
  bool Skip() {
    switch (Peek()) {
      case '{':
        return Object([&](std::string_view) { return Skip(); });
      case '[':
        return Array([&] { return Skip(); });
      case '"':
        // The text is decoded only to check it, into a buffer shared by all skipped strings.
        return String(scratch_);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      // Anything else lands here, the end of input included, and Number rejects what is not a
      // number.
      default: {
        Whole ignored;
        return Number(ignored);
      }
    }
  }

 private:
  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool Leave() {
    --depth_;
    return true;
  }
  bool Fail() {
    ok_ = false;
    // With nothing left to read, a reader called later cannot succeed by accident.
    p_ = end_;
    return false;
  }
  bool Consume(char c) {
    if (Peek() != c || p_ == end_) return false;
    ++p_;
    return true;
  }
  bool Literal(std::string_view word) {
    // The length is compared first so that the view stays inside the input. What follows the word
    // is not examined here: in "truex" the caller fails on the x when it looks for a comma or
    // bracket.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return Fail();
    p_ += word.size();
    return true;
  }

  // An integer that fits 64 bits comes back in `value`; other numbers
  // (fractions, exponents, larger integers) are read and give none.
  bool Number(Whole& value) {
    value = {};
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    // A leading zero stands alone. For 01 the number ends after the 0, and the caller then fails
    // on the 1.
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return Fail();
    }
    const char* digitsEnd = p_;
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (!Digits()) return Fail();
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return Fail();
    }
    // Fractions and exponents are well formed but leave the value unread, so 1.0 does not count as
    // 1.
    if (!integer) return true;
    // Negative numbers reach one further, to a magnitude of 2^63.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (const char* d = digits; d < digitsEnd; ++d) {
      const std::uint64_t digit = static_cast<std::uint64_t>(*d - '0');
      // Tested before multiplying so the magnitude cannot overflow. With 922337203685477580
      // gathered and a positive limit ending in 807, a last digit 7 gives that same quotient and
      // fits, while 8 gives one less and does not.
      if (magnitude > (limit - digit) / 10) return true;  // does not fit
      magnitude = magnitude * 10 + digit;
    }
    // The sign is applied in unsigned arithmetic, because a magnitude of 2^63 has no positive
    // signed counterpart to negate.
    value.read = true;
    value.value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }
  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    // At least one digit is required, so "1." and "1e+" are malformed.
    return p_ > start;
  }

  // At the opening quote: the decoded string into `out`.
  bool String(std::string& out) {
    ++p_;
    out.clear();
    while (true) {
      const char* run = p_;
      // Plain ASCII is gathered as a run and appended in one go; the loop stops at a quote, a
      // backslash, a control character or a byte outside ASCII.
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      // The input ended before the closing quote.
      if (p_ == end_) return Fail();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      // JSON allows control characters in strings only as escapes.
      if (c < 0x20) return Fail();
      if (c >= 0x80) {
        const std::size_t n = Utf8Length();
        if (n == 0) return Fail();
        out.append(p_, n);
        p_ += n;
        continue;
      }
      if (!Escape(out)) return Fail();
    }
  }

  // The length of the well-formed UTF-8 sequence at p_, 0 for none.
  std::size_t Utf8Length() const {
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    const auto scalar = base::decodeUtf8Scalar(rest, 0);
    // The decoder's replacement character counts as malformed input unless the bytes really spell
    // U+FFFD, which is EF BF BD.
    if (scalar.codePoint == base::kReplacementCharacter && rest.substr(0, 3) != "\xEF\xBF\xBD")
      return 0;
    return scalar.length;
  }

  bool Hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      // Each digit shifts the earlier ones up by four bits: "20AC" goes through 0x2, 0x20 and
      // 0x20a to 0x20ac. The cursor may have moved when this fails, which does no harm since
      // String then ends the scan.
      const char h = *p_++;
      out <<= 4;
      if (h >= '0' && h <= '9')
        out |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        out |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        out |= static_cast<std::uint32_t>(h - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // At the backslash. A surrogate must come as a whole pair.
  bool Escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t cp = 0;
    // A low surrogate cannot come first.
    if (!Hex4(cp) || (cp >= 0xdc00 && cp <= 0xdfff)) return false;
    if (cp >= 0xd800 && cp <= 0xdbff) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!Hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
      cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
    }
    base::appendUtf8(out, cp);
    return true;
  }

  const char* p_;
  const char* end_;
  bool ok_ = true;
  int depth_ = 0;
  std::string scratch_;
};

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

template <class Word>
bool word(Scanner& in, std::optional<Word>& out, std::optional<Word> (*read)(std::string_view)) {
  std::optional<std::string> text;
  if (!in.Text(text)) return false;
  // An unknown word gives an empty result and not a failure. For a required state this drops the
  // entry; for an activity it only leaves the activity out.
  out = text ? read(*text) : std::nullopt;
  return true;
}

// The elements of an array member that are objects, each read by `each`;
// anything else in their place is stepped over.
template <class Each>
bool objects(Scanner& in, Each&& each) {
  // A list of the wrong kind counts as empty, and in [1,{...}] the 1 is passed over while the
  // object is read.
  if (in.Peek() != '[') return in.Skip();
  return in.Array([&] {
    if (in.Peek() != '{') return in.Skip();
    return each();
  });
}

bool member(Scanner& in, std::vector<LiveMember>& out) {
  std::optional<std::string> id, client, title;
  std::optional<LiveMemberState> state;
  Whole since;
  std::optional<bool> approximate;
  std::optional<LiveActivity> activity;
  Whole face;
  bool ok = in.Object([&](std::string_view key) {
    if (key == "id") return in.Text(id);
    if (key == "client") return in.Text(client);
    // A negative face reads as none.
    if (key == "face") return in.Integer(face, 0, kInt32Max);
    if (key == "state") return word(in, state, &LiveSnapshot::MemberState);
    if (key == "since") return in.Integer(since, kInt64Min, kInt64Max);
    if (key == "approximate") return in.Boolean(approximate);
    if (key == "title") return in.Text(title);
    if (key == "activity") return word(in, activity, &LiveSnapshot::Activity);
    return in.Skip();
  });
  // An entry without its required members is dropped, yet the function still returns true so the
  // rest of the list is read.
  if (ok && id && client && state)
    out.push_back({std::move(*id), std::move(*client), *state, since.Get(),
                   approximate.value_or(false), std::move(title), activity, face.Narrow()});
  return ok;
}

bool team(Scanner& in, std::vector<LiveTeam>& out) {
  std::optional<std::string> id, name, alias, generic;
  std::optional<LiveTeamState> state;
  Whole ordinal, agents;
  std::vector<LiveMember> members;
  bool ok = in.Object([&](std::string_view key) {
    if (key == "id") return in.Text(id);
    if (key == "name") return in.Text(name);
    if (key == "state") return word(in, state, &LiveSnapshot::TeamState);
    if (key == "alias") return in.Text(alias);
    if (key == "ordinal") return in.Integer(ordinal, kInt32Min, kInt32Max);
    if (key == "generic") return in.Text(generic);
    if (key == "agents") return in.Integer(agents, kInt32Min, kInt32Max);
    if (key == "members") {
      // A repeated members list replaces the earlier one instead of adding to it.
      members.clear();
      return objects(in, [&] { return member(in, members); });
    }
    return in.Skip();
  });
  // The agent count is taken as written, not compared with the members read; missing or negative
  // counts become 0.
  if (ok && id && name && state)
    out.push_back({std::move(*id), std::move(*name), std::move(alias), ordinal.Narrow(),
                   std::move(generic), *state,
                   std::max<std::int32_t>(0, agents.Narrow().value_or(0)), std::move(members)});
  return ok;
}

bool finish(Scanner& in, std::vector<LiveFinish>& out) {
  std::optional<std::string> id, name, alias;
  Whole ordinal, at, face;
  bool ok = in.Object([&](std::string_view key) {
    if (key == "id") return in.Text(id);
    if (key == "name") return in.Text(name);
    if (key == "alias") return in.Text(alias);
    if (key == "ordinal") return in.Integer(ordinal, kInt32Min, kInt32Max);
    if (key == "at") return in.Integer(at, kInt64Min, kInt64Max);
    if (key == "face") return in.Integer(face, 0, kInt32Max);
    return in.Skip();
  });
  // The time is required here, so it is the read flag that is tested: a written 0 is a valid time.
  if (ok && id && name && at.read)
    out.push_back({std::move(*id), std::move(*name), std::move(alias), ordinal.Narrow(), at.value,
                   face.Narrow()});
  return ok;
}

}  // namespace

std::optional<LiveTeamState> LiveSnapshot::TeamState(std::string_view word) {
  if (word == "working") return LiveTeamState::Working;
  if (word == "finished") return LiveTeamState::Finished;
  if (word == "leaving") return LiveTeamState::Leaving;
  return std::nullopt;
}

std::optional<LiveMemberState> LiveSnapshot::MemberState(std::string_view word) {
  if (word == "working") return LiveMemberState::Working;
  if (word == "finished") return LiveMemberState::Finished;
  if (word == "leaving") return LiveMemberState::Leaving;
  return std::nullopt;
}

// The inverse of toString for activities; a new one needs its word in both places.
std::optional<LiveActivity> LiveSnapshot::Activity(std::string_view word) {
  if (word == "thinking") return LiveActivity::Thinking;
  if (word == "reading") return LiveActivity::Reading;
  if (word == "editing") return LiveActivity::Editing;
  if (word == "command") return LiveActivity::Command;
  if (word == "search") return LiveActivity::Search;
  if (word == "fetch") return LiveActivity::Fetch;
  return std::nullopt;
}

std::optional<LiveSnapshot> LiveSnapshot::Parse(std::string_view bytes) {
  // Checked first, so oversized input costs no scanning.
  if (bytes.size() > kParseLimit) return std::nullopt;
  try {
    Scanner in(bytes);
    LiveSnapshot s;
    Whole version, pid, started, at;
    std::optional<std::string> engine;
    std::optional<bool> demo, closed;
    bool ok = in.Object([&](std::string_view key) {
      if (key == "v") return in.Integer(version, kInt32Min, kInt32Max);
      if (key == "teams") {
        s.Teams.clear();
        return objects(in, [&] { return team(in, s.Teams); });
      }
      if (key == "finished") {
        // As with the teams, a repeated list starts afresh.
        s.Finished.clear();
        return objects(in, [&] { return finish(in, s.Finished); });
      }
      if (key == "pid") return in.Integer(pid, kInt32Min, kInt32Max);
      if (key == "started") return in.Integer(started, kInt64Min, kInt64Max);
      if (key == "at") return in.Integer(at, kInt64Min, kInt64Max);
      if (key == "engine") return in.Text(engine);
      if (key == "demo") return in.Boolean(demo);
      if (key == "closed") return in.Boolean(closed);
      return in.Skip();
    });
    // The scan result comes before AtEnd, which holds after a failure too. Only whitespace may
    // follow the object.
    if (!ok || !in.AtEnd() || !version.read || version.value != 1) return std::nullopt;
    s.Pid = pid.Narrow().value_or(0);
    s.Started = started.value;
    s.At = at.value;
    // An empty optional equals neither word, so a missing engine also falls through to Starting.
    s.Engine = engine == "running"       ? LiveEngine::Running
               : engine == "unavailable" ? LiveEngine::Unavailable
                                         : LiveEngine::Starting;
    s.Demo = demo.value_or(false);
    s.Closed = closed.value_or(false);
    return s;
  } catch (const std::bad_alloc&) {
    // Strings and vectors grow during the scan; running out of memory is reported like unreadable
    // input.
    return std::nullopt;
  }
}

}  // namespace oskel::common
