#pragma once
// A seeded corpus of Codex rollouts as Codex writes them, with the totals a
// correct count must give. Rollouts live under "sessions/Y/M/D/" of a Codex
// home as "rollout-<stamp>-<uuid>.jsonl"; their lines have the shapes of
// today's Codex: every line carries its ordinal; a turn is task_started,
// turn_context, the user's message, bulky response_item lines, a
// token_usage_record after each response and a token_count with cumulative
// and last usage and rate limits, then task_complete. Forks point at a
// prefix of their parent's file (history_base) instead of copying it: the
// whole parent (a fork by id or /fork), or a prefix that ends after an
// earlier turn (a fork at an earlier turn, and a rewind, which continues
// the same thread in a new "<thread>_<segment>" file); their totals continue
// from the prefix's last total. The corpus also repeats token counts,
// starts sub-agent threads with a copied prefix, forks rewound segments by
// their segment id, and keeps archived copies under "archived_sessions/".
// The expected totals count every request once, by the day and model of
// the file that spent it.
// Header-only: the benchmark writes a large corpus, a test a small one.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/json.h"
#include "engine/sources/tokens/codex/codex_session_aggregates.h"

namespace oskel::bench {

// The defaults give rollouts shaped as real ones are: turns of about 20 KB
// (a few KB of response items each), so about 100 token_count and
// token_usage_record lines per MB, about 1 MB a rollout, 220 MB in all.
struct CodexCorpusOptions {
  std::uint64_t seed = 1;
  int rollouts = 200;
  std::int64_t paddingBytes = 2200;  // per bulky response item
  int itemsPerTurn = 8;
  int turnsPerRollout = 50;
};

struct CodexCorpusFigures {
  std::int64_t input = 0, cached = 0, output = 0, requests = 0;
  void add(std::int64_t i, std::int64_t c, std::int64_t o) {
    input += i;
    cached += c;
    output += o;
    ++requests;
  }
  bool operator==(const CodexCorpusFigures&) const = default;
};

struct CodexCorpusExpected {
  CodexCorpusFigures total;
  std::map<std::string, CodexCorpusFigures> byDay;
  std::map<std::string, CodexCorpusFigures> byModel;
  std::int64_t bytes = 0;
  bool operator==(const CodexCorpusExpected&) const = default;

  base::Json toJson() const {
    const auto figures = [](const CodexCorpusFigures& f) {
      return base::Json{
          {"input", f.input}, {"cached", f.cached}, {"output", f.output}, {"requests", f.requests}};
    };
    base::Json days = base::Json::object(), models = base::Json::object();
    for (const auto& [k, f] : byDay) days[k] = figures(f);
    for (const auto& [k, f] : byModel) models[k] = figures(f);
    return base::Json{{"total", figures(total)}, {"byDay", days}, {"byModel", models}};
  }
};

class CodexCorpus {
 public:
  CodexCorpus(std::string home, CodexCorpusOptions options)
      : home_(std::move(home)), options_(options), rng_(options.seed) {}

  // Writes every rollout; the expected totals of what was written.
  const CodexCorpusExpected& write() {
    for (int i = 0; i < options_.rollouts; ++i) writeRollout(i);
    return expected_;
  }
  // Appends turns to some plain rollouts; the expected totals afterwards.
  const CodexCorpusExpected& append() {
    for (auto& r : rollouts_) {
      if (r.kind != Kind::plain || r.archived || next() % 4 != 0) continue;
      std::string text;
      for (int t = 0; t < 2; ++t) text += turn(r);
      std::ofstream(r.path, std::ios::app) << text;
      expected_.bytes += static_cast<std::int64_t>(text.size());
    }
    return expected_;
  }
  static void writeExpected(const std::string& path, const CodexCorpusExpected& before,
                            const CodexCorpusExpected& after) {
    const base::Json j{{"before", before.toJson()}, {"after", after.toJson()}};
    (void)base::writeFileAtomically(path, j.dump(2) + "\n");
  }
  const CodexCorpusExpected& expected() const { return expected_; }
  // How many forks continue a prefix that ends before their parent's last turn.
  int forksAtEarlierTurns() const { return forksAtEarlierTurns_; }
  // The input tokens each rollout spent itself, by path.
  const std::map<std::string, std::int64_t>& inputByFile() const { return inputByFile_; }

