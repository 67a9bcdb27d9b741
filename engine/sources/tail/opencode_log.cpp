/*
 * Turns log lines into events, folds the events of a run into its turns and open asks, and derives
 * an execution state for each session from them. A line goes through parse, which checks its
 * stamp, run and message, and eventOf, which maps the message to an event. Run::apply then updates
 * the state, and verdicts judges it against the current time. Separately, bind pairs started
 * processes with runs by time and folder, and leaves a pair out when more than one match is
 * possible.
 */
#include "engine/sources/tail/opencode_log.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/utf8.h"

namespace oskel::engine::OpenCodeLog {
namespace {

constexpr std::size_t kMaxMessage = 64;
// The " key=" text must lie wholly within this many bytes after the message, but the value itself
// may run past that limit.
constexpr std::size_t kKeyWindow = 512;
// A longer value is treated as absent and is not cut short, since a shortened session or folder
// would name something else.
constexpr std::size_t kMaxValue = 96;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isBreak(char c) {
  return c == '\t' || c == ' ';
}

// The caller must make sure that at + count lies inside s; parseStamp does so by slicing exactly
// 24 bytes first. With at most four digits the int cannot overflow.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = s[at + i];
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Returns from itself when a break or the end of the line is already there, which callers read as
// an empty value.
std::size_t valueEnd(std::string_view line, std::size_t from) {
  std::size_t i = from;
  while (i < line.size() && !isBreak(line[i])) ++i;
  return i;
}

// The value of key `key` (" key=") in [from, from + 512), bounded by the line.
std::optional<std::string_view> keyValue(std::string_view line, std::size_t from,
                                         std::string_view key) {
  const std::size_t windowEnd = std::min(line.size(), from + kKeyWindow);
  std::string needle;
  needle.reserve(key.size() + 2);
  // The leading space makes the key match as a whole word: " id=" is not found inside
  // "session.id=".
  needle += ' ';
  needle += key;
  needle += '=';
  if (from > line.size()) return std::nullopt;
  // Cutting the line at its front end would shift the offsets, so the search takes the prefix up
  // to the window's end and starts at from.
  auto at = line.substr(0, windowEnd).find(needle, from);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = valueEnd(line, start);
  if (end == start || end - start > kMaxValue) return std::nullopt;
  return line.substr(start, end - start);
}

// from_chars does not accept a plus sign, so one is removed first. The whole text must be used up:
// "+5" gives 5, while "3x" or a number too large for 64 bits gives nothing.
std::optional<std::int64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string text(std::string_view bytes) {
  return base::sanitizeUtf8(bytes);
}

// Messages for which no session is looked up; they show that the run is alive, without saying
// which turn moved.
constexpr std::array<std::string_view, 7> kRunActivityMessages = {
    "evaluated",     "touching file",          "formatting",
    "resolved path", "shell tool using shell", "llm runtime selected",
    "stream error"};

// No event at all makes parse drop the line, while Other keeps it as a valid line that changes no
// turn. A loop line needs both a session and a numeric step, as neither can be filled in by a
// guess.
std::optional<AnyEvent> eventOf(std::string_view message, std::string_view line, std::size_t scan) {
  auto session = [&] { return keyValue(line, scan, "session.id"); };
  if (message == "loop") {
    auto s = session();
    auto stepText = keyValue(line, scan, "step");
    if (!s || !stepText) return std::nullopt;
    auto step = decimal(*stepText);
    if (!step) return std::nullopt;
    return Event::Loop{text(*s), *step};
  }
  if (message == "exiting loop" || message == "cancel") {
    auto s = session();
    if (!s) return std::nullopt;
    if (message == "cancel") return Event::Cancel{text(*s)};
    return Event::Exit{text(*s)};
  }
  if (message == "stream" || message == "process") {
    if (auto s = session()) return Event::SessionActivity{text(*s)};
    return Event::RunActivity{};
  }
  if (message == "asking") {
    // Only ids that begin with "que_" open an ask. Other asking lines count as plain activity, so
    // they cannot make a turn look as if it were waiting.
    auto id = keyValue(line, scan, "id");
    if (id && id->starts_with("que_")) return Event::Ask{text(*id)};
    return Event::RunActivity{};
  }
  if (message == "replied" || message == "rejected") {
    if (auto r = keyValue(line, scan, "requestID")) return Event::Reply{text(*r)};
    return Event::RunActivity{};
  }
  if (message == "creating instance" || message == "bootstrapping" || message == "fromDirectory") {
    if (auto d = keyValue(line, scan, "directory")) return Event::Instance{text(*d)};
    return Event::Other{};
  }
  if (std::find(kRunActivityMessages.begin(), kRunActivityMessages.end(), message) !=
      kRunActivityMessages.end())
    return Event::RunActivity{};
  return Event::Other{};
}

// Drops one trailing slash, so "/a/" equals "/a", and leaves "/" alone. The result is a view into
// the argument, which must outlive it.
std::optional<std::string_view> trimmedFolder(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  std::string_view f(*folder);
  if (f.size() >= 2 && f.back() == '/') f.remove_suffix(1);
  return f;
}

// The run's first line must follow the start by 0.2 to 15, both ends included: a start at 100
// matches a first line at 101.5 but not one at 100.1. A folder missing on either side does not
// prevent a match.
bool matches(const Start& s, const RunStart& r) {
  const double lead = r.firstAt - s.start;
  if (lead < 0.2 || lead > 15) return false;
  auto a = trimmedFolder(s.cwd);
  auto b = trimmedFolder(r.directory);
  return !a || !b || *a == *b;
}

}  // namespace

std::optional<Instant> parseStamp(std::string_view bytes, std::size_t offset) {
  // The first test keeps the unsigned subtraction in the second from wrapping.
  if (offset > bytes.size() || bytes.size() - offset < 24) return std::nullopt;
  std::string_view s = bytes.substr(offset, 24);
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.' ||
      s[23] != 'Z')
    return std::nullopt;
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2),
       hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2),
       millis = digits(s, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !millis) return std::nullopt;
  // The day is not checked against its month, so 30 February passes and becomes 2 March in a
  // common year. Second 60 passes as well and becomes the start of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  // Days count from the first of the month, so a day past the month's end
  // rolls into the next one.
  const std::int64_t days =
      base::daysFromCivil(*year, static_cast<unsigned>(*month), 1) + (*day - 1);
  const double unix =
      static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second) + *millis / 1000.0;
  return Instant::fromUnixSeconds(unix);
}

