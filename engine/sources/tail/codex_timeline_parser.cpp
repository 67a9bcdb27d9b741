/*
 * Builds transcript entries from rollout lines that may report the same work twice. consume sorts
 * a line into message events, completed items or raw tool calls, and hands completed items to
 * consumeItem, which reports back through callbacks. The id prefix of an entry records which
 * source it came from, and that is how repeated entries are found and removed once sawItems turns
 * true. Both the builder and sawItems carry over from line to line, so they must be kept as a pair
 * and fed in order.
 */
#include "engine/sources/tail/codex_timeline_parser.h"

#include <algorithm>
#include <vector>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/sources/tail/transcript_line.h"

namespace oskel::engine {

namespace {

using Icon = TranscriptEntry::Icon;
using Kind = TranscriptEntry::Kind;

std::string cut(std::string_view text, std::size_t limit) {
  return TranscriptBuilder::truncated(text, limit);
}

bool startsWith(const std::string& id, std::string_view prefix) {
  return id.starts_with(prefix);
}

// The texts of an array of texts joined by single spaces; absent when the
// value is anything else.
std::optional<std::string> joinedTexts(const Json* value) {
  // One element that is not a text makes the whole value absent, whereas an empty array gives an
  // empty text.
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const auto& e : *value) {
    if (!e.is_string()) return std::nullopt;
    if (!first) joined += ' ';
    joined += e.get_ref<const std::string&>();
    first = false;
  }
  return joined;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// What a completed item contributes as a finished tool step.
struct FinishedStep {
  std::string label;
  Icon icon = Icon::tool;
  // Full length here; consumeItem cuts it before it reaches an entry.
  std::optional<std::string> detail;
  // When absent, the entry has no result text but still counts as finished.
  std::optional<std::string> output;
  bool isError = false;
};

// Has no output field, unlike FinishedStep, because a raw call's output arrives on a line of its
// own.
struct RawCall {
  std::string label;
  Icon icon = Icon::tool;
  std::optional<std::string> detail;
};

// Reads `arguments`, a text that itself holds JSON, before the plain `input` text. Arguments that
// do not decode to an object fall through to `input`.
RawCall describeRawCall(const std::string& tool, const Json& payload) {
  const auto arguments = recordText(payload, "arguments");
  if (arguments) {
    if (auto object = decodeTranscriptObject(*arguments)) {
      // The command may be a text or an array: ["make","test"] becomes "make test". With no
      // command at all, the raw arguments text is the detail; a command of any other shape leaves
      // the detail absent.
      const Json* command = recordMember(*object, "command");
      if (command == nullptr) return {tool, Icon::tool, arguments};
      std::optional<std::string> text =
          command->is_string() ? command->get<std::string>() : joinedTexts(command);
      if (text) return {"Run: " + TranscriptBuilder::commandLabel(*text), Icon::run, text};
      return {tool, Icon::tool, std::nullopt};
    }
  }
  const auto input = recordText(payload, "input");
  if (!input) return {tool, Icon::tool, std::nullopt};
  if (tool == "exec") return {"Run code", Icon::run, input};
  if (tool == "apply_patch") return {"Apply patch", Icon::edit, input};
  return {tool, Icon::tool, input};
}

// Absent means the type is not one of those handled here, and consumeItem then tries its own list.
std::optional<FinishedStep> finishedStep(const std::string& type, const Json& item) {
  if (type == "CommandExecution") {
    const Json* raw = recordMember(item, "command");
    std::string command =
        joinedTexts(raw).value_or(raw && raw->is_string() ? raw->get<std::string>() : "command");
    FinishedStep step{"Run: " + TranscriptBuilder::commandLabel(command), Icon::run, command,
                      std::nullopt, false};
    // Only the first parsed command can change the label. With {"type":"read","path":"/a/b.cpp"}
    // it becomes "Read b.cpp", while the detail stays the full command. A name, when present, is
    // used before the path.
    if (const Json* parsed = objectArray(recordMember(item, "parsed_cmd"));
        parsed && !parsed->empty()) {
      const Json& first = parsed->front();
      const auto name = recordText(first, "name");
      const auto path = recordText(first, "path");
      // The comma joins the two assignments into one statement, so label and icon both depend on
      // this condition. Splitting them needs braces.
      if (recordText(first, "type") == "read" && (name || (path && !path->empty())))
        step.label = "Read " + (name ? *name : lastPathComponentOfEitherSlash(*path)),
        step.icon = Icon::read;
    }
    // stdout is a fallback for a missing aggregated output, not for an empty one.
    step.output = recordText(item, "aggregated_output");
    if (!step.output) step.output = recordText(item, "stdout");
    const Json* exit = recordMember(item, "exit_code");
    // A missing or non-numeric exit code does not count as an error.
    step.isError = exit && exit->is_number() && exit->get<double>() != 0;
    return step;
  }
  if (type == "FileChange") {
    std::vector<std::string> paths;
    // The changed paths are the keys of the object; the values are not read.
    if (const Json* changes = recordMember(item, "changes"); changes && changes->is_object())
      for (const auto& [path, _] : changes->items()) paths.push_back(path);
    // Sorted by full path, so the label and detail do not depend on key order. The names follow
    // that order too: "a/z.h" and "b/a.h" give "z.h, a.h".
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> names;
    for (const auto& p : paths)
      if (!p.empty()) names.push_back(lastPathComponentOfEitherSlash(p));
    // Up to two names are listed in full; five names give the first two and "+3". Indexing is
    // valid because that branch has at least three.
    std::string list = names.size() < 3
                           ? join(names, ", ")
                           : names[0] + ", " + names[1] + " +" + std::to_string(names.size() - 2);
    FinishedStep step{"Edit " + (list.empty() ? std::string("files") : list), Icon::edit,
                      join(paths, "\n"), std::nullopt, recordText(item, "status") == "failed"};
    // stderr becomes the output whatever the status says; only the status "failed" marks an error.
    if (auto err = recordText(item, "stderr"); err && !err->empty()) step.output = err;
    return step;
  }
  if (type == "McpToolCall") {
    const std::string server = recordText(item, "server").value_or("mcp");
    std::string what = recordText(item, "tool").value_or("tool");
    std::optional<std::string> detail;
    if (const Json* arguments = recordMember(item, "arguments");
        arguments && arguments->is_object()) {
      // A title among the arguments replaces the tool's name in the label.
      if (auto title = recordText(*arguments, "title")) what = *title;
      // Sorted keys give equal arguments the same text. If writing fails, the step simply has no
      // detail.
      if (auto written = base::writeJson(*arguments, base::JsonWriteOptions::compactSorted()))
        detail = std::move(written).value();
    }
    FinishedStep step{server + " \u00b7 " + what, Icon::tool, detail, std::nullopt, false};
    if (const Json* result = recordMember(item, "result"); result && result->is_object()) {
      // An empty text leaves the output absent, so no empty result is set on the entry.
      if (auto text = CodexTimelineParser::texts(recordMember(*result, "content")); !text.empty())
        step.output = text;
      const Json* error = recordMember(*result, "isError");
      step.isError = error && error->is_boolean() && error->get<bool>();
    }
    return step;
  }
  if (type == "Extension") {
    FinishedStep step{"Web search \"" + recordText(item, "query").value_or("") + "\"", Icon::web,
                      std::nullopt, std::nullopt, false};
    // Only the number of results is kept: an array of three gives "3 results".
    if (const Json* results = recordMember(item, "results"); results && results->is_array())
      step.output = std::to_string(results->size()) + " results";
    return step;
  }
  if (type == "SubAgentActivity")
    return FinishedStep{"Sub-agent " + recordText(item, "kind").value_or("activity"), Icon::agent,
                        std::nullopt, std::nullopt, false};
  return std::nullopt;
}

// An entry of a tool that has already finished.
TranscriptEntry finishedEntry(std::string id, std::optional<base::Instant> at, std::string label,
                              Icon icon, std::optional<std::string> detail, const Json& item) {
  TranscriptEntry e(std::move(id), Kind::tool, at, std::move(label), icon, std::move(detail));
  // Set even when no output follows, since a completed item has no later line that would finish
  // it.
  e.hasResult = true;
  e.duration = CodexTimelineParser::seconds(recordMember(item, "duration"));
  return e;
}

// Lines are counted on the full output, so the count still tells the real length after the text is
// cut.
void setResult(TranscriptEntry& e, const std::string& output) {
  e.result = cut(output, TranscriptBuilder::kResultLimit);
  e.resultLines = TranscriptBuilder::lineCount(output);
}

// Both conditions matter: a duplicated call that is still running stays in the list until its
// output arrives.
bool finishedDuplicate(const TranscriptEntry& e) {
  return e.hasResult && startsWith(e.id, CodexTimelineParser::rawDupPrefix);
}

}  // namespace

// Decides the id prefix of a raw call, and so whether the call is removed once completed items
// appear.
bool CodexTimelineParser::isItemDuplicatedCall(std::string_view tool) {
  return tool == "exec" || tool == "wait" || tool == "wait_agent";
}

// Elements without a `text` are skipped and leave no blank line behind.
std::string CodexTimelineParser::texts(const Json* value) {
  const Json* items = objectArray(value);
  if (items == nullptr) return {};
  std::vector<std::string> parts;
  for (const auto& e : *items)
    if (auto t = recordText(e, "text")) parts.push_back(std::move(*t));
  return join(parts, "\n");
}

// {secs: 1, nanos: 500000000} and the plain number 1500 both give 1.5. An object needs a numeric
// secs; nanos may be missing and then counts as zero.
std::optional<double> CodexTimelineParser::seconds(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_object()) {
    const Json* secs = recordMember(*value, "secs");
    if (secs && secs->is_number()) {
      const Json* nanos = recordMember(*value, "nanos");
      const double fraction = nanos && nanos->is_number() ? nanos->get<double>() : 0.0;
      return secs->get<double>() + fraction / 1'000'000'000.0;
    }
    return std::nullopt;
  }
  if (value->is_number()) return value->get<double>() / 1000.0;
  return std::nullopt;
}

