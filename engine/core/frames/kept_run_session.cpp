/*
 * Derives a comparable session identity from a run, either by parsing its row or history
 * identifier or from its observed facts. A history identifier is cut down to its row part and
 * parsed as one, and the paths that yield a session all pass the candidate through the same
 * cleaning step, so text with other characters gives none. The JSON functions below store and
 * restore that identity and the retention policy.
 */
#include "engine/core/frames/kept_run_session.h"

#include "engine/core/model/token_run_spans.h"

namespace oskel::engine {

namespace {

// Explicit ASCII ranges do not depend on the locale, and they refuse each byte of a multi-byte
// UTF-8 character.
bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

std::optional<std::string_view> afterPrefix(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix just compares unequal, since substr clamps the length.
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  return text.substr(prefix.size());
}

std::optional<KeptRunSession> sessionOnly(const std::optional<std::string>& id) {
  std::optional<std::string> cleaned = KeptRunSession::clean(id);
  if (!cleaned) return std::nullopt;
  return KeptRunSession{*cleaned, std::nullopt};
}

}  // namespace

std::optional<std::string> KeptRunSession::clean(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 256) return std::nullopt;
  for (char c : *text) {
    if (!allowed(c)) return std::nullopt;
  }
  return text;
}

std::optional<std::string> KeptRunSession::rootKeyOf(const std::optional<std::string>& sourceRoot) {
  return runRootKey(sourceRoot);
}

bool KeptRunSession::rootsCompatible(const std::optional<std::string>& a,
                                     const std::optional<std::string>& b) {
  return !a || !b || *a == *b;
}

// The prefix has to fit the kind: "claude:sess:abc-1" read as codex gives none.
std::optional<KeptRunSession> KeptRunSession::ofRowID(std::string_view rowID, AgentKind kind) {
  std::optional<std::string_view> rest;
  switch (kind) {
    case AgentKind::claude:
      rest = afterPrefix(rowID, "claude:sess:");
      if (rest && rest->substr(0, 4) == "pid-") return std::nullopt;  // a row without a session
      break;
    case AgentKind::codex:
      rest = afterPrefix(rowID, "codex:");
      break;
    case AgentKind::devin:
      rest = afterPrefix(rowID, "devin:session:");
      if (rest) {
        // Split once at "@" with empty pieces dropped: leading "@"s go, and
        // the first piece names the session.
        std::size_t first = rest->find_first_not_of('@');
        if (first == std::string_view::npos) return std::nullopt;
        std::string_view piece = rest->substr(first);
        // "@s1@host" becomes "s1@host" and then "s1". Without a further "@", find gives npos and
        // the whole piece is kept.
        rest = piece.substr(0, piece.find('@'));
      }
      break;
    case AgentKind::opencode:
      rest = afterPrefix(rowID, "opencode:session:");
      break;
    default:
      return std::nullopt;
  }
  if (!rest) return std::nullopt;
  return sessionOnly(std::string(*rest));
}

std::optional<KeptRunSession> KeptRunSession::ofHistoryID(std::string_view historyID,
                                                          AgentKind kind) {
  if (historyID.substr(0, 9) == "observed|") return std::nullopt;
  // Only the part before the first bar is a row identifier: "codex:abc|4242:1|task|1700" is parsed
  // as "codex:abc".
  std::size_t bar = historyID.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return ofRowID(historyID.substr(0, bar), kind);
}

std::optional<KeptRunSession> KeptRunSession::of(const AgentRow& row) {
  // Once a row has observed facts, its identifier is no longer parsed, and kinds not listed below
  // give none.
  if (!row.observed) return ofRowID(row.id, row.kind);
  switch (row.kind) {
    case AgentKind::devin:
    case AgentKind::opencode:
      return sessionOnly(row.observed->sessionID);
    case AgentKind::pipeline: {
      std::optional<std::string> id = row.observed->sessionID;
      // The task stands in only for an absent session; one that is present but fails cleaning
      // gives none.
      if (!id && row.execution) id = row.execution->taskID;
      std::optional<std::string> cleaned = clean(id);
      if (!cleaned) return std::nullopt;
      return KeptRunSession{*cleaned, rootKeyOf(row.observed->sourceRoot)};
    }
    default:
      return std::nullopt;
  }
}

Json toJson(const KeptRunSession& v) {
  return JsonObjectWriter().field("sessionID", v.sessionID).optional("rootKey", v.rootKey).take();
}

void fromJson(const Json& j, KeptRunSession& out) {
  JsonObjectReader r(j, "a kept run session");
  r.required("sessionID", out.sessionID);
  r.optional("rootKey", out.rootKey);
}

Json toJson(const SessionHistoryPolicy& v) {
  return JsonObjectWriter()
      .field("retentionDays", v.retentionDays)
      .optional("clearedAt", v.clearedAt)
      .take();
}

void fromJson(const Json& j, SessionHistoryPolicy& out) {
  // Fields are assigned directly, past the constructor that raises low values, so a stored 0 stays
  // 0.
  JsonObjectReader r(j, "a session history policy");
  r.required("retentionDays", out.retentionDays);
  r.optional("clearedAt", out.clearedAt);
}

}  // namespace oskel::engine
