#pragma once
// A seeded corpus of Claude Code transcripts shaped like real ones, and the
// totals a correct token source must find in it. Main session transcripts
// sit in project folders; sub-agent transcripts under "<session>/subagents"
// repeat some of their parent's replies as side-chain copies; resumed
// sessions begin with copies of an earlier session's replies. Lines are
// prompts, bulky tool results and assistant replies with usage (input,
// output, cache reads, cache creation split into 5 minutes and 1 hour),
// streamed as several lines of one reply of which the last counts; a few
// replies carry no id (counted in every file that holds them) or no
// timestamp (counted under no day). Prompts and tool results are written as
// Claude Code writes them: the bulky content first, "cwd" near the end.
//
// The expected totals are kept by field, day and model, as JSON:
//   {"fields":{...},"days":{"<day>":{...}},"models":{"<model>":{...}}}
// with the fields "input", "output", "cacheRead", "cacheWrite",
// "cacheWrite1h" and "events".

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::bench {

using engine::Json;

struct ClaudeCorpusOptions {
  std::uint64_t seed = 1;
  int files = 400;
  std::int64_t bytesPerFile = 1'000'000;
  int projects = 8;
};

class ClaudeCorpus {
 public:
  struct Fields {
    std::int64_t input = 0, output = 0, cacheRead = 0, cacheWrite = 0, cacheWrite1h = 0, events = 0;
    bool operator==(const Fields&) const = default;
  };
  // day -> model -> fields
  using Totals = std::map<std::string, std::map<std::string, Fields>>;

  ClaudeCorpus(std::string projects, ClaudeCorpusOptions options)
      : projects_(std::move(projects)), options_(options), random_(options.seed) {}

  // Writes every transcript; returns the bytes written.
  std::int64_t generate() {
    std::int64_t written = 0;
    int mains = 0;
    for (int i = 0; i < options_.files; ++i) {
      const int project = i % options_.projects;
      const bool subagent = mains > 0 && i % 4 == 3;
      File file;
      if (subagent) {
        const Session& parent = sessions_[sessions_.size() - 1 -
                                          random_() % std::min<std::size_t>(3, sessions_.size())];
        file.path =
            parent.folder + "/" + parent.id + "/subagents/agent-" + std::to_string(i) + ".jsonl";
        file.session = parent.id;
        file.sidechain = true;
        // Copies of the parent's replies, as the sub-agent transcript repeats them.
        for (std::size_t k = 0; k < parent.replies.size() && k < 6; ++k)
          file.body += line(parent.replies[k], file);
      } else {
        Session session;
        session.id = "sess-" + std::to_string(i);
        session.folder = projects_ + "/-home-dev-project" + std::to_string(project);
        file.path = session.folder + "/" + session.id + ".jsonl";
        file.session = session.id;
        // A resumed session starts with the replies of an earlier one.
        if (mains > 0 && i % 5 == 1) {
          const Session& earlier = sessions_[random_() % sessions_.size()];
          for (std::size_t k = 0; k < earlier.replies.size() && k < 10; ++k)
            file.body += line(earlier.replies[k], file);
        }
        sessions_.push_back(std::move(session));
        ++mains;
      }
      while (static_cast<std::int64_t>(file.body.size()) < options_.bytesPerFile)
        file.body += turn(file, !subagent);
      std::filesystem::create_directories(std::filesystem::path(file.path).parent_path());
      std::ofstream(file.path, std::ios::binary) << file.body;
      written += static_cast<std::int64_t>(file.body.size());
      files_.push_back(File{file.path, file.session, file.sidechain, {}});
    }
    return written;
  }

  // Appends `lines` lines to every transcript; returns the bytes appended.
  std::int64_t append(int lines) {
    std::int64_t written = 0;
    for (File& file : files_) {
      file.body.clear();
      for (int n = 0; n < lines; ++n) {
        if (n % 3 == 0) {
          file.body += prompt(file);
        } else {
          Reply r = newReply(n % 7 == 5);
          file.body += line(r, file);
          count(r, file);
        }
      }
      std::ofstream(file.path, std::ios::binary | std::ios::app) << file.body;
      written += static_cast<std::int64_t>(file.body.size());
      file.body.clear();
    }
    return written;
  }

  // What a correct count finds now.
  Totals expected() const {
    Totals out = unkeyed_;
    for (const auto& [key, r] : keyed_) add(out, r);
    return out;
  }

  static Json toJson(const Totals& totals) {
    const auto fields = [](const Fields& f) {
      return Json{{"input", f.input},
                  {"output", f.output},
                  {"cacheRead", f.cacheRead},
                  {"cacheWrite", f.cacheWrite},
                  {"cacheWrite1h", f.cacheWrite1h},
                  {"events", f.events}};
    };
    Fields all;
    std::map<std::string, Fields> byModel;
    Json days = Json::object();
    for (const auto& [day, models] : totals) {
      Fields d;
      for (const auto& [model, f] : models) {
        sum(d, f);
        sum(all, f);
        sum(byModel[model], f);
      }
      days[day] = fields(d);
    }
    Json models = Json::object();
    for (const auto& [model, f] : byModel) models[model] = fields(f);
    return Json{{"fields", fields(all)}, {"days", days}, {"models", models}};
  }

  // What a source counted, in the same shape.
  static Totals counted(const engine::ClaudeTokenRecordSource& source) {
    Totals out;
    for (const auto& [day, models] : source.mergeDayModels)
      for (const auto& [model, t] : models) {
        Fields& f = out[day][model.modelID.value_or("").str()];
        f.input += t.input.value_or(0);
        f.output += t.output.value_or(0);
        f.cacheRead += t.cacheRead.value_or(0);
        f.cacheWrite += t.cacheWrite.value_or(0);
        f.cacheWrite1h += t.cacheWrite1h.value_or(0);
        f.events += t.eventCount;
      }
    return out;
  }

 private:
  struct Reply {
    std::string id;  // empty: no message id
    std::string request;
    std::string day;  // empty: no timestamp
    std::string time;
    std::string model;
    Fields usage;
  };
  struct Session {
    std::string id;
    std::string folder;
    std::vector<Reply> replies;
  };
  struct File {
    std::string path;
    std::string session;
    bool sidechain = false;
    std::string body;
  };

  static void sum(Fields& into, const Fields& f) {
    into.input += f.input;
    into.output += f.output;
    into.cacheRead += f.cacheRead;
    into.cacheWrite += f.cacheWrite;
    into.cacheWrite1h += f.cacheWrite1h;
    into.events += f.events;
  }
  static void add(Totals& totals, const Reply& r) { sum(totals[r.day][r.model], r.usage); }

  void count(const Reply& r, const File&) {
    if (r.id.empty())
      add(unkeyed_, r);
    else
      keyed_[r.id] = r;
  }

  Reply newReply(bool withoutId = false) {
    static const char* const kModels[] = {"claude-sonnet-4", "claude-opus-4", "claude-haiku-3-5"};
    Reply r;
    ++serial_;
    if (!withoutId) {
      r.id = "msg_" + std::to_string(options_.seed) + "_" + std::to_string(serial_);
      r.request = "req_" + std::to_string(serial_);
    }
    const int day = 1 + static_cast<int>(random_() % 3);
    r.day = "2024-05-0" + std::to_string(day);
    r.time = r.day + "T" + two(random_() % 24) + ":" + two(random_() % 60) + ":" +
             two(random_() % 60) + ".123Z";
    // One reply in a hundred has no usable time.
    if (!withoutId && random_() % 100 == 0) r.day.clear();
    r.model = kModels[random_() % 3];
    const std::int64_t five = static_cast<std::int64_t>(random_() % 3000);
    const std::int64_t hour = static_cast<std::int64_t>(random_() % 2000);
    r.usage = Fields{static_cast<std::int64_t>(random_() % 5000),
                     static_cast<std::int64_t>(random_() % 4000),
                     static_cast<std::int64_t>(random_() % 90000),
                     five + hour,
                     hour,
                     1};
    return r;
  }

  static std::string two(std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

  std::string line(const Reply& r, const File& file, std::int64_t output = -1) const {
    std::string out = R"({"parentUuid":"p","isSidechain":)";
    out += file.sidechain ? "true" : "false";
    out += R"(,"userType":"external","cwd":"/home/dev/project","sessionId":")" + file.session +
           R"(","version":"2.0.1","type":"assistant",)";
    if (!r.day.empty()) out += R"("timestamp":")" + r.time + R"(",)";
    if (!r.request.empty()) out += R"("requestId":")" + r.request + R"(",)";
    out += R"("message":{)";
    if (!r.id.empty()) out += R"("id":")" + r.id + R"(",)";
    out +=
        R"("type":"message","role":"assistant","model":")" + r.model +
        R"(","content":[{"type":"text","text":"Looking at the failing test now; the fixture needs the new field."}],)"
        R"("stop_reason":null,"usage":{"input_tokens":)" +
        std::to_string(r.usage.input) + R"(,"cache_creation_input_tokens":)" +
        std::to_string(r.usage.cacheWrite) + R"(,"cache_read_input_tokens":)" +
        std::to_string(r.usage.cacheRead) + R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" +
        std::to_string(r.usage.cacheWrite - r.usage.cacheWrite1h) +
        R"(,"ephemeral_1h_input_tokens":)" + std::to_string(r.usage.cacheWrite1h) +
        R"(},"output_tokens":)" + std::to_string(output < 0 ? r.usage.output : output) +
        R"(,"service_tier":"standard"}},"uuid":"u"})";
    out.push_back('\n');
    return out;
  }

  // The members Claude Code writes after a user line's content, "cwd"
  // among them, near the line's end.
  static std::string closingMembers(const File& file) {
    return R"("userType":"external","entrypoint":"cli","cwd":"/home/dev/project","sessionId":")" +
           file.session +
           R"(","version":"2.1.351","gitBranch":"main"})"
           "\n";
  }

  std::string prompt(const File& file) {
    return R"({"parentUuid":"p","isSidechain":false,"type":"user","message":{"role":"user","content":"please run the tests and fix what fails"},"uuid":"u",)" +
           closingMembers(file);
  }

  // A tool's output as a transcript holds it: numbered source lines, with
  // the tabs, line breaks and quotes escaped.
  static std::string toolOutput(std::size_t bytes) {
    static constexpr std::string_view kLine =
        R"(\tconst auto value = parse(\"config.json\");  // reads the settings\n)";
    std::string out;
    for (int n = 1; out.size() < bytes; ++n) out += std::to_string(n) + std::string(kLine);
    out.resize(bytes);
    while (!out.empty() && out.back() == '\\') out.pop_back();  // no escape cut in half
    return out;
  }

  // A prompt, a bulky tool result, and a reply streamed over one to three lines.
  std::string turn(File& file, bool main) {
    std::string out = prompt(file);
    // Bulky content first and "cwd" near the end, as Claude Code writes it.
    out +=
        R"({"parentUuid":"p","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":")" +
        toolOutput(2000 + random_() % 9000) +
        R"("}]},"uuid":"u","timestamp":"2024-05-02T10:00:00.000Z","sourceToolAssistantUUID":"a",)" +
        closingMembers(file);
    Reply r = newReply(random_() % 40 == 0);
    const int repeats = static_cast<int>(random_() % 3);
    for (int k = 0; k < repeats && !r.id.empty(); ++k)
      out += line(r, file, r.usage.output / (k + 2));
    out += line(r, file);
    count(r, file);
    if (main && !r.id.empty()) sessions_.back().replies.push_back(r);
    return out;
  }

  std::string projects_;
  ClaudeCorpusOptions options_;
  std::mt19937_64 random_;
  std::uint64_t serial_ = 0;
  std::vector<Session> sessions_;
  std::vector<File> files_;
  std::map<std::string, Reply> keyed_;
  Totals unkeyed_;
};

}  // namespace oskel::bench
