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
// timestamp (counted under no day). The lines follow a real Claude Code
// 2.1.351 session, its kinds in its order with its lengths (4.3 KB a line
// on average, 57 KB at most) and its members in its order: the bulky
// content first, "cwd" about 115 bytes before the end. Tool output has an
// escape every line; other text runs up to 2,700 bytes between escaped
// line breaks, as the session's does. `ClaudeLineShape`
// moves "cwd" first, or before the content, in every line that has one,
// or a tool result's line's second copy of its output after it; the totals
// stay the same.
//
// The expected totals are kept by field, day and model, as JSON:
//   {"fields":{...},"days":{"<day>":{...}},"models":{"<model>":{...}}}
// with the fields "input", "output", "cacheRead", "cacheWrite",
// "cacheWrite1h" and "events".

#include <algorithm>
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

// Where a line's "cwd" stands among its members: as Claude Code writes it
// now (near the end, after the bulky content), first, after the first two
// members and before the content, as earlier versions wrote it, or, in a
// tool result's line, with the session facts between the message and the
// "toolUseResult" that repeats its output, so that on a long line "cwd"
// stands more than 4 KiB from both ends (other lines as Claude Code writes
// them).
enum class ClaudeLineShape {
  kClaudeCode,
  kCwdFirst,
  kToolResultAfterCwd,
  kToolResultAfterSessionFacts
};

struct ClaudeCorpusOptions {
  std::uint64_t seed = 1;
  int files = 400;
  std::int64_t bytesPerFile = 1'000'000;
  int projects = 8;
  ClaudeLineShape shape = ClaudeLineShape::kClaudeCode;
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
        // As long as the ids Claude Code gives its sessions.
        const std::string serial = std::to_string(i);
        session.id = "26e331e9-920d-43fc-8a85-" + std::string(12 - serial.size(), '0') + serial;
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
      files_.push_back(File{file.path, file.session, file.sidechain, {}, 0});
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
    std::size_t scriptAt = 0;  // the next line of `kSession` its turns write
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

  // A member of a line: its name and its value as JSON text, in which each
  // kBulk (a tool's output) or kProse (text) stands for a share of the
  // line's bulky text.
  struct Member {
    std::string_view name;
    std::string value;
  };
  static constexpr char kBulk = '\x01';
  static constexpr char kProse = '\x02';
  static constexpr std::string_view kUuid = "59c60edd-04ab-459f-aa83-f64b4e7e55bd";

  static std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

  // The members Claude Code writes after a line's content, "cwd" among them.
  static std::vector<Member> closingMembers(const File& file) {
    return {{"userType", R"("external")"},     {"entrypoint", R"("cli")"},
            {"cwd", R"("/home/dev/project")"}, {"sessionId", quoted(file.session)},
            {"version", R"("2.1.351")"},       {"gitBranch", R"("main")"}};
  }