// Unlike texts, this tells "no output" from an empty one: an array in which no element has a text
// gives an absent value.
std::optional<std::string> CodexTimelineParser::outputText(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (objectArray(value)) {
    std::vector<std::string> parts;
    for (const auto& e : *value)
      if (auto t = recordText(e, "text")) parts.push_back(std::move(*t));
    if (parts.empty()) return std::nullopt;
    return join(parts, "\n");
  }
  if (value->is_object()) {
    // `output` is preferred; `content` is read only when there is no `output` text.
    if (auto t = recordText(*value, "output")) return t;
    return recordText(*value, "content");
  }
  return std::nullopt;
}

// Keeps no state and does not touch the builder; results leave through the callbacks. nextID is
// called only when an entry is made, so ignored items use up no number. Types not listed here are
// silently ignored.
void CodexTimelineParser::consumeItem(const Json& item, std::optional<base::Instant> at,
                                      const std::function<std::string()>& nextID,
                                      const std::function<void(const std::string&)>& userText,
                                      const std::function<void(const std::string&)>& agentText,
                                      const std::function<void(TranscriptEntry)>& append) {
  const auto type = recordText(item, "type");
  if (!type) return;
  if (*type == "UserMessage") return userText(texts(recordMember(item, "content")));
  if (*type == "AgentMessage") return agentText(texts(recordMember(item, "content")));
  if (auto step = finishedStep(*type, item)) {
    // The one place where details from finishedStep are cut, so a new branch there need not do it.
    if (step->detail) step->detail = cut(*step->detail, kDetailLimit);
    TranscriptEntry e = finishedEntry(nextID(), at, std::move(step->label), step->icon,
                                      std::move(step->detail), item);
    e.isError = step->isError;
    if (step->output) setResult(e, *step->output);
    return append(std::move(e));
  }
  // Takes its label from the tool's name alone, as no arguments are read from such an item.
  if (*type == "FunctionCallOutput") {
    TranscriptEntry e = finishedEntry(nextID(), at, recordText(item, "name").value_or("tool"),
                                      Icon::tool, std::nullopt, item);
    if (auto output = recordText(item, "output")) setResult(e, *output);
    return append(std::move(e));
  }
  if (*type == "ImageView") {
    const auto path = recordText(item, "path");
    const std::string name =
        path && !path->empty() ? lastPathComponentOfEitherSlash(*path) : "image";
    std::optional<std::string> detail;
    if (path) detail = cut(*path, kDetailLimit);
    return append(
        finishedEntry(nextID(), at, "View " + name, Icon::image, std::move(detail), item));
  }
  if (*type == "CollabAgentToolCall")
    return append(finishedEntry(nextID(), at, "Agent: " + recordText(item, "tool").value_or("call"),
                                Icon::agent, std::nullopt, item));
  // A notice rather than a tool step, so it is built directly and carries no result or duration.
  if (*type == "ContextCompaction")
    return append(TranscriptEntry(nextID(), Kind::notice, at, "Context compacted"));
}