  // What the session aggregation counted, in the expected totals' form
  // (bytes left 0).
  static CodexCorpusExpected counted(const engine::CodexSessionAggregates& aggregates) {
    CodexCorpusExpected out;
    const auto figures = [](const engine::TokenFieldTotals& t) {
      return CodexCorpusFigures{t.input.value_or(0), t.cacheRead.value_or(0), t.output.value_or(0),
                                t.eventCount};
    };
    for (const auto& [day, totals] : aggregates.dayTotals()) {
      out.byDay[day] = figures(totals);
      out.total.input += totals.input.value_or(0);
      out.total.cached += totals.cacheRead.value_or(0);
      out.total.output += totals.output.value_or(0);
      out.total.requests += totals.eventCount;
    }
    for (const auto& [day, models] : aggregates.dayModels()) {
      for (const auto& [model, totals] : models) {
        auto& f = out.byModel[model.modelID.value_or("").str()];
        f.input += totals.input.value_or(0);
        f.cached += totals.cacheRead.value_or(0);
        f.output += totals.output.value_or(0);
        f.requests += totals.eventCount;
      }
    }
    return out;
  }

 private:
  enum class Kind { plain, fork, earlierFork, rewind, subagent };
  struct Totals {
    std::int64_t input = 0, cached = 0, output = 0;
  };
  struct Rollout {
    Kind kind = Kind::plain;
    std::string id;       // the thread's
    std::string segment;  // a rewound thread's new segment, which names its file
    std::string path, day;
    std::vector<std::string> lines;     // as written, for sub-agents to copy
    std::vector<Totals> countsAt;       // cumulative totals after each line
    std::vector<std::int64_t> bytesAt;  // the file's length after each line
    std::vector<std::int64_t> ordinalAt;
    std::vector<std::size_t> turnEnds;  // the line index after each turn
    Totals total;
    std::int64_t clock = 0;  // seconds into the day
    std::int64_t ordinal = 0;
    std::int64_t bytes = 0;
    std::int64_t spentInput = 0;
    bool archived = false;
    std::string model;  // a sub-agent keeps its parent's
    const std::string& fileId() const { return segment.empty() ? id : segment; }
  };