  // The line of the members in the corpus's order, `bytes` long: the bulky
  // text fills what the other members leave, shared among its places.
  std::string written(std::vector<Member> members, std::size_t bytes) const {
    const auto at = [&](std::string_view name) {
      return std::find_if(members.begin(), members.end(),
                          [&](const Member& m) { return m.name == name; });
    };
    if (options_.shape == ClaudeLineShape::kCwdFirst && at("cwd") != members.end()) {
      std::rotate(members.begin(), at("cwd"), std::next(at("cwd")));
    } else if (options_.shape == ClaudeLineShape::kToolResultAfterCwd &&
               at("userType") != members.end() && members.size() > 2) {
      // As earlier versions wrote it: the closing members after the first two.
      std::rotate(members.begin() + 2, at("userType"), members.end());
    } else if (options_.shape == ClaudeLineShape::kToolResultAfterSessionFacts &&
               at("toolUseResult") != members.end() && at("userType") != members.end()) {
      std::rotate(at("toolUseResult"), at("userType"), members.end());
    }
    std::string out = "{";
    for (const Member& m : members)
      out += (out.size() > 1 ? "," : "") + quoted(m.name) + ":" + m.value;
    out += "}";
    const auto isPlace = [](char c) { return c == kBulk || c == kProse; };
    const auto places = static_cast<std::size_t>(std::count_if(out.begin(), out.end(), isPlace));
    const std::size_t rest = out.size() - places;
    const std::size_t room = bytes > rest ? bytes - rest : 0;
    for (std::size_t k = 0, from = 0; k < places; ++k) {
      from = static_cast<std::size_t>(
          std::find_if(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), isPlace) -
          out.begin());
      const std::size_t share = k + 1 < places ? room / places : room - k * (room / places);
      const std::string text = out[from] == kBulk ? toolOutput(share) : prose(share);
      out.replace(from, 1, text);
      from += text.size();
    }
    out.push_back('\n');
    return out;
  }

  // An assistant reply's line as Claude Code writes it.
  std::string line(const Reply& r, const File& file, std::int64_t output = -1,
                   std::size_t bytes = 1275) const {
    std::string message = "{";
    if (!r.id.empty()) message += R"("id":")" + r.id + R"(",)";
    message += R"("type":"message","role":"assistant","model":")" + r.model +
               R"(","content":[{"type":"text","text":")" + std::string(1, kProse) +
               R"("}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":)" +
               std::to_string(r.usage.input) + R"(,"cache_creation_input_tokens":)" +
               std::to_string(r.usage.cacheWrite) + R"(,"cache_read_input_tokens":)" +
               std::to_string(r.usage.cacheRead) + R"(,"output_tokens":)" +
               std::to_string(output < 0 ? r.usage.output : output) +
               R"(,"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},)"
               R"("service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":)" +
               std::to_string(r.usage.cacheWrite1h) + R"(,"ephemeral_5m_input_tokens":)" +
               std::to_string(r.usage.cacheWrite - r.usage.cacheWrite1h) + "}}}";
    std::vector<Member> members = {{"parentUuid", quoted(kUuid)},
                                   {"isSidechain", file.sidechain ? "true" : "false"},
                                   {"message", message}};
    if (!r.request.empty()) members.push_back({"requestId", quoted(r.request)});
    members.push_back({"requestedModel", quoted(r.model)});
    members.push_back({"type", R"("assistant")"});
    members.push_back({"uuid", quoted(kUuid)});
    if (!r.day.empty()) members.push_back({"timestamp", quoted(r.time)});
    for (Member& m : closingMembers(file)) members.push_back(std::move(m));
    return written(std::move(members), bytes);
  }

  std::string prompt(const File& file, std::size_t bytes = 630) const {
    std::vector<Member> members = {
        {"parentUuid", quoted(kUuid)},
        {"isSidechain", "false"},
        {"promptId", quoted(kUuid)},
        {"type", R"("user")"},
        {"message", R"({"role":"user","content":")" + std::string(1, kProse) + R"("})"},
        {"uuid", quoted(kUuid)},
        {"timestamp", R"("2024-05-02T10:00:00.000Z")"},
        {"permissionMode", R"("default")"}};
    for (Member& m : closingMembers(file)) members.push_back(std::move(m));
    return written(std::move(members), bytes);
  }

  std::string attachment(const File& file, std::size_t bytes) const {
    std::vector<Member> members = {
        {"parentUuid", quoted(kUuid)},
        {"isSidechain", "false"},
        {"attachment", R"({"type":"skill_listing","content":")" + std::string(1, kProse) + R"("})"},
        {"type", R"("attachment")"},
        {"uuid", quoted(kUuid)},
        {"timestamp", R"("2024-05-02T10:00:00.000Z")"}};
    for (Member& m : closingMembers(file)) members.push_back(std::move(m));
    return written(std::move(members), bytes);
  }

  // A tool's output, in the message and again in "toolUseResult".
  std::string toolResult(const File& file, std::size_t bytes) const {
    std::vector<Member> members = {
        {"parentUuid", quoted(kUuid)},
        {"isSidechain", "false"},
        {"promptId", quoted(kUuid)},
        {"type", R"("user")"},
        {"message",
         R"({"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":")" +
             std::string(1, kBulk) + R"("}]})"},
        {"uuid", quoted(kUuid)},
        {"timestamp", R"("2024-05-02T10:00:00.000Z")"},
        {"toolUseResult",
         R"({"type":"text","file":{"filePath":"/home/dev/project/main.py","content":")" +
             std::string(1, kBulk) + R"("}})"},
        {"sourceToolAssistantUUID", quoted(kUuid)},
        {"toolResultScreened", "false"},
        {"permissionDecision", R"({"decision":"accept","source":"config"})"}};
    for (Member& m : closingMembers(file)) members.push_back(std::move(m));
    return written(std::move(members), bytes);
  }

  // A line of the session's own bookkeeping, with no "cwd".
  std::string bookkeeping(const File& file, std::string_view type, std::size_t bytes) const {
    return written({{"type", quoted(type)},
                    {"sessionId", quoted(file.session)},
                    {"timestamp", R"("2024-05-02T10:00:00.000Z")"},
                    {"content", quoted(std::string(1, kProse))}},
                   bytes);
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

  // Text as prompts, attachments and replies hold it: paragraphs of 400 to
  // 2,700 bytes between escaped line breaks, as in the real session.
  static std::string prose(std::size_t bytes) {
    static constexpr std::string_view kWords =
        "Use this skill whenever you are about to create a chart, a table or a dashboard; "
        "read it before writing the first line of code, and keep the colors of the theme. ";
    static constexpr std::size_t kParagraphs[] = {400, 1300, 2700, 850, 1700};
    std::string out;
    for (std::size_t n = 0; out.size() < bytes; ++n) {
      for (std::size_t k = 0; k < kParagraphs[n % std::size(kParagraphs)]; ++k)
        out.push_back(kWords[k % kWords.size()]);
      out += R"(\n\n)";
    }
    out.resize(bytes);
    while (!out.empty() && out.back() == '\\') out.pop_back();  // no escape cut in half
    return out;
  }

  // The lines of a real Claude Code 2.1.351 session, in its order and with
  // its lengths: bookkeeping without "cwd", a prompt, attachments (one of
  // 57 KB), tool results, and its three replies.
  enum class Kind { kBookkeeping, kPrompt, kAttachment, kToolResult, kReply };
  struct ScriptLine {
    Kind kind;
    std::string_view type;  // a bookkeeping line's
    std::size_t bytes;
  };
  static constexpr ScriptLine kSession[] = {
      {Kind::kBookkeeping, "api-request-route", 127},
      {Kind::kBookkeeping, "queue-operation", 183},
      {Kind::kBookkeeping, "queue-operation", 139},
      {Kind::kPrompt, "", 630},
      {Kind::kAttachment, "", 1417},
      {Kind::kAttachment, "", 815},
      {Kind::kAttachment, "", 1293},
      {Kind::kAttachment, "", 3853},
      {Kind::kAttachment, "", 13706},
      {Kind::kBookkeeping, "atis-latch", 83},
      {Kind::kAttachment, "", 1296},
      {Kind::kAttachment, "", 505},
      {Kind::kAttachment, "", 1264},
      {Kind::kAttachment, "", 7541},
      {Kind::kBookkeeping, "api-request-shape", 38947},
      {Kind::kBookkeeping, "api-request-blob", 1458},
      {Kind::kBookkeeping, "api-request-blob", 9621},
      {Kind::kBookkeeping, "api-request", 1228},
      {Kind::kBookkeeping, "last-prompt", 171},
      {Kind::kBookkeeping, "atis-latch", 83},
      {Kind::kBookkeeping, "api-request-route", 127},
      {Kind::kBookkeeping, "tools-used", 90},
      {Kind::kReply, "", 1275},
      {Kind::kToolResult, "", 14624},
      {Kind::kAttachment, "", 57877},
      {Kind::kBookkeeping, "api-request", 1275},
      {Kind::kBookkeeping, "last-prompt", 171},
      {Kind::kBookkeeping, "atis-latch", 83},
      {Kind::kBookkeeping, "api-request-route", 127},
      {Kind::kBookkeeping, "tools-used", 97},
      {Kind::kReply, "", 1279},
      {Kind::kToolResult, "", 840},
      {Kind::kBookkeeping, "api-request", 1275},
      {Kind::kReply, "", 1161},
      {Kind::kBookkeeping, "last-prompt", 171},
      {Kind::kBookkeeping, "api-request-route", 127},
      {Kind::kBookkeeping, "cost-state", 567},
  };

  // The session's lines from the file's place in it up to and including
  // its next reply, streamed over one to three lines.
  std::string turn(File& file, bool main) {
    std::string out;
    for (;;) {
      const ScriptLine& next = kSession[file.scriptAt++ % std::size(kSession)];
      switch (next.kind) {
        case Kind::kBookkeeping:
          out += bookkeeping(file, next.type, next.bytes);
          break;
        case Kind::kPrompt:
          out += prompt(file, next.bytes);
          break;
        case Kind::kAttachment:
          out += attachment(file, next.bytes);
          break;
        case Kind::kToolResult:
          out += toolResult(file, next.bytes);
          break;
        case Kind::kReply: {
          Reply r = newReply(random_() % 40 == 0);
          const int repeats = static_cast<int>(random_() % 3);
          for (int k = 0; k < repeats && !r.id.empty(); ++k)
            out += line(r, file, r.usage.output / (k + 2), next.bytes);
          out += line(r, file, -1, next.bytes);
          count(r, file);
          if (main && !r.id.empty()) sessions_.back().replies.push_back(r);
          return out;
        }
      }
    }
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
