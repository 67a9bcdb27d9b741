/*
 * Reads the next piece of a log from the stored offset, checks each complete line and folds the
 * accepted events into a copy of the log's state, which replaces the stored one at the end. Bytes
 * after the last line feed are left for the next refresh. Anything not understood sets a flag that
 * stays set until the log is replaced or shrinks below the offset. A refresh that ends early
 * leaves the stored state as it was.
 */
#include "engine/sources/qoder/qoder_journal.h"

#include <algorithm>

#include "engine/core/access/runtime_file_stamp.h"
#include "engine/sources/qoder/qoder_wire.h"

namespace oskel::engine {
namespace {

// Only the turn whose id matches is changed, and model and permission events also need it to be
// still open. Events of other turns, such as those of subagents, fall through without effect.
void apply(QoderJournal::State& state, const QoderEvent& e, base::Instant ts) {
  auto& turn = state.turn;
  const bool matches = turn && e.turnID && turn->id == *e.turnID;
  const bool openMatches = matches && !turn->end;
  if (e.type == "turn.started") {
    if (!e.turnID || e.turnID->empty() || !e.data || !e.data->isSubagent) {
      state.unsupported = true;
      return;
    }
    // A subagent's start leaves the current turn in place; any other start replaces it, dropping
    // its pending approvals.
    if (!*e.data->isSubagent)
      turn = QoderJournal::Turn{*e.turnID, ts, std::nullopt, std::nullopt, std::nullopt, {}};
  } else if (e.type == "turn.finished") {
    if (matches) {
      turn->end = ts;
      turn->reason = e.data ? e.data->reason : std::nullopt;
    }
  } else if (e.type == "model.response.completed") {
    if (openMatches) turn->model = e.data ? e.data->model : std::nullopt;
  } else if (e.type == "permission.requested") {
    if (openMatches && e.toolCallID) turn->pending.insert(*e.toolCallID);
  } else if (e.type == "permission.resolved" || e.type == "permission.failed") {
    // A failed request no longer waits for the user either.
    if (openMatches && e.toolCallID) turn->pending.erase(*e.toolCallID);
  }
}

}  // namespace

QoderJournal::Refresh QoderJournal::refresh(const std::string& path, std::int64_t& budget) {
  auto stored = [&]() -> std::optional<State> {
    auto it = states.find(path);
    if (it == states.end()) return std::nullopt;
    return it->second;
  };
  // Having no budget is not a read failure, so unreadable stays false and the last known state is
  // returned.
  if (budget < 1) return {stored(), false, false};
  auto before = RuntimeFileStamp::read(path);
  if (!before) return {stored(), false, true};
  State state;
  auto it = states.find(path);
  // Continues only in the same file, by device and inode, that has not shrunk below the offset.
  // Otherwise reading restarts at 0 with sequence 0 and a cleared flag.
  if (it != states.end() && it->second.device == before->device &&
      it->second.inode == before->inode && before->size >= it->second.offset) {
    state = it->second;
  } else {
    state = State{before->device, before->inode, 0, 0, false, std::nullopt};
  }
  const std::int64_t n = std::min(budget, chunk);
  // The budget belongs to the caller and is charged the requested size, even if fewer bytes arrive
  // or the read fails.
  budget -= n;
  auto bytes = QoderWire::read(path, state.offset, n);
  if (!bytes) return {stored(), false, true};

  std::size_t start = 0;
  std::optional<std::size_t> lastFeed;
  for (std::size_t nl = bytes->find('\n'); nl != std::string::npos; nl = bytes->find('\n', start)) {
    std::string_view line(bytes->data() + start, nl - start);
    start = nl + 1;
    lastFeed = nl;
    if (line.empty()) {
      state.unsupported = true;
      continue;
    }
    auto event = QoderEvent::decode(line);
    // Sequence numbers must rise strictly, starting above 0. A refused line does not advance
    // state.seq, but its bytes still count as read.
    if (!event || event->seq <= state.seq) {
      state.unsupported = true;
      continue;
    }
    auto ts = QoderWire::parseTime(event->ts);
    if (!ts || (event->level != "info" && event->level != "warn" && event->level != "error" &&
                event->level != "debug")) {
      state.unsupported = true;
      continue;
    }
    state.seq = event->seq;
    const bool turnOrPermission =
        event->type.starts_with("turn.") || event->type.starts_with("permission.");
    const bool known = QoderWire::vocabulary().contains(event->type);
    // These checks only raise the flag: the event is still applied, so a turn that finishes with
    // an unknown reason does get its end.
    if ((turnOrPermission && !known) || (known && (!event->turnID || event->turnID->empty())) ||
        (event->type.starts_with("permission.") &&
         (!event->toolCallID || event->toolCallID->empty())) ||
        (event->type == "turn.finished" &&
         !QoderWire::reasons().contains(event->data && event->data->reason ? *event->data->reason
                                                                           : std::string())))
      state.unsupported = true;
    apply(state, *event, *ts);
  }
  // For "abc\nde" the last feed is at index 3, so the offset grows by 4 and "de" is read again
  // next time. With no feed in a full chunk the line is longer than a chunk and could never be
  // completed, hence the flag; a shorter read may just be a line still being written.
  if (lastFeed)
    state.offset += static_cast<std::int64_t>(*lastFeed + 1);
  else if (static_cast<std::int64_t>(bytes->size()) == chunk)
    state.unsupported = true;
  states[path] = state;
  auto after = RuntimeFileStamp::read(path);
  // Caught up means the file did not change during the read and nothing is left over. An
  // unfinished last line is enough to make it false.
  const bool caughtUp = after && *after == *before && before->size == state.offset;
  return {state, caughtUp, false};
}

}  // namespace oskel::engine
