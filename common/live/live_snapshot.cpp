#include "common/live/live_snapshot.h"

#include <algorithm>
#include <limits>

#include "common/state/small_file.h"

namespace oskel::common {
namespace {

// Written straight into one string: the island encodes on its UI thread, and
// an oversized state is encoded several times over.
class Out {
 public:
  explicit Out(std::string& text) : text_(text), options_(CommonJson::WriterOptions()) {}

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
  std::string& text_;
  base::JsonWriteOptions options_;
  bool needComma_ = false;
};

void writeMember(Out& out, const LiveMember& m, bool includeTitles) {
  out.open('{');
  out.string("id", m.Id);
  out.string("client", m.Client);
  out.string("state", toString(m.State));
  if (m.Since) out.number("since", *m.Since);
  if (m.Approximate) out.literal("approximate", "true");
  if (m.Title && includeTitles) out.string("title", *m.Title);
  if (m.Activity) out.string("activity", toString(*m.Activity));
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
  out.close('}');
}

}  // namespace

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
  std::size_t count = teamLimit ? std::min(*teamLimit, Teams.size()) : Teams.size();
  for (std::size_t i = 0; i < count; ++i) {
    writeTeam(out, Teams[i], includeTitles);
    if (text.size() > maxBytes) return false;
  }
  out.close(']');
  out.openMember("finished", '[');
  for (const auto& f : Finished) writeFinish(out, f);
  out.close(']');
  out.close('}');
  return text.size() <= maxBytes;
}

namespace {

// Nesting past this is no snapshot: the record itself is four levels deep.
constexpr int kParseDepth = 16;

const base::Json* member(const base::Json& object, std::string_view name) {
  auto at = object.find(name);
  return at == object.end() ? nullptr : &*at;
}

std::optional<std::string> text(const base::Json& object, std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

template <class Word>
std::optional<Word> word(const base::Json& object, std::string_view name,
                         std::optional<Word> (*read)(std::string_view)) {
  const auto* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return read(value->get_ref<const std::string&>());
}

std::optional<std::int64_t> integer(const base::Json& object, std::string_view name,
                                    std::int64_t low, std::int64_t high) {
  const auto* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(high)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n < low || n > high) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// The elements of an array member that are objects; none for anything else.
template <class Each>
void objectsOf(const base::Json& object, std::string_view name, Each each) {
  const auto* list = member(object, name);
  if (list == nullptr || !list->is_array()) return;
  for (const auto& element : *list)
    if (element.is_object()) each(element);
}

std::optional<LiveMember> memberOf(const base::Json& json) {
  auto id = text(json, "id");
  auto client = text(json, "client");
  auto state = word(json, "state", &LiveSnapshot::MemberState);
  if (!id || !client || !state) return std::nullopt;
  LiveMember m;
  m.Id = std::move(*id);
  m.Client = std::move(*client);
  m.State = *state;
  m.Since = LiveSnapshot::Long(json, "since");
  m.Approximate = LiveSnapshot::Bool(json, "approximate").value_or(false);
  m.Title = text(json, "title");
  m.Activity = word(json, "activity", &LiveSnapshot::Activity);
  return m;
}

std::optional<LiveTeam> teamOf(const base::Json& json) {
  auto id = text(json, "id");
  auto name = text(json, "name");
  auto state = word(json, "state", &LiveSnapshot::TeamState);
  if (!id || !name || !state) return std::nullopt;
  LiveTeam t;
  t.Id = std::move(*id);
  t.Name = std::move(*name);
  t.State = *state;
  t.Alias = text(json, "alias");
  t.Ordinal = LiveSnapshot::Int(json, "ordinal");
  t.Generic = text(json, "generic");
  t.Agents = std::max(0, LiveSnapshot::Int(json, "agents").value_or(0));
  objectsOf(json, "members", [&](const base::Json& m) {
    if (auto read = memberOf(m)) t.Members.push_back(std::move(*read));
  });
  return t;
}

std::optional<LiveFinish> finishOf(const base::Json& json) {
  auto id = text(json, "id");
  auto name = text(json, "name");
  auto at = LiveSnapshot::Long(json, "at");
  if (!id || !name || !at) return std::nullopt;
  return LiveFinish{std::move(*id), std::move(*name), text(json, "alias"),
                    LiveSnapshot::Int(json, "ordinal"), *at};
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

std::optional<LiveActivity> LiveSnapshot::Activity(std::string_view word) {
  if (word == "thinking") return LiveActivity::Thinking;
  if (word == "reading") return LiveActivity::Reading;
  if (word == "editing") return LiveActivity::Editing;
  if (word == "command") return LiveActivity::Command;
  if (word == "search") return LiveActivity::Search;
  if (word == "fetch") return LiveActivity::Fetch;
  return std::nullopt;
}

std::optional<std::int32_t> LiveSnapshot::Int(const base::Json& object, std::string_view name) {
  auto n = integer(object, name, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::int32_t>(*n);
}

std::optional<std::int64_t> LiveSnapshot::Long(const base::Json& object, std::string_view name) {
  return integer(object, name, std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::int64_t>::max());
}

std::optional<bool> LiveSnapshot::Bool(const base::Json& object, std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<LiveSnapshot> LiveSnapshot::Parse(std::string_view bytes) {
  try {
    auto json = base::parseJson(bytes, {kParseLimit, kParseDepth});
    if (!json.ok() || !json->is_object() || Int(*json, "v") != 1) return std::nullopt;
    const base::Json& root = *json;
    LiveSnapshot s;
    objectsOf(root, "teams", [&](const base::Json& t) {
      if (auto read = teamOf(t)) s.Teams.push_back(std::move(*read));
    });
    objectsOf(root, "finished", [&](const base::Json& f) {
      if (auto read = finishOf(f)) s.Finished.push_back(std::move(*read));
    });
    s.Pid = Int(root, "pid").value_or(0);
    s.Started = Long(root, "started").value_or(0);
    s.At = Long(root, "at").value_or(0);
    auto engine = text(root, "engine");
    s.Engine = engine == "running"       ? LiveEngine::Running
               : engine == "unavailable" ? LiveEngine::Unavailable
                                         : LiveEngine::Starting;
    s.Demo = Bool(root, "demo").value_or(false);
    s.Closed = Bool(root, "closed").value_or(false);
    return s;
  } catch (...) {
    // A value the reader did not expect (the parser's own errors are
    // answers already): no snapshot, like any other unreadable one.
    return std::nullopt;
  }
}

}  // namespace oskel::common