std::optional<Line> parse(std::string_view line) {
  if (line.size() < 41 || !line.starts_with("timestamp=")) return std::nullopt;
  auto at = parseStamp(line, 10);
  if (!at) return std::nullopt;
  constexpr std::string_view kRun = " run=";
  // The stamp fills bytes 10 to 33, so the search starts right behind it. Other fields may stand
  // before the run, as long as its value starts no later than byte 256.
  auto runAt = line.find(kRun, 34);
  if (runAt == std::string_view::npos || runAt + kRun.size() > 256) return std::nullopt;
  const std::size_t runStart = runAt + kRun.size();
  const std::size_t runEnd = valueEnd(line, runStart);
  if (runEnd == runStart || runEnd - runStart > 16) return std::nullopt;
  constexpr std::string_view kMessage = " message=";
  // The message must follow the run directly; a line with another field between them is rejected.
  if (line.substr(runEnd, kMessage.size()) != kMessage) return std::nullopt;
  std::size_t pos = runEnd + kMessage.size();
  std::string_view message;
  if (pos == line.size()) {
    message = {};
  } else if (line[pos] == '"') {
    auto close = line.find('"', pos + 1);
    if (close == std::string_view::npos || close - pos - 1 > kMaxMessage) return std::nullopt;
    message = line.substr(pos + 1, close - pos - 1);
    // The key search begins behind the closing quote, so text inside the message is not mistaken
    // for a key.
    pos = close + 1;
  } else {
    auto end = valueEnd(line, pos);
    if (end - pos > kMaxMessage) return std::nullopt;
    message = line.substr(pos, end - pos);
    pos = end;
  }
  auto event = eventOf(message, line, pos);
  if (!event) return std::nullopt;
  return Line{*at, text(line.substr(runStart, runEnd - runStart)), std::move(*event)};
}

void Run::apply(const Line& line) {
  const Instant t = line.at;
  // Asks carry no session, so a step in any session counts as the answer to those made up to that
  // time. Asks with a later stamp stay.
  auto dropAsksUpTo = [&] { std::erase_if(asks, [&](const auto& a) { return a.second <= t; }); };
  bool activity = true;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::Loop>) {
          auto it = turns.find(e.session);
          // Step 0 begins a new turn even if one is open. A later step refreshes an open turn;
          // without one it opens a turn that has no start time, because its beginning was not
          // seen.
          if (e.step != 0 && it != turns.end() && it->second.open) {
            it->second.lastEventAt = t;
          } else {
            turns[e.session] = Turn{e.step == 0 ? std::optional<Instant>(t) : std::nullopt, true, t,
                                    std::nullopt, false};
          }
          dropAsksUpTo();
        } else if constexpr (std::is_same_v<E, Event::Exit> || std::is_same_v<E, Event::Cancel>) {
          if (auto it = turns.find(e.session); it != turns.end()) {
            // Set only on cancel and not cleared by an exit, so a cancel followed by an exit still
            // ends as cancelled, with the exit's time.
            if constexpr (std::is_same_v<E, Event::Cancel>) it->second.cancelled = true;
            it->second.open = false;
            it->second.endedAt = t;
            it->second.lastEventAt = t;
          }
          // With no turn open nobody can be waiting, so all remaining asks go.
          if (std::none_of(turns.begin(), turns.end(), [](const auto& p) { return p.second.open; }))
            asks.clear();
        } else if constexpr (std::is_same_v<E, Event::SessionActivity>) {
          if (auto it = turns.find(e.session); it != turns.end() && it->second.open)
            it->second.lastEventAt = t;
          dropAsksUpTo();
        } else if constexpr (std::is_same_v<E, Event::Ask>) {
          asks[e.id] = t;
          // One call adds at most one ask, so removing a single one is enough to keep the limit.
          if (asks.size() > kMaxAsks) {
            auto oldest =
                std::min_element(asks.begin(), asks.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            asks.erase(oldest);
          }
        } else if constexpr (std::is_same_v<E, Event::Reply>) {
          asks.erase(e.requestID);
        } else if constexpr (std::is_same_v<E, Event::Instance>) {
          // The first directory seen stays the run's directory, because bind compares it with the
          // folder of a start.
          if (!directory) directory = e.directory;
          activity = false;
        } else if constexpr (std::is_same_v<E, Event::RunActivity>) {
          // The event names no session, so it refreshes a turn only if exactly one is open. With
          // two open either could be meant, and then just the run's own activity time moves.
          Turn* only = nullptr;
          int open = 0;
          for (auto& [session, turn] : turns) {
            if (turn.open) {
              ++open;
              only = &turn;
            }
          }
          if (open == 1) only->lastEventAt = t;
        } else {
          activity = false;
        }
      },
      line.event);
  // Moves only forward, so a line with an older stamp cannot make the run look less recent.
  if (activity && lastActivityAt < t) lastActivityAt = t;
  // Trimming follows the event, and the turn with the oldest last event goes first, whether it is
  // open or closed.
  while (turns.size() > kMaxTurns) {
    auto stalest = std::min_element(turns.begin(), turns.end(), [](const auto& a, const auto& b) {
      return a.second.lastEventAt < b.second.lastEventAt;
    });
    turns.erase(stalest);
  }
}

