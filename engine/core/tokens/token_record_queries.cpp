// The interval and activity questions of the token record service: fanned
// out to every lane, gathered, filled in for clients no lane served, and
// combined.

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "base/never_destroyed.h"
#include "engine/core/tokens/token_activity_builder.h"
#include "engine/core/tokens/token_interval_builder.h"
#include "engine/core/tokens/token_interval_merger.h"
#include "engine/core/tokens/token_record_service.h"

namespace oskel::engine {
namespace {

// The process-wide worker queue on which answers are gathered.
base::WorkQueue& gatheringQueue() {
  static base::NeverDestroyed<std::unique_ptr<base::WorkQueue>> queue(
      base::WorkQueue::pool("ormlet.tokenrecords.queries", 2));
  return **queue;
}

// The state one question shares between its lane tasks and its deadline task. `kinds` and `finish`
// are filled before the first task is posted; after that the fields are touched under `lock`, and
// the task that completes the gathering hands them on.
template <class Result>
struct Gathering {
  std::mutex lock;
  std::vector<Result> results;
  // Packed bits: two lanes writing different entries may touch the same memory, which is one
  // reason the lock covers this field.
  std::vector<bool> answered;    // per asked lane
  std::vector<AgentKind> kinds;  // per asked lane
  // Reaches 0 when every asked lane has answered; after a missed deadline `finished` alone tells
  // that the gathering is over.
  std::size_t outstanding = 0;
  bool finished = false;
  // Runs once with the answers and the kinds of the lanes that did not answer.
  std::function<void(std::vector<Result>, std::vector<AgentKind>)> finish;

  // Called with the lock held, once.
  void finishLocked() {
    finished = true;
    std::vector<AgentKind> late;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (!answered[i]) late.push_back(kinds[i]);
    }
    // Posted rather than called, because `finish` runs the asker's code: called here it would run
    // under the lock, on a lane's thread or inside the asking call.
    gatheringQueue().post(
        [done = std::move(finish), results = std::move(results), late = std::move(late)]() mutable {
          done(std::move(results), std::move(late));
        });
  }
};

template <class Result, class Ask>
void fanOut(
    const std::vector<std::pair<std::shared_ptr<TokenRecordSource>, base::WorkQueue*>>& lanes,
    std::optional<double> deadlineSeconds, Ask ask,
    std::function<void(std::vector<Result>, std::vector<AgentKind>)> finish) {
  auto record = std::make_shared<Gathering<Result>>();
  record->finish = std::move(finish);
  // Set to the full count before any post; a fast lane could otherwise count down to 0 while
  // others have yet to be asked.
  record->outstanding = lanes.size();
  record->answered.assign(lanes.size(), false);
  for (const auto& [source, queue] : lanes) record->kinds.push_back(source->kind());
  {
    std::lock_guard guard(record->lock);
    // With no lane there is no task to count down to 0, so the gathering ends here with no answers
    // and no late kinds; the caller still hears through the queue.
    if (lanes.empty()) {
      record->finishLocked();
      return;
    }
  }
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    auto source = lanes[i].first;
    lanes[i].second->post([record, source, i, ask] {
      // Asked without the lock, so a slow source holds up neither the other lanes nor the
      // deadline.
      Result answer = ask(*source);
      std::lock_guard guard(record->lock);
      // Example: three lanes, two answers in when the deadline fires. The third kind is passed on
      // as late, and its answer, arriving afterwards, stops here.
      if (record->finished) return;  // answered too late
      record->results.push_back(std::move(answer));
      record->answered[i] = true;
      if (--record->outstanding == 0) record->finishLocked();
    });
  }
  // The deadline task keeps the gathering alive until it fires, and does nothing if the last lane
  // got there first.
  if (deadlineSeconds) {
    gatheringQueue().postAfter(*deadlineSeconds, [record] {
      std::lock_guard guard(record->lock);
      if (!record->finished) record->finishLocked();
    });
  }
}

// Looks at the clients named in each result's lanes, not at the source that sent it, so one answer
// may cover several clients.
template <class Result>
bool covers(const std::vector<Result>& results, AgentKind client) {
  return std::any_of(results.begin(), results.end(), [&](const Result& r) {
    return std::any_of(r.lanes.begin(), r.lanes.end(),
                       [&](const auto& lane) { return lane.client == client; });
  });
}

}  // namespace

base::WorkQueue& tokenGatheringQueue() {
  return gatheringQueue();
}

const std::vector<AgentKind>& TokenRecordService::expectedClients() {
  static const std::vector<AgentKind> clients{AgentKind::claude, AgentKind::codex, AgentKind::devin,
                                              AgentKind::opencode, AgentKind::pipeline};
  return clients;
}

// Made by the builder from the query alone, with a capture time in the distant past so that it
// does not pass for a recent reading. Being static, it can be called after the service is gone.
TokenIntervalResult TokenRecordService::intervalPlaceholder(const TokenIntervalQuery& query,
                                                            AgentKind client,
                                                            std::string_view reason,
                                                            const TokenCalendar& calendar) {
  return TokenIntervalBuilder::build(
      query, {}, client, calendar, kDistantPast,
      TokenIntervalBuilder::LaneState{false, false, false, std::string(reason)}, true);
}

TokenActivityResult TokenRecordService::activityPlaceholder(const TokenActivityQuery& query,
                                                            AgentKind client,
                                                            std::string_view reason) {
  TokenActivityResult r;
  r.query = query;
  TokenIntervalLaneCoverage lane;
  lane.client = client;
  lane.capturedAt = kDistantPast;
  lane.reason = std::string(reason);
  r.lanes.push_back(std::move(lane));
  r.within90LocalDays = false;
  return r;
}

