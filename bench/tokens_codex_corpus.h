#pragma once
// A seeded corpus of Codex rollouts as Codex writes them, with the totals a
// correct count must give. Rollouts live under "sessions/Y/M/D/" of a Codex
// home as "rollout-<stamp>-<uuid>.jsonl"; their lines have the real shapes
// (session_meta, turn_context, bulky response_item lines, token_count with
// cumulative and last usage and rate limits). The corpus repeats token
// counts, forks sessions with their parent's history copied in, starts
// sub-agent threads with a copied prefix, and keeps archived copies under
// "archived_sessions/". The expected totals count every request once.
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

struct CodexCorpusOptions {
  std::uint64_t seed = 1;
  int rollouts = 200;
  std::int64_t paddingBytes = 4096;  // per bulky response item
  int itemsPerTurn = 30;
  int turnsPerRollout = 8;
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
  enum class Kind { plain, fork, subagent };
  struct Totals {
    std::int64_t input = 0, cached = 0, output = 0;
  };
  struct Rollout {
    Kind kind = Kind::plain;
    std::string id, path, day;
    std::vector<std::string> lines;  // as written, for forks and sub-agents to copy
    std::vector<Totals> countsAt;    // cumulative totals after each line
    Totals total;
    std::int64_t clock = 0;  // seconds into the day
    std::int64_t ordinal = 0;
    bool archived = false;
    std::string model;          // in force, copied turns included
    bool modelInDoubt = false;  // a copied turn switched the model after the fork's first count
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
           ",\"output_tokens\":" + std::to_string(t.output) +
           ",\"reasoning_output_tokens\":0,\"total_tokens\":" + std::to_string(t.input + t.output) +
           "}";
  }
  std::string ordinalMember(Rollout& r) {
    return r.kind == Kind::subagent ? "\"ordinal\":" + std::to_string(++r.ordinal) + "," : "";
  }
  void emit(Rollout& r, std::string line, std::string& out) {
    out += line + "\n";
    r.lines.push_back(std::move(line));
    r.countsAt.push_back(r.total);
  }

  std::string turn(Rollout& r) {
    static const char* models[] = {"gpt-5-codex", "gpt-5", "gpt-5.1-codex"};
    // Forks and sub-agents keep the model they start with: their counts are
    // measured from cumulative totals, which cannot tell which model of a
    // switching session a request belongs to, so such rows carry none.
    const std::uint64_t roll = next();
    const std::string model =
        r.kind != Kind::plain && !r.model.empty() ? r.model : models[roll % 3];
    r.model = model;
    const bool inDoubt = r.modelInDoubt;
    r.modelInDoubt = false;
    std::string out;
    r.clock += 60;
    emit(r,
         "{\"timestamp\":\"" + stamp(r.day, r.clock) + "\"," + ordinalMember(r) +
             "\"type\":\"turn_context\",\"payload\":{\"cwd\":\"/work/"
             "project\",\"approval_policy\":\"on-request\","
             "\"model\":\"" +
             model + "\",\"summary\":\"auto\"}}",
         out);
    const std::string padding(static_cast<std::size_t>(options_.paddingBytes), 'x');
    for (int i = 0; i < options_.itemsPerTurn; ++i) {
      emit(
          r,
          "{\"timestamp\":\"" + stamp(r.day, r.clock) + "\"," + ordinalMember(r) +
              "\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\","
              "\"content\":[{\"type\":\"output_text\",\"text\":\"" +
              padding + "\"}]}}",
          out);
    }
    const Totals last{1000 + static_cast<std::int64_t>(next() % 5000),
                      static_cast<std::int64_t>(next() % 800),
                      50 + static_cast<std::int64_t>(next() % 900)};
    r.total.input += last.input;
    r.total.cached += last.cached;
    r.total.output += last.output;
    r.clock += 30;
    const std::string count =
        "{\"timestamp\":\"" + stamp(r.day, r.clock) + "\"," + ordinalMember(r) +
        "\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{"
        "\"total_token_usage\":" +
        usage(r.total) + ",\"last_token_usage\":" + usage(last) +
        ",\"model_context_window\":272000},\"rate_limits\":{\"primary\":{\"used_percent\":" +
        std::to_string(next() % 100) +
        ".0,\"window_minutes\":300,\"resets_at\":1800010000},"
        "\"secondary\":{\"used_percent\":12.0,\"window_minutes\":10080,\"resets_at\":1800500000}}}"
        "}";
    emit(r, count, out);
    if (next() % 5 == 0) {  // Codex repeats a count now and then
      r.clock += 1;
      emit(r, count, out);
    }
    expected_.total.add(last.input, last.cached, last.output);
    expected_.byDay[r.day].add(last.input, last.cached, last.output);
    expected_.byModel[inDoubt ? "" : model].add(last.input, last.cached, last.output);
    return out;
  }

