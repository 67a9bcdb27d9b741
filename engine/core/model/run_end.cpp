/*
 * Maps the end markers of the different agents to one set of end reasons, each with the field and
 * value that support it. A single table holds the stored text and the display words of each
 * reason, and the arrays used for parsing and listing are computed from it at compile time. The
 * agent functions judge one agent's own marker, while monitor() combines such a judgement, if
 * there is one, with the way the task was closed.
 */
#include "engine/core/model/run_end.h"

#include "engine/core/model/panel_snapshot.h"

namespace oskel::engine {
namespace {

using R = RunEndReason;

// text is what JSON carries and parsing accepts, so changing it makes JSON written earlier
// unreadable. words is for display only and is not parsed.
struct ReasonText {
  RunEndReason value;
  std::string_view text;
  std::string_view words;
};

// toString() and words() use the enumerator as an index into this table. A new reason needs a row
// at its own position and a higher kRunEndReasonCount.
constexpr std::array<ReasonText, kRunEndReasonCount> kReasons{{
    {R::finished, "finished", "Finished"},
    {R::stopped, "stopped", "Stopped"},
    {R::tokenLimit, "tokenLimit", "Reached the token limit"},
    {R::failed, "failed", "Failed"},
    {R::cancelled, "cancelled", "Cancelled"},
    {R::processExited, "processExited", "Process exited"},
    {R::unknown, "unknown", "Ended"},
}};

constexpr std::array<base::EnumText<RunEndReason>, kRunEndReasonCount> makeTexts() {
  std::array<base::EnumText<RunEndReason>, kRunEndReasonCount> t{};
  for (std::size_t i = 0; i < kRunEndReasonCount; ++i) t[i] = {kReasons[i].value, kReasons[i].text};
  return t;
}

constexpr auto kRunEndTexts = makeTexts();

constexpr std::array<RunEndReason, kRunEndReasonCount> makeAll() {
  std::array<RunEndReason, kRunEndReasonCount> all{};
  for (std::size_t i = 0; i < kRunEndReasonCount; ++i) all[i] = kReasons[i].value;
  return all;
}

constexpr auto kAll = makeAll();

// Also catches a count raised without a new row: the extra entry is zero-initialised, so it holds
// finished (0) at index 7 and the check fails.
static_assert(
    [] {
      for (std::size_t i = 0; i < kRunEndReasonCount; ++i) {
        if (static_cast<std::size_t>(kReasons[i].value) != i) return false;
      }
      return true;
    }(),
    "end reasons must be listed in enumerator order");

}  // namespace

const std::array<RunEndReason, kRunEndReasonCount>& allRunEndReasons() {
  return kAll;
}

// The index is not checked, so v must be one of the enumerators; a number cast to the enum could
// read past the table.
std::string_view toString(RunEndReason v) {
  return kReasons[static_cast<std::size_t>(v)].text;
}
std::optional<RunEndReason> parseRunEndReason(std::string_view text) {
  return base::enumFromText(text, kRunEndTexts);
}
std::string_view words(RunEndReason v) {
  return kReasons[static_cast<std::size_t>(v)].words;
}
Json toJson(RunEndReason v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, RunEndReason& out) {
  out = base::enumFromJson(j, kRunEndTexts, "run end reason");
}

// An absent stop reason equals none of the texts and takes the last line, as does unlisted text.
// The evidence then holds the fixed marker, not the text that was found.
RunEndEvidence::Finding RunEndEvidence::claude(const std::optional<std::string>& stopReason) {
  const std::string field = "message.stop_reason";
  if (stopReason == "end_turn") return {R::finished, {field, "end_turn"}};
  if (stopReason == "max_tokens") return {R::tokenLimit, {field, "max_tokens"}};
  if (stopReason == "tool_use") return {R::stopped, {field, "tool_use"}};
  return {R::stopped, {field, "no_normal_finish"}};
}

// The evidence names the rollout event behind the status, not the status itself: "finished" is
// recorded as "task_complete".
std::optional<RunEndEvidence::Finding> RunEndEvidence::codex(
    const std::optional<std::string>& status) {
  const std::string field = "rollout.event";
  if (status == "finished") return Finding{R::finished, {field, "task_complete"}};
  if (status == "cancelled") return Finding{R::cancelled, {field, "turn_aborted"}};
  if (status == "failed") return Finding{R::failed, {field, "task_failed_or_turn_failed"}};
  return std::nullopt;
}

// Unlisted text gives unknown but stays in the evidence, so "content_filter" can still be read
// there.
RunEndEvidence::Finding RunEndEvidence::devin(const std::string& finishReason) {
  RunEndReason reason = R::unknown;
  if (finishReason == "stop" || finishReason == "end_turn") {
    reason = R::finished;
  } else if (finishReason == "max_tokens" || finishReason == "length") {
    reason = R::tokenLimit;
  } else if (finishReason == "cancelled" || finishReason == "canceled") {
    reason = R::cancelled;
  }
  return {reason, {"assistant.finish_reason", finishReason}};
}

// The order of the checks is the precedence. A vanished process outranks even a reason the
// execution already has, and that reason outranks how the task was closed.
MonitorRunEnd RunEndEvidence::monitor(AgentCompletionReason completion, AgentKind kind,
                                      const std::optional<RunEndReason>& executionReason,
                                      const std::optional<RunEndEvidence>& executionEvidence) {
  using C = AgentCompletionReason;
  if (completion == C::processExited)
    return {R::processExited, RunEndEvidence{"os.process_identity", "absent"}};
  // The evidence is passed on as it is, even when absent, so that the monitor's own evidence is
  // never attached to a reason it did not find. Evidence without a reason is dropped.
  if (executionReason) return {*executionReason, executionEvidence};
  switch (completion) {
    case C::cancelled:
      return {R::cancelled, RunEndEvidence{"source.terminal", "cancelled"}};
    case C::failed:
      return {R::failed, RunEndEvidence{"source.terminal", "failed"}};
    case C::finished:
    case C::processExited:
      break;
  }
  // Only finished gets this far, since processExited returned above. With no reason from the
  // execution a normal finish is unproven, so Claude and Codex runs count as stopped and those of
  // other kinds as unknown.
  bool shipped = kind == AgentKind::claude || kind == AgentKind::codex;
  return {shipped ? R::stopped : R::unknown,
          RunEndEvidence{"monitor.departure", "without_normal_finish"}};
}

Json toJson(const RunEndEvidence& v) {
  return JsonObjectWriter().field("field", v.field).field("value", v.value).take();
}

void fromJson(const Json& j, RunEndEvidence& out) {
  JsonObjectReader r(j, "run end evidence");
  r.required("field", out.field);
  r.required("value", out.value);
}

}  // namespace oskel::engine