void TokenRecordService::queryInterval(const TokenIntervalQuery& query,
                                       std::function<void(TokenIntervalResult)> completion,
                                       std::optional<double> deadlineSeconds) {
  // The answer may come after the service is gone: it keeps its own calendar.
  auto placeholder = [calendar = calendar_, query](AgentKind client, std::string_view reason) {
    return intervalPlaceholder(query, client, reason, calendar);
  };
  // A stopping service hands out no lanes; the question then completes with a placeholder for each
  // expected client.
  fanOut<TokenIntervalResult>(
      intervalQueryLanes(), deadlineSeconds,
      [query, placeholder](TokenRecordSource& source) {
        if (auto* projecting = dynamic_cast<TokenIntervalSource*>(&source))
          return projecting->intervalSnapshot(query);
        return placeholder(source.kind(), kNoIntervalProjection);
      },
      [query, placeholder, completion = std::move(completion)](
          std::vector<TokenIntervalResult> results, std::vector<AgentKind> late) {
        // Late lanes come before the check for missing clients, so that a lane that is merely slow
        // is not reported as unconfigured too.
        for (AgentKind kind : late) results.push_back(placeholder(kind, kLaneLate));
        for (AgentKind client : expectedClients()) {
          if (!covers(results, client)) results.push_back(placeholder(client, kLaneNotConfigured));
        }
        completion(TokenIntervalMerger::merge(query, results));
      });
}

void TokenRecordService::queryActivity(const TokenActivityQuery& query,
                                       std::function<void(TokenActivityResult)> completion,
                                       std::optional<double> deadlineSeconds) {
  fanOut<TokenActivityResult>(
      intervalQueryLanes(), deadlineSeconds,
      [query](TokenRecordSource& source) {
        if (auto* projecting = dynamic_cast<TokenActivitySource*>(&source))
          return projecting->activitySnapshot(query);
        return activityPlaceholder(query, source.kind(), kNoActivityProjection);
      },
      [query, completion = std::move(completion)](std::vector<TokenActivityResult> results,
                                                  std::vector<AgentKind> late) {
        for (AgentKind kind : late) results.push_back(activityPlaceholder(query, kind, kLaneLate));
        // Example: claude answered, codex is late. codex has its late placeholder by now, and
        // devin, opencode and pipeline get the not-configured one.
        for (AgentKind client : expectedClients()) {
          if (!covers(results, client))
            results.push_back(activityPlaceholder(query, client, kLaneNotConfigured));
        }
        TokenActivityResult out;
        out.query = query;
        out.within90LocalDays = true;
        for (auto& r : results) {
          out.sessions.insert(out.sessions.end(), r.sessions.begin(), r.sessions.end());
          out.lanes.insert(out.lanes.end(), r.lanes.begin(), r.lanes.end());
          // Just a result with a lane that completed its first read may turn the flag off; if
          // there is none, it stays true.
          const bool read = std::any_of(r.lanes.begin(), r.lanes.end(),
                                        [](const auto& l) { return l.firstReadComplete; });
          if (read && !r.within90LocalDays) out.within90LocalDays = false;
        }
        // Answers are gathered in order of arrival; sorting makes the combined list independent of
        // which lane was quicker, apart from ties.
        std::stable_sort(out.sessions.begin(), out.sessions.end(), activitySessionOrder);
        sortLanesByClient(out.lanes);
        completion(std::move(out));
      });
}

void TokenRecordService::queryRunSpans(
    const std::vector<TokenRunSpanQuery>& queries,
    std::function<void(std::map<std::string, TokenRunSpanOutcome>)> completion,
    std::optional<double> deadlineSeconds) {
  using Outcomes = std::map<std::string, TokenRunSpanOutcome>;
  std::map<AgentKind, std::vector<TokenRunSpanQuery>> byKind;
  for (const auto& q : queries) byKind[q.kind].push_back(q);
  std::vector<std::pair<std::shared_ptr<TokenRecordSource>, base::WorkQueue*>> asked;
  std::set<AgentKind> served;
  for (auto& lane : intervalQueryLanes()) {
    const AgentKind kind = lane.first->kind();
    // A kind without queries is not asked, and the second lane of a kind fails the insert. With
    // lanes claude, claude, codex and claude runs alone, just the first lane is asked.
    if (byKind.contains(kind) && served.insert(kind).second) asked.push_back(std::move(lane));
  }
  fanOut<Outcomes>(
      asked, deadlineSeconds,
      [byKind](TokenRecordSource& source) {
        const auto& list = byKind.at(source.kind());
        if (auto* projecting = dynamic_cast<TokenRunSpanSource*>(&source))
          return projecting->runSpans(list);
        Outcomes none;
        for (const auto& q : list)
          none.emplace(q.runID, TokenRunSpanOutcome::absent(TokenRunSpanAbsence::noSource));
        return none;
      },
      [queries, completion = std::move(completion)](std::vector<Outcomes> answers,
                                                    std::vector<AgentKind>) {
        Outcomes out;
        for (auto& answer : answers) {
          for (auto& [run, outcome] : answer)
            out.try_emplace(run, std::move(outcome));  // the first answer wins
        }
        // Fills the gaps without overwriting answers. Runs of a lane that missed the deadline get
        // this outcome too, and a run ID queried twice ends up as one entry.
        for (const auto& q : queries)
          out.try_emplace(q.runID, TokenRunSpanOutcome::absent(TokenRunSpanAbsence::noSource));
        completion(std::move(out));
      });
}

}  // namespace oskel::engine