  void writeRollout(int index) {
    Rollout r;
    r.id = uuid();
    r.day = "2026-12-0" + std::to_string(1 + index % 9);
    r.clock = 3600 + static_cast<std::int64_t>(next() % 36000);
    const std::uint64_t pick = next() % 10;
    const Rollout* parent = nullptr;
    if (pick < 2 && !parents_.empty()) parent = &rollouts_[parents_[next() % parents_.size()]];
    r.kind = !parent ? Kind::plain : pick == 0 ? Kind::fork : Kind::subagent;
    if (parent) {
      r.day = parent->day;
      r.clock = parent->clock + 600;
    }
    std::string out;
    std::string meta = "{\"timestamp\":\"" + stamp(r.day, r.clock) +
                       "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + r.id +
                       "\",\"timestamp\":\"" + stamp(r.day, r.clock) +
                       "\",\"cwd\":\"/work/project\","
                       "\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.60.0\"";
    if (r.kind == Kind::fork) {
      // The fork happened right after the parent's last copied line.
      std::size_t copied = parent->lines.size() / 2;
      while (copied > 1 && parent->lines[copied - 1].find("\"token_count\"") == std::string::npos)
        --copied;
      const std::string forkedAt = parent->lines[copied - 1].substr(14, 24);
      // The line's own time is when the fork started; the payload's is the fork point.
      meta = "{\"timestamp\":\"" + stamp(r.day, r.clock) +
             "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + r.id +
             "\",\"forked_from_id\":\"" + parent->id + "\",\"timestamp\":\"" + forkedAt +
             "\",\"cwd\":\"/work/project\",\"originator\":\"codex_cli_rs\"";
      emit(r, meta + "}}", out);
      // Copied counts are all within the inherited totals: only the first
      // is new to the fork and settles the model; a switch after it stays in
      // doubt until the fork's own first count.
      bool firstCount = true;
      for (std::size_t i = 1; i < copied; ++i) {
        const auto& line = parent->lines[i];
        if (const auto at = line.find("\"model\":\"");
            at != std::string::npos && line.find("turn_context") != std::string::npos) {
          const std::string m = line.substr(at + 9, line.find('"', at + 9) - at - 9);
          if (!r.model.empty() && m != r.model) r.modelInDoubt = true;
          r.model = m;
        } else if (line.find("\"token_count\"") != std::string::npos && firstCount) {
          firstCount = false;
          r.modelInDoubt = false;
        }
        emit(r, line, out);
      }
      r.total = parent->countsAt[copied - 1];
    } else if (r.kind == Kind::subagent) {
      const std::size_t copied = parent->lines.size() / 2;
      emit(r,
           meta + ",\"source\":{\"subagent\":\"review\"},\"subagent_history_start_ordinal\":" +
               std::to_string(copied) + "}}",
           out);
      for (std::size_t i = 1; i < copied; ++i) {
        std::string line = parent->lines[i];
        line.insert(1, "\"ordinal\":" + std::to_string(++r.ordinal) + ",");
        emit(r, line, out);
      }
      r.total = parent->countsAt[copied - 1];
    } else {
      emit(r, meta + "}}", out);
    }
    for (int t = 0; t < options_.turnsPerRollout; ++t) out += turn(r);

    const std::string folder = home_ + "/sessions/2026/12/" + r.day.substr(8, 2);
    std::filesystem::create_directories(folder);
    char name[96];
    std::snprintf(name, sizeof name, "rollout-%sT%02lld-%02lld-00-%s.jsonl", r.day.c_str(),
                  static_cast<long long>(r.clock / 3600 % 24),
                  static_cast<long long>(r.clock / 60 % 60), r.id.c_str());
    r.path = folder + "/" + name;
    (void)base::writeFileAtomically(r.path, out);
    expected_.bytes += static_cast<std::int64_t>(out.size());
    if (r.kind == Kind::plain && next() % 10 == 0) {  // an archived copy of a finished session
      std::filesystem::create_directories(home_ + "/archived_sessions");
      (void)base::writeFileAtomically(home_ + "/archived_sessions/" + name, out);
      expected_.bytes += static_cast<std::int64_t>(out.size());
      r.archived = true;
    }
    if (r.kind == Kind::plain) parents_.push_back(rollouts_.size());
    rollouts_.push_back(std::move(r));
  }

  std::string home_;
  CodexCorpusOptions options_;
  std::uint64_t rng_;
  std::vector<Rollout> rollouts_;
  std::vector<std::size_t> parents_;
  CodexCorpusExpected expected_;
};

}  // namespace oskel::bench
