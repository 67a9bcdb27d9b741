#include "common/live/live_snapshot.h"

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

}  // namespace oskel::common