std::vector<std::string> Run::openSessions() const {
  std::vector<std::string> open;
  for (const auto& [session, turn] : turns) {
    if (turn.open) open.push_back(session);
  }
  return open;
}

// Pairs a candidate with a run only if each is the other's sole match. With starts at 100 and 101
// and one run first seen at 105, all in one folder, both starts match and neither is bound. A
// candidate must also appear in allStarts, or the count there may be 0 and it is skipped.
std::map<std::string, std::string> bind(
    const std::vector<std::pair<std::string, Start>>& candidates,
    const std::vector<Start>& allStarts, const std::map<std::string, RunStart>& runs) {
  std::map<std::string, std::string> bound;
  std::map<std::string, int> claims;
  for (const auto& [key, start] : candidates) {
    const std::string* only = nullptr;
    int found = 0;
    for (const auto& [id, run] : runs) {
      if (matches(start, run)) {
        ++found;
        only = &id;
      }
    }
    if (found != 1) continue;
    const RunStart& run = runs.at(*only);
    if (std::count_if(allStarts.begin(), allStarts.end(),
                      [&](const Start& s) { return matches(s, run); }) != 1)
      continue;
    bound[key] = *only;
    ++claims[*only];
  }
  // Two keys can still claim one run, for example when both carry the same start and allStarts
  // lists it once. Neither claim is better, so both are removed.
  std::erase_if(bound, [&](const auto& b) { return claims[b.second] > 1; });
  return bound;
}

// A session paired with no execution is an open turn gone quiet, whose state is not known. A turn
// that ended more than 600 ago is left out of the list entirely.
std::vector<std::pair<std::string, std::optional<AgentExecution>>> verdicts(const Run& run,
                                                                            Instant now) {
  const bool recentAsk = std::any_of(run.asks.begin(), run.asks.end(),
                                     [&](const auto& a) { return now - a.second <= 21600; });
  const std::size_t openCount = run.openSessions().size();
  std::vector<std::pair<std::string, std::optional<AgentExecution>>> pairs;
  for (const auto& [session, turn] : run.turns) {
    AgentExecution e;
    e.taskID = session;
    e.startedAt = turn.startedAt;
    e.validatedAt = now;
    if (turn.open) {
      // An ask does not tell its session, so it counts as waiting only when a single turn is open.
      // This comes before the check for silence: a turn quiet for 5000 still waits if its ask is
      // at most 21600 old.
      if (recentAsk && openCount == 1) {
        e.state = AgentExecutionState::waiting;
        e.waitingReason = "approval";
        pairs.emplace_back(session, e);
      } else if (now - turn.lastEventAt <= 1800) {
        e.state = AgentExecutionState::running;
        pairs.emplace_back(session, e);
      } else {
        pairs.emplace_back(session, std::nullopt);
      }
    } else if (turn.endedAt && now - *turn.endedAt <= 600) {
      e.state = AgentExecutionState::idle;
      e.endedAt = turn.endedAt;
      // An exit line does not say how the turn went, so its reason stays unknown; only a cancel
      // gives a definite one.
      e.endReason = turn.cancelled ? RunEndReason::cancelled : RunEndReason::unknown;
      e.endEvidence = RunEndEvidence{"log.event", turn.cancelled ? "cancel" : "exiting_loop"};
      pairs.emplace_back(session, e);
    }
  }
  return pairs;
}

}  // namespace oskel::engine::OpenCodeLog
