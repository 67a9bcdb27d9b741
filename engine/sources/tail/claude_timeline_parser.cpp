/*
 * Turns one transcript line at a time into entries of a TranscriptBuilder. consume drops lines it
 * has no use for, then takes one of two routes: a user line gives its tool results to earlier
 * calls and joins its texts into one message, while an assistant line adds one entry per usable
 * block, in block order. describe and resultText are stateless helpers for those routes. What
 * lasts between lines lives in the builder, where the call id given to append links a tool call to
 * the result that a later line attaches.
 */
#include "engine/sources/tail/claude_timeline_parser.h"

#include <vector>

#include "base/replace_all.h"
#include "base/utf8.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/sources/tail/transcript_line.h"

namespace oskel::engine {

namespace {

using Icon = TranscriptEntry::Icon;
using Kind = TranscriptEntry::Kind;

// A missing member and one of another type both count as false; the type check comes first because
// get<bool> would throw on, say, a text.
bool isTrue(const Json& object, const char* key) {
  const Json* v = recordMember(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The input's text under `key` when it is a non-empty text.
std::optional<std::string> value(const Json& input, const char* key) {
  auto v = recordText(input, key);
  // An empty text counts as absent, so the fallbacks in describe move on to the next key or to a
  // default word.
  return v && !v->empty() ? v : std::nullopt;
}

// Numbers the entries one line makes: "<line id>.<n>".
struct Ids {
  // Held by reference, so an Ids must not outlive the text it was built from; in consume both last
  // for the one call.
  const std::string& line;
  // Moves on only when an id is taken, so skipped blocks leave no gap in the numbers.
  int next = 0;
  std::string operator()() { return line + "." + std::to_string(next++); }
};

}  // namespace

// Tool names are matched exactly. The detail is returned at full length; consume cuts it.
ClaudeTimelineParser::Described ClaudeTimelineParser::describe(const std::string& tool,
                                                               const Json& input) {
  // The first non-empty key of the three wins.
  auto path = value(input, "file_path");
  if (!path) path = value(input, "notebook_path");
  if (!path) path = value(input, "path");
  const std::string file = path ? lastPathComponentOfEitherSlash(*path) : "file";
  if (tool == "Read") return {"Read " + file, Icon::read, path};
  if (tool == "Write") return {"Write " + file, Icon::edit, path};
  if (tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit")
    return {"Edit " + file, Icon::edit, path};
  if (tool == "Bash") {
    const auto command = value(input, "command");
    // The description is preferred: command "make" with description "Build it" gives "Run: Build
    // it" and keeps "make" as the detail.
    std::string label =
        value(input, "description")
            .value_or(command ? TranscriptBuilder::commandLabel(*command) : std::string("command"));
    return {"Run: " + label, Icon::run, command};
  }
  if (tool == "Grep")
    return {"Search \"" + value(input, "pattern").value_or("") + "\"", Icon::search, path};
  if (tool == "Glob")
    return {"Find " + value(input, "pattern").value_or("files"), Icon::search, path};
  if (tool == "WebSearch")
    return {"Web search \"" + value(input, "query").value_or("") + "\"", Icon::web, std::nullopt};
  if (tool == "WebFetch") {
    const auto url = value(input, "url");
    std::optional<std::string> host = url ? urlHost(*url) : std::nullopt;
    return {"Fetch " + host.value_or("page"), Icon::web, url};
  }
  if (tool == "Task" || tool == "Agent") {
    auto what = value(input, "description");
    if (!what) what = value(input, "subagent_type");
    return {"Agent: " + what.value_or("task"), Icon::agent, value(input, "prompt")};
  }
  if (tool == "TodoWrite") return {"Update todo list", Icon::todo, std::nullopt};
  if (tool == "Skill") {
    auto skill = value(input, "skill");
    if (!skill) skill = value(input, "name");
    return {"Skill " + skill.value_or(""), Icon::tool, std::nullopt};
  }
  if (tool.starts_with("mcp__")) {
    return {base::replaceAll(std::string_view(tool).substr(5), "__", " \u00b7 "), Icon::tool,
            std::nullopt};
  }
  return {tool, Icon::tool, std::nullopt};
}

// An absent return means that nothing was recognised, not that the call is unfinished; consume
// attaches the result either way.
std::optional<std::string> ClaudeTimelineParser::resultText(const Json* content) {
  if (!content) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  const Json* blocks = objectArray(content);
  if (!blocks) return std::nullopt;
  std::vector<std::string> texts;
  bool image = false;
  for (const auto& b : *blocks) {
    const auto type = recordText(b, "type");
    if (type == "text") {
      if (auto t = recordText(b, "text")) texts.push_back(*t);
    } else if (type == "image") {
      image = true;
    }
  }
  // Texts win over images: the placeholder below is used only when no block gave a text.
  if (!texts.empty()) {
    std::string joined = texts[0];
    for (std::size_t i = 1; i < texts.size(); ++i) joined += "\n" + texts[i];
    return joined;
  }
  if (image) return "[image]";
  return std::nullopt;
}

void ClaudeTimelineParser::consume(const Json& line, const std::string& id,
                                   TranscriptBuilder& into) {
  const auto type = recordText(line, "type");
  // An absent type differs from both names, so such a line is dropped here too.
  if (type != "user" && type != "assistant") return;
  if (isTrue(line, "isSidechain") || isTrue(line, "isMeta")) return;
  const auto at = TranscriptTime::parse(recordMember(line, "timestamp"));
  Ids ids{id};
  // Tested before the message is read, so the summary text cannot become a user message or the
  // task.
  if (isTrue(line, "isCompactSummary")) {
    into.append(TranscriptEntry(ids(), Kind::notice, at, "Context compacted"));
    return;
  }
  const Json* message = recordMember(line, "message");
  if (!message || !message->is_object()) return;
  const Json* content = recordMember(*message, "content");

  if (type == "user") {
    std::vector<std::string> texts;
    if (content && content->is_string()) {
      texts.push_back(content->get<std::string>());
    } else if (const Json* blocks = objectArray(content)) {
      for (const auto& b : *blocks) {
        const auto blockType = recordText(b, "type");
        if (blockType == "text") {
          if (auto t = recordText(b, "text")) texts.push_back(*t);
        } else if (blockType == "tool_result") {
          // Without a call id there is no call to match, so the block is skipped.
          if (auto call = recordText(b, "tool_use_id")) {
            const Json* error = recordMember(b, "is_error");
            into.attachResult(*call, resultText(recordMember(b, "content")),
                              error && error->is_boolean() && error->get<bool>(), std::nullopt);
          }
        }
      }
    }
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
    // A line holding only tool results leaves this text empty; the conversation test expects such
    // a line to add no entry.
    if (TranscriptBuilder::isInjectedContext(joined)) return;
    TranscriptEntry entry(ids(), Kind::user, at, TranscriptBuilder::truncated(joined, kTextLimit));
    // The task is a copy with the same id as the entry, taken before the entry is moved away. It
    // is offered for every user message, and the builder keeps the first.
    TranscriptEntry task = entry;
    task.kind = Kind::prompt;
    into.setTaskIfMissing(task);
    into.append(std::move(entry));
    return;
  }

  const Json* blocks = objectArray(content);
  if (!blocks) return;
  for (const auto& b : *blocks) {
    const auto blockType = recordText(b, "type");
    if (blockType == "text") {
      const auto text = recordText(b, "text");
      // Blank text is skipped before an id is taken.
      if (!text || base::trimWhitespaceAndNewlines(*text).empty()) continue;
      into.append(
          TranscriptEntry(ids(), Kind::agent, at, TranscriptBuilder::truncated(*text, kTextLimit)));
    } else if (blockType == "tool_use") {
      const std::string name = recordText(b, "name").value_or("Tool");
      const Json* input = recordMember(b, "input");
      // Lets describe run with its default words when the input is missing or not an object. Being
      // static, it can be bound by reference without building a new object per call.
      static const Json kEmpty = Json::object();
      Described d = describe(name, input && input->is_object() ? *input : kEmpty);
      if (d.detail) d.detail = TranscriptBuilder::truncated(*d.detail, kDetailLimit);
      into.append(TranscriptEntry(ids(), Kind::tool, at, d.label, d.icon, d.detail),
                  recordText(b, "id"));
    }
  }
}

}  // namespace oskel::engine