// sawItems is read and written here: it goes from false to true at the first completed item and is
// not set back, so a fresh builder needs a fresh flag.
void CodexTimelineParser::consume(const Json& line, const std::string& id, TranscriptBuilder& into,
                                  bool& sawItems) {
  const auto at = TranscriptTime::parse(recordMember(line, "timestamp"));
  const Json* payload = recordMember(line, "payload");
  if (payload == nullptr || !payload->is_object()) return;
  const auto payloadType = recordText(*payload, "type");
  const auto lineType = recordText(line, "type");
  if (!payloadType || !lineType) return;

  int counter = 0;
  auto makeID = [&](std::string_view prefix) {
    return std::string(prefix) + id + "." + std::to_string(counter++);
  };
  // A user message: the first one is also the task.
  auto addUser = [&](std::string_view prefix, const std::string& text) {
    TranscriptEntry entry(makeID(prefix), Kind::user, at, cut(text, kTextLimit));
    // The task copy keeps the id with its prefix, which the completed-item route later uses to
    // recognise a task that came from a message event.
    TranscriptEntry task = entry;
    task.kind = Kind::prompt;
    into.setTaskIfMissing(task);
    into.append(std::move(entry));
  };

  if (*lineType == "event_msg") {
    if (*payloadType == "user_message") {
      // Once items are seen, they bring the messages themselves, so message events would repeat
      // them.
      if (sawItems) return;
      const auto message = recordText(*payload, "message");
      if (!message || TranscriptBuilder::isInjectedContext(*message)) return;
      addUser(chatPrefix, *message);
    } else if (*payloadType == "agent_message") {
      if (sawItems) return;
      const auto message = recordText(*payload, "message");
      if (!message || base::trimWhitespaceAndNewlines(*message).empty()) return;
      into.append(TranscriptEntry(makeID(chatPrefix), Kind::agent, at, cut(*message, kTextLimit)));
    } else if (*payloadType == "turn_aborted") {
      // The empty prefix keeps this notice out of the clean-up below, as it matches neither
      // removal rule.
      into.append(TranscriptEntry(makeID(""), Kind::notice, at, "Turn interrupted"));
    } else if (*payloadType == "item_completed") {
      const Json* item = recordMember(*payload, "item");
      if (item == nullptr || !item->is_object()) return;
      // Runs once, before the first item is added. It drops the finished duplicate calls and the
      // messages made from events, but spares prompts and calls with the plain raw prefix.
      // Duplicated calls still waiting for output are removed later, when it arrives.
      if (!sawItems) {
        sawItems = true;
        into.removeAll([](const TranscriptEntry& e) {
          return finishedDuplicate(e) || (startsWith(e.id, chatPrefix) && e.kind != Kind::prompt);
        });
      }
      consumeItem(
          *item, at, [&] { return makeID(""); },
          [&](const std::string& text) {
            const auto& task = into.task;
            // The stored task was cut, so the new text must be cut before comparing; otherwise a
            // 9000-character request would never match itself. A match means the task already
            // tells this message, and no entry is added.
            if (task && startsWith(task->id, chatPrefix) && task->text == cut(text, kTextLimit))
              return;
            if (TranscriptBuilder::isInjectedContext(text)) return;
            // Without a prefix, the entry counts as an item's own and is not taken for a repeat.
            addUser("", text);
          },
          [&](const std::string& text) {
            if (base::trimWhitespaceAndNewlines(text).empty()) return;
            into.append(TranscriptEntry(makeID(""), Kind::agent, at, cut(text, kTextLimit)));
          },
          [&](TranscriptEntry e) { into.append(std::move(e)); });
    }
    return;
  }
  if (*lineType != "response_item") return;
  if (*payloadType == "function_call" || *payloadType == "custom_tool_call") {
    const std::string tool = recordText(*payload, "name").value_or("tool");
    RawCall call = describeRawCall(tool, *payload);
    if (call.detail) call.detail = cut(*call.detail, kDetailLimit);
    // The prefix is chosen even before any item is seen, because the clean-up has only the id to
    // go by.
    const std::string_view prefix = isItemDuplicatedCall(tool) ? rawDupPrefix : rawToolPrefix;
    into.append(TranscriptEntry(makeID(prefix), Kind::tool, at, std::move(call.label), call.icon,
                                std::move(call.detail)),
                recordText(*payload, "call_id"));
  } else if (*payloadType == "function_call_output" || *payloadType == "custom_tool_call_output") {
    const auto callID = recordText(*payload, "call_id");
    if (!callID) return;
    // The error flag is fixed to false, as this route reads no error state from the payload.
    into.attachResult(*callID, outputText(recordMember(*payload, "output")), false, std::nullopt);
    // Must follow attachResult: the filter matches only finished calls, and the output just
    // attached is what finishes this one.
    if (sawItems) into.removeAll(finishedDuplicate);
  }
}

}  // namespace oskel::engine