  std::uint64_t next() {  // SplitMix64
    std::uint64_t z = (rng_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::string uuid() {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
      s += hex[next() % 16];
    }
    return s;
  }
  static std::string stamp(const std::string& day, std::int64_t seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%sT%02lld:%02lld:%02lld.000Z", day.c_str(),
                  static_cast<long long>(seconds / 3600 % 24),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
  }
  static std::string usage(const Totals& t) {
    return "{\"input_tokens\":" + std::to_string(t.input) +
           ",\"cached_input_tokens\":" + std::to_string(t.cached) +
           ",\"cache_write_input_tokens\":0,\"output_tokens\":" + std::to_string(t.output) +
           ",\"reasoning_output_tokens\":0,\"total_tokens\":" + std::to_string(t.input + t.output) +
           "}";
  }
  // The start of a line: its time, its ordinal and its type.
  static std::string lineHead(const Rollout& r, const char* type) {
    return "{\"timestamp\":\"" + stamp(r.day, r.clock) +
           "\",\"ordinal\":" + std::to_string(r.ordinal) + ",\"type\":\"" + type + "\",";
  }
  void emit(Rollout& r, std::string line, std::string& out) {
    out += line + "\n";
    r.bytes += static_cast<std::int64_t>(line.size()) + 1;
    r.lines.push_back(std::move(line));
    r.countsAt.push_back(r.total);
    r.bytesAt.push_back(r.bytes);
    r.ordinalAt.push_back(++r.ordinal);
  }
  void event(Rollout& r, const std::string& payload, std::string& out) {
    emit(r, lineHead(r, "event_msg") + "\"payload\":" + payload + "}", out);
  }

  std::string turn(Rollout& r) {
    static const char* models[] = {"gpt-5-codex", "gpt-5", "gpt-5.1-codex"};
    // A sub-agent keeps the model it starts with: its counts are measured
    // from cumulative totals copied with its parent's lines.
    const std::uint64_t roll = next();
    const std::string model =
        r.kind == Kind::subagent && !r.model.empty() ? r.model : models[roll % 3];
    r.model = model;
    const std::string turnId = uuid();
    std::string out;
    r.clock += 60;
    event(r,
          "{\"type\":\"task_started\",\"turn_attribution\":{\"turn_id\":\"" + turnId +
              "\",\"turn_trigger\":\"user\",\"parent_turn_id\":null},\"model_context_window\":"
              "272000}",
          out);
    emit(r,
         lineHead(r, "turn_context") + "\"payload\":{\"turn_id\":\"" + turnId +
             "\",\"cwd\":\"/work/project\",\"approval_policy\":\"on-request\",\"model\":\"" +
             model + "\",\"summary\":\"auto\",\"multi_agent_version\":\"v1\"}}",
         out);
    emit(r,
         lineHead(r, "response_item") +
             "\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":"
             "\"input_text\",\"text\":\"Tidy the module and run its tests.\"}]}}",
         out);
    event(r,
          "{\"type\":\"item_completed\",\"thread_id\":\"" + r.id + "\",\"turn_id\":\"" + turnId +
              "\",\"item\":{\"type\":\"UserMessage\",\"id\":\"" + uuid() + "\"}}",
          out);
    const std::string padding(static_cast<std::size_t>(options_.paddingBytes), 'x');
    for (int i = 0; i < options_.itemsPerTurn; ++i) {
      emit(r,
           lineHead(r, "response_item") +
               "\"payload\":{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{"
               "\"type\":\"output_text\",\"text\":\"" +
               padding + "\"}]}}",
           out);
    }
    const Totals last{1000 + static_cast<std::int64_t>(next() % 5000),
                      static_cast<std::int64_t>(next() % 800),
                      50 + static_cast<std::int64_t>(next() % 900)};
    r.total.input += last.input;
    r.total.cached += last.cached;
    r.total.output += last.output;
    // Written after each response, before the count; not a count of its own.
    emit(r,
         lineHead(r, "token_usage_record") + "\"payload\":{\"thread_id\":\"" + r.id +
             "\",\"turn_id\":\"" + turnId + "\",\"response_id\":\"resp_" + uuid().substr(0, 8) +
             "\",\"model\":\"" + model + "\",\"usage\":" + usage(last) + ",\"turn_token_usage\":" +
             usage(last) + ",\"thread_token_usage\":" + usage(r.total) + "}}",
         out);
    r.clock += 30;
    const std::string count =
        "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":" + usage(r.total) +
        ",\"last_token_usage\":" + usage(last) +
        ",\"last_usage_includes_reasoning\":false,\"model_context_window\":272000},"
        "\"rate_limits\":{\"primary\":{\"used_percent\":" +
        std::to_string(next() % 100) +
        ".0,\"window_minutes\":300,\"resets_at\":1800010000},"
        "\"secondary\":{\"used_percent\":12.0,\"window_minutes\":10080,\"resets_at\":1800500000}}"
        "}";
    event(r, count, out);
    if (next() % 5 == 0) {  // Codex repeats a count now and then
      r.clock += 1;
      event(r, count, out);
    }
    event(r,
          "{\"type\":\"task_complete\",\"turn_id\":\"" + turnId +
              "\",\"last_agent_message\":\"All done.\"}",
          out);
    r.turnEnds.push_back(r.lines.size());
    r.spentInput += last.input;
    expected_.total.add(last.input, last.cached, last.output);
    expected_.byDay[r.day].add(last.input, last.cached, last.output);
    expected_.byModel[model].add(last.input, last.cached, last.output);
    return out;
  }

  // Which kind the rollout at `index` is: fixed by its place, so that a
  // corpus of 200 holds 15 forks at an earlier turn.
  static Kind kindAt(int index) {
    if (index % 13 == 5) return Kind::earlierFork;
    if (index % 10 == 3) return Kind::fork;
    if (index % 17 == 9) return Kind::rewind;
    if (index % 11 == 7) return Kind::subagent;
    return Kind::plain;
  }

  void writeRollout(int index) {
    Rollout r;
    r.id = uuid();
    r.day = "2026-12-0" + std::to_string(1 + index % 9);
    r.clock = 3600 + static_cast<std::int64_t>(next() % 36000);
    r.kind = kindAt(index);
    const Rollout* parent = nullptr;
    if (r.kind != Kind::plain) {
      // Rewinds and sub-agents start from plain threads; forks from any
      // thread with a turn, a rewound segment included.
      std::vector<std::size_t> choices;
      for (std::size_t i = 0; i < rollouts_.size(); ++i) {
        const Rollout& c = rollouts_[i];
        const bool fits = (r.kind == Kind::fork || r.kind == Kind::earlierFork)
                              ? (c.kind == Kind::plain || c.kind == Kind::rewind)
                              : c.kind == Kind::plain;
        if (fits && !c.turnEnds.empty()) choices.push_back(i);
      }
      if (choices.empty()) {
        r.kind = Kind::plain;
      } else {
        parent = &rollouts_[choices[next() % choices.size()]];
      }
    }
    if (parent) {
      r.day = parent->day;
      r.clock = parent->clock + 600;
      if (r.kind == Kind::rewind) r.id = parent->id;
    }
    std::string out;
    const std::string meta = "\"payload\":{\"id\":\"" + r.id + "\",\"session_id\":\"" + r.id +
                             "\",\"timestamp\":\"" + stamp(r.day, r.clock) +
                             "\",\"cwd\":\"/work/project\",\"originator\":\"codex-tui\","
                             "\"cli_version\":\"0.177.3\",\"model_provider\":\"openai\","
                             "\"base_instructions\":{\"text\":\"" +
                             std::string(2048, 'b') + "\"},\"history_mode\":\"paginated\"";
    if (r.kind == Kind::fork || r.kind == Kind::earlierFork || r.kind == Kind::rewind) {
      // The prefix the new file continues: the whole parent, or its lines
      // through the end of an earlier turn.
      std::size_t end = parent->lines.size();
      if (r.kind != Kind::fork && parent->turnEnds.size() > 1) {
        end = parent->turnEnds[next() % (parent->turnEnds.size() - 1)];
        if (r.kind == Kind::earlierFork) ++forksAtEarlierTurns_;
      }
      const std::int64_t endOrdinal = parent->ordinalAt[end - 1];
      r.ordinal = endOrdinal;
      r.total = parent->countsAt[end - 1];
      if (r.kind == Kind::rewind) r.segment = uuid();
      const std::string forkedFrom = r.kind == Kind::rewind ? "null" : "\"" + parent->id + "\"";
      emit(r,
           lineHead(r, "session_meta") + meta + ",\"source\":\"cli\",\"forked_from_id\":" +
               forkedFrom + ",\"forked_from_ordinal_exclusive\":" + std::to_string(endOrdinal) +
               ",\"history_base\":{\"thread_id\":\"" + parent->fileId() +
               "\",\"end_ordinal_exclusive\":" + std::to_string(endOrdinal) +
               ",\"end_byte_offset\":" + std::to_string(parent->bytesAt[end - 1]) + "}}}",
           out);
      event(r,
            "{\"type\":\"thread_settings_applied\",\"thread_id\":\"" + r.id +
                "\",\"thread_settings\":{\"model\":\"" + parent->model + "\"}}",
            out);
    } else if (r.kind == Kind::subagent) {
      const std::size_t copied = parent->lines.size() / 2;
      r.ordinal = 0;
      emit(r,
           lineHead(r, "session_meta") + meta +
               ",\"source\":{\"subagent\":\"review\"},\"subagent_history_start_ordinal\":" +
               std::to_string(copied) + "}}",
           out);
      // Copied lines keep their own times and get this file's ordinals.
      for (std::size_t i = 1; i < copied; ++i) {
        std::string line = parent->lines[i];
        const auto at = line.find("\"ordinal\":");
        line.replace(at, line.find(',', at) - at, "\"ordinal\":" + std::to_string(r.ordinal));
        if (const auto m = line.find("\"model\":\"");
            m != std::string::npos && line.find("turn_context") != std::string::npos)
          r.model = line.substr(m + 9, line.find('"', m + 9) - m - 9);
        emit(r, line, out);
      }
      r.total = parent->countsAt[copied - 1];
    } else {
      emit(r, lineHead(r, "session_meta") + meta + ",\"source\":\"cli\"}}", out);
    }
    for (int t = 0; t < options_.turnsPerRollout; ++t) out += turn(r);

    const std::string folder = home_ + "/sessions/2026/12/" + r.day.substr(8, 2);
    std::filesystem::create_directories(folder);
    char name[160];
    std::snprintf(name, sizeof name, "rollout-%sT%02lld-%02lld-00-%s%s%s.jsonl", r.day.c_str(),
                  static_cast<long long>(r.clock / 3600 % 24),
                  static_cast<long long>(r.clock / 60 % 60), r.id.c_str(),
                  r.segment.empty() ? "" : "_", r.segment.c_str());
    r.path = folder + "/" + name;
    (void)base::writeFileAtomically(r.path, out);
    inputByFile_[r.path] = r.spentInput;
    expected_.bytes += static_cast<std::int64_t>(out.size());
    if (r.kind == Kind::plain && next() % 10 == 0) {  // an archived copy of a finished session
      std::filesystem::create_directories(home_ + "/archived_sessions");
      (void)base::writeFileAtomically(home_ + "/archived_sessions/" + name, out);
      expected_.bytes += static_cast<std::int64_t>(out.size());
      r.archived = true;
    }
    rollouts_.push_back(std::move(r));
  }

  std::string home_;
  CodexCorpusOptions options_;
  std::uint64_t rng_;
  std::vector<Rollout> rollouts_;
  CodexCorpusExpected expected_;
  int forksAtEarlierTurns_ = 0;
  std::map<std::string, std::int64_t> inputByFile_;
};

}  // namespace oskel::bench
