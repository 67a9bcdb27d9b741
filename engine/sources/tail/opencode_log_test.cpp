/*
 * Checks the pure functions of the log model with fixed times and no file. Text goes through
 * parseStamp and parse first; the folding tests then skip the text and hand ready-made events to
 * Run::apply, and the verdict test fills a Run's maps directly. Many cases come in pairs, one on a
 * limit and one just past it, so a change to a limit shows up here. Times are offsets in seconds
 * from kAt, the moment that kStamp spells out.
 */
#include "engine/sources/tail/opencode_log.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

namespace L = OpenCodeLog;
using base::Instant;

const std::string kStamp = "2026-01-05T09:00:00.000Z";
const Instant kAt = Instant::fromUnixSeconds(1'767'603'600);

// A log line as OpenCode writes it: a service field before the run.
std::string line(const std::string& rest, const std::string& run = "r1",
                 const std::string& stamp = kStamp) {
  return "timestamp=" + stamp + " level=INFO service=session run=" + run + " message=" + rest;
}

TEST(OpenCodeLog, Stamps) {
  EXPECT_EQ(L::parseStamp(kStamp, 0), kAt);
  // February 2025 has 28 days, so its 31st falls three days into March.
  EXPECT_EQ(L::parseStamp("2025-02-31T00:00:00.000Z", 0),
            L::parseStamp("2025-03-03T00:00:00.000Z", 0));
  EXPECT_EQ(L::parseStamp("2026-01-05T09:00:60.500Z", 0), kAt + 60.5);
  // In order: month 13, hour 24, no closing Z, a space instead of the T, a letter in the day, and
  // month 0.
  for (const char* bad :
       {"2026-13-05T09:00:00.000Z", "2026-01-05T24:00:00.000Z", "2026-01-05T09:00:00.000",
        "2026-01-05 09:00:00.000Z", "2026-01-0xT09:00:00.000Z", "2026-00-05T09:00:00.000Z"}) {
    EXPECT_EQ(L::parseStamp(bad, 0), std::nullopt) << bad;
  }
}

TEST(OpenCodeLog, Recognition) {
  using E = L::AnyEvent;
  struct Case {
    std::string line;
    std::optional<E> event;
  };
  const std::string pad(200, 'x');
  // An absent event means that the whole line is refused, whereas Other is a valid line with
  // nothing to fold. A missing session makes "loop" refused but turns "stream" into RunActivity,
  // and an "asking" id counts as a question with the que_ prefix but not with per_. For the
  // 256-byte limit, 35 bytes up to the padding, 216 of padding and 5 of " run=" make exactly 256.
  // For the 512-byte window, 499 filler bytes and the 13 of " session.id=s" make 512. The byte
  // \xff comes back as U+FFFD, three bytes in UTF-8.
  const Case cases[] = {
      {line("loop session.id=ses_1 step=0"), E{L::Event::Loop{"ses_1", 0}}},
      {line("loop session.id=ses_1 step=+3"), E{L::Event::Loop{"ses_1", 3}}},
      {line("loop session.id=ses_1 step=x"), std::nullopt},
      {line("loop step=1"), std::nullopt},
      {line("\"exiting loop\" session.id=ses_1"), E{L::Event::Exit{"ses_1"}}},
      {line("cancel session.id=ses_1"), E{L::Event::Cancel{"ses_1"}}},
      {line("stream session.id=ses_1"), E{L::Event::SessionActivity{"ses_1"}}},
      {line("stream"), E{L::Event::RunActivity{}}},
      {line("asking id=que_9"), E{L::Event::Ask{"que_9"}}},
      {line("asking id=per_9"), E{L::Event::RunActivity{}}},
      {line("rejected requestID=que_9"), E{L::Event::Reply{"que_9"}}},
      {line("bootstrapping directory=/w/p"), E{L::Event::Instance{"/w/p"}}},
      {line("bootstrapping"), E{L::Event::Other{}}},
      {line("\"touching file\""), E{L::Event::RunActivity{}}},
      {line(""), E{L::Event::Other{}}},
      {line("\"" + std::string(64, 'm') + "\""), E{L::Event::Other{}}},
      {line("\"" + std::string(65, 'm') + "\""), std::nullopt},
      {line("\"unclosed"), std::nullopt},
      {line("\""), std::nullopt},
      {line("x", std::string(16, 'r')), E{L::Event::Other{}}},
      {line("x", std::string(17, 'r')), std::nullopt},
      // " run=" must end within the first 256 bytes.
      {"timestamp=" + kStamp + " " + std::string(216, 'p') + " run=r message=x",
       E{L::Event::Other{}}},
      {"timestamp=" + kStamp + " " + std::string(217, 'p') + " run=r message=x", std::nullopt},
      // Keys count only inside a 512-byte window behind the message; values
      // of 97 bytes are absent.
      {line("stream " + std::string(499, 'k') + " session.id=s"),
       E{L::Event::SessionActivity{"s"}}},
      {line("stream " + std::string(500, 'k') + " session.id=s"), E{L::Event::RunActivity{}}},
      {line("stream session.id=" + std::string(97, 's')), E{L::Event::RunActivity{}}},
      {line("stream session.id=s\xff"), E{L::Event::SessionActivity{"s\xEF\xBF\xBD"}}},
      {"timestamp=2026-13-05T09:00:00.000Z level=INFO run=r1 message=loop", std::nullopt},
      {"short", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = L::parse(c.line);
    // Wrapped in an optional so that a refused line and a wrong event are compared in one step.
    EXPECT_EQ(parsed ? std::optional<E>(parsed->event) : std::nullopt, c.event)
        << c.line.substr(0, 120);
  }
  EXPECT_EQ(L::parse(line("x", "abc"))->run, "abc");
  EXPECT_EQ(L::parse(line("x"))->at, kAt);
}

L::Line at(double seconds, L::AnyEvent event) {
  return L::Line{kAt + seconds, "r1", std::move(event)};
}

TEST(OpenCodeLog, FoldingTurnsAndAsks) {
  L::Run run{kAt, kAt, std::nullopt, {}, {}};
  run.apply(at(1, L::Event::Loop{"a", 0}));
  run.apply(at(2, L::Event::Ask{"que_1"}));
  // Step 4 opens a turn whose beginning was not seen, so startedAt stays empty.
  run.apply(at(3, L::Event::Loop{"b", 4}));  // mid-turn: no start seen
  EXPECT_TRUE(run.asks.empty());             // activity after the ask clears it
  EXPECT_EQ(run.turns.at("a").startedAt, kAt + 1);
  EXPECT_EQ(run.turns.at("b").startedAt, std::nullopt);
  run.apply(at(4, L::Event::Ask{"que_2"}));
  // Ending "a" leaves the question pending because "b" is still open; cancelling "b" closes the
  // last open turn, and the question goes with it.
  run.apply(at(5, L::Event::Exit{"a"}));
  EXPECT_EQ(run.asks.size(), 1u);  // b is still open
  run.apply(at(6, L::Event::Cancel{"b"}));
  EXPECT_TRUE(run.asks.empty());
  EXPECT_TRUE(run.turns.at("b").cancelled);
  run.apply(at(7, L::Event::Loop{"a", 0}));  // a fresh turn replaces the closed one
  EXPECT_EQ(run.turns.at("a"), (L::Turn{kAt + 7, true, kAt + 7, std::nullopt, false}));
  run.apply(at(8, L::Event::Instance{"/w/p"}));
  // The first directory seen for a run is kept.
  run.apply(at(9, L::Event::Instance{"/w/q"}));
  EXPECT_EQ(run.directory, "/w/p");
  EXPECT_EQ(run.lastActivityAt, kAt + 7);  // instance lines are not activity
  // The event names no session, yet it refreshes the open turn "a".
  run.apply(at(10, L::Event::RunActivity{}));
  EXPECT_EQ(run.turns.at("a").lastEventAt, kAt + 10);

  // The ids run from que_100 to que_132; the 33rd question exceeds the cap of 32 and pushes out
  // the oldest.
  for (int i = 0; i < 33; ++i)
    run.apply(at(20 + i, L::Event::Ask{"que_" + std::to_string(100 + i)}));
  EXPECT_EQ(run.asks.size(), 32u);
  EXPECT_FALSE(run.asks.contains("que_100"));
  // "a" and "b" already hold two of the 16 places, so the 15th new session is the first to force
  // one out: "b", cancelled at second 6.
  for (int i = 0; i < 16; ++i) run.apply(at(100 + i, L::Event::Loop{"s" + std::to_string(i), 0}));
  EXPECT_EQ(run.turns.size(), 16u);
  EXPECT_FALSE(run.turns.contains("b"));  // the least recently active went
}

TEST(OpenCodeLog, Binding) {
  auto start = [](double s, std::optional<std::string> cwd = std::nullopt) {
    return L::Start{kAt + s, cwd};
  };
  auto runAt = [](double s, std::optional<std::string> dir = std::nullopt) {
    return L::RunStart{kAt + s, dir};
  };
  // 0.1 s is below the lower limit of 0.2 s; the 15 s of the next case is still inside the window.
  EXPECT_TRUE(L::bind({{"p", start(0)}}, {start(0)}, {{"r", runAt(0.1)}}).empty());
  EXPECT_EQ(L::bind({{"p", start(0)}}, {start(0)}, {{"r", runAt(15)}}),
            (std::map<std::string, std::string>{{"p", "r"}}));
  // Both starts fit the one run, 5 s and 4 s before it, so neither is bound.
  EXPECT_TRUE(
      L::bind({{"p", start(0)}, {"q", start(1)}}, {start(0), start(1)}, {{"r", runAt(5)}}).empty());
  // Both starts fit by time and only the folder decides; the trailing slash of "/w/p/" does not
  // count as a difference.
  EXPECT_EQ(L::bind({{"p", start(0, "/w/p/")}}, {start(0, "/w/p/"), start(0, "/w/q")},
                    {{"r", runAt(5, "/w/p")}}),
            (std::map<std::string, std::string>{{"p", "r"}}));
  // The root folder does not agree with a folder below it.
  EXPECT_TRUE(L::bind({{"p", start(0, "/")}}, {start(0, "/")}, {{"r", runAt(5, "/x")}}).empty());
}

TEST(OpenCodeLog, Verdicts) {
  L::Run run{kAt, kAt, std::nullopt, {}, {}};
  run.turns["open"] = L::Turn{kAt, true, kAt, std::nullopt, false};
  run.turns["ended"] = L::Turn{kAt, false, kAt, kAt, true};
  run.turns["old"] = L::Turn{std::nullopt, false, kAt - 1000, kAt - 1000, false};
  // The outer optional tells whether the session is listed at all, the inner one whether it has an
  // execution; the checks below rely on telling these two apart.
  auto find = [](const auto& pairs,
                 const std::string& s) -> std::optional<std::optional<AgentExecution>> {
    for (const auto& [session, e] : pairs)
      if (session == s) return e;
    return std::nullopt;
  };
  // "ended" closed exactly 600 s earlier and is still listed; "old" closed 1600 s earlier and is
  // left out.
  auto v = L::verdicts(run, kAt + 600);
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(find(v, "open").value()->state, AgentExecutionState::running);
  auto ended = find(v, "ended").value();
  EXPECT_EQ(ended->state, AgentExecutionState::idle);
  EXPECT_EQ(ended->endReason, RunEndReason::cancelled);
  EXPECT_EQ(ended->endEvidence, (RunEndEvidence{"log.event", "cancel"}));
  EXPECT_EQ(find(L::verdicts(run, kAt + 1800), "open").value()->state,
            AgentExecutionState::running);
  EXPECT_EQ(find(L::verdicts(run, kAt + 1801), "open").value(),
            std::nullopt);  // listed without one
  EXPECT_EQ(find(L::verdicts(run, kAt + 601), "ended"), std::nullopt);
  // At kAt + 600 this question is 21,600 s (6 h) old and still makes the open turn wait. Questions
  // carry no session, so the state comes from the run as a whole.
  run.asks["que_1"] = kAt - 21000;
  auto waiting = find(L::verdicts(run, kAt + 600), "open").value();
  EXPECT_EQ(waiting->state, AgentExecutionState::waiting);
  EXPECT_EQ(waiting->waitingReason, "approval");
}

}  // namespace
}  // namespace oskel::engine
