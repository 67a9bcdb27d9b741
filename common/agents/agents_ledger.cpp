/*
 * Keeps the agent record in memory and mirrors it to a small JSON file. Frames are reduced to a
 * working count per client, merged into a map under one mutex, and the file is rewritten only when
 * a count or the engine flag changed. Writing takes a sorted snapshot, turns it into JSON and
 * hands it over with a check that parses it again. Reading goes the other way and drops bad
 * elements rather than failing. Methods ending in Locked expect the caller to hold `lock_`.
 */
#include "common/agents/agents_ledger.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/json.h"
#include "base/json_writer.h"
#include "common/agents/agent_brands.h"
#include "common/state/small_file.h"

namespace oskel::common {
namespace {

std::string PathIn(const std::string& folder) {
  return folder + "/" + AgentsSnapshot::kFileName;
}

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A JSON integer that fits in 64 signed bits.
std::optional<std::int64_t> Int64Of(const base::Json& value) {
  // Tested first because is_number_integer is also true for unsigned values; one above the signed
  // maximum would otherwise come out negative.
  if (value.is_number_unsigned()) {
    std::uint64_t u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

AgentsSnapshot AgentsSnapshot::Load(const std::string& folder, FileAccess& files) {
  std::string problem;
  return Load(folder, files, problem);
}

AgentsSnapshot AgentsSnapshot::Load(const std::string& folder, FileAccess& files,
                                    std::string& problem) {
  // Clears a reason left in the caller's string; a missing file then leaves it empty, which is how
  // it differs from a refused one.
  problem.clear();
  std::string bytes;
  switch (SmallFile::TryRead(PathIn(folder), bytes, files)) {
    case SmallRead::Read:
      return Parse(SmallFile::Text(bytes), &problem);
    case SmallRead::TooLarge:
      problem = "it is larger than 1 MiB";
      return {};
    case SmallRead::Blocked:
      problem = "it could not be read";
      return {};
    case SmallRead::Missing:
      break;
  }
  return {};
}

// `problem` is set only on refusal and never cleared, so a caller that tests it for emptiness must
// pass in an empty string.
AgentsSnapshot AgentsSnapshot::Parse(std::string_view text, std::string* problem) {
  base::Expected<base::Json> parsed =
      base::parseJson(text, {SmallFile::kLimit, 64, SmallFile::kKeptLimit});
  if (!parsed) {
    if (problem) *problem = "it is not JSON (" + parsed.error().message + ")";
    return {};
  }
  if (!parsed->is_object()) {
    if (problem) *problem = "its root is not an object";
    return {};
  }
  const base::Json& root = *parsed;
  AgentsSnapshot snapshot;
  auto engine = root.find("engine");
  // Read before the agents are looked at, so the flag survives even when "agents" is absent or not
  // an array.
  snapshot.EngineUnavailable =
      engine != root.end() && engine->is_string() && *engine == "unavailable";
  auto agents = root.find("agents");
  if (agents == root.end() || !agents->is_array()) return snapshot;
  for (const base::Json& element : *agents) {
    if (!element.is_object()) continue;
    auto client = element.find("client");
    if (client == element.end() || !client->is_string() ||
        client->get_ref<const std::string&>().empty())
      continue;
    AgentSeen agent;
    agent.Client = client->get<std::string>();
    auto working = element.find("working");
    if (working != element.end()) {
      std::optional<std::int64_t> value = Int64Of(*working);
      // Only 1 to 2147483647 is taken over. For -3, "2" or 4294967296 the count stays 0 and the
      // element is still kept.
      if (value && *value > 0 && *value <= std::numeric_limits<std::int32_t>::max()) {
        agent.Working = static_cast<std::int32_t>(*value);
      }
    }
    auto lastSeen = element.find("lastSeen");
    if (lastSeen != element.end()) agent.LastSeen = Int64Of(*lastSeen).value_or(0);
    // Repeated clients are kept here; the ledger's map later lets the last one win.
    snapshot.Agents.push_back(std::move(agent));
  }
  return snapshot;
}

std::string AgentsSnapshot::ToJson() const {
  base::Json root = base::Json::object();
  root["v"] = 1;
  base::Json agents = base::Json::array();
  for (const AgentSeen& agent : Agents) {
    base::Json item = base::Json::object();
    item["client"] = agent.Client;
    item["working"] = agent.Working;
    item["lastSeen"] = agent.LastSeen;
    agents.push_back(std::move(item));
  }
  root["agents"] = std::move(agents);
  // Written only when set, since Parse reads a missing key as an available engine.
  if (EngineUnavailable) root["engine"] = "unavailable";
  base::JsonWriteOptions options = CommonJson::WriterOptions();
  options.indent = 2;
  options.colon = ": ";
  return base::writeJsonOrThrow(root, options);
}

base::Status AgentsSnapshot::Save(const std::string& folder, FileAccess& files) const {
  return SmallFile::WriteReadable(
      PathIn(folder), ToJson(),
      [](std::string_view bytes) -> base::Status {
        // Parse reports through this string alone: if it is still empty, the bytes read back as a
        // snapshot, otherwise its text becomes the error.
        std::string problem;
        (void)Parse(SmallFile::Text(bytes), &problem);
        if (problem.empty()) return base::okStatus();
        return base::Error{problem};
      },
      files);
}

AgentsLedger::AgentsLedger(std::string folder, std::optional<AgentsSnapshot> snapshot, Log log,
                           FileAccess& files, bool mayWrite)
    : folder_(std::move(folder)), log_(std::move(log)), files_(files), mayWrite_(mayWrite) {
  // Uses `folder_`, because the parameter has already been moved from.
  AgentsSnapshot loaded = snapshot ? std::move(*snapshot) : AgentsSnapshot::Load(folder_, files_);
  bool anyWorking = false;
  for (const AgentSeen& agent : loaded.Agents) {
    // Noted before the next line stores the count as 0; a file with nothing but zero counts is not
    // rewritten.
    anyWorking = anyWorking || agent.Working > 0;
    agents_.insert_or_assign(agent.Client, AgentSeen{agent.Client, 0, agent.LastSeen});
  }
  engineUnavailable_ = loaded.EngineUnavailable;
  if (anyWorking) {
    // WriteLocked expects the lock to be held, even though no other thread can know the ledger
    // yet.
    std::lock_guard guard(lock_);
    WriteLocked();
  }
}

AgentsSnapshot AgentsLedger::Snapshot() const {
  std::lock_guard guard(lock_);
  return SnapshotLocked();
}

// Exists apart from Snapshot because WriteLocked already holds the mutex, which cannot be locked
// twice by one thread.
AgentsSnapshot AgentsLedger::SnapshotLocked() const {
  AgentsSnapshot snapshot;
  snapshot.EngineUnavailable = engineUnavailable_;
  for (const auto& [client, agent] : agents_) snapshot.Agents.push_back(agent);
  std::stable_sort(
      snapshot.Agents.begin(), snapshot.Agents.end(), [](const AgentSeen& a, const AgentSeen& b) {
        bool aWorks = a.Working > 0, bWorks = b.Working > 0;
        if (aWorks != bWorks) return aWorks;
        std::int32_t aOrder = AgentBrands::Order(a.Client), bOrder = AgentBrands::Order(b.Client);
        if (aOrder != bOrder) return aOrder < bOrder;
        // Reached by clients the brand table does not know, which all share the same rank.
        return a.Client < b.Client;
      });
  return snapshot;
}

// Returns whether a count changed or a client is new. Counting happens before the lock is taken.
// Two pairs of ("codex", true) and one of ("claude", false) give codex 2 and claude 0.
bool AgentsLedger::Observe(const std::vector<std::pair<std::string, bool>>& pairs, std::int64_t at,
                           bool write) {
  std::map<std::string, std::int32_t> counted;
  for (const auto& [client, working] : pairs) {
    if (client.empty()) continue;
    // The lookup creates the entry even for an idle member, so its client counts as present with 0
    // rather than as absent.
    std::int32_t& n = counted[client];
    if (working && n < std::numeric_limits<std::int32_t>::max()) ++n;
  }
  std::lock_guard guard(lock_);
  bool changed = false;
  for (const auto& [client, n] : counted) {
    auto it = agents_.find(client);
    bool known = it != agents_.end();
    if (!known || it->second.Working != n) changed = true;
    // A known client that is idle keeps its old time; a working or new one gets `at`. A moved time
    // alone does not set `changed`, so it reaches the file only with the next write.
    std::int64_t lastSeen = known && n == 0 ? it->second.LastSeen : at;
    agents_.insert_or_assign(client, AgentSeen{client, n, lastSeen});
  }
  // Clients missing from the frame fall to 0 but stay in the map with their last time.
  for (auto& [client, agent] : agents_) {
    if (!counted.contains(client) && agent.Working != 0) {
      agent.Working = 0;
      changed = true;
    }
  }
  // With `write` false the change stays in memory until a later change that writes, or a call of
  // Write().
  if (changed && write) WriteLocked();
  return changed;
}

bool AgentsLedger::Rest(bool write) {
  // With no pairs the time goes unused: working counts fall to 0 and each LastSeen stays.
  return Observe({}, NowMillis(), write);
}

bool AgentsLedger::SetEngine(bool unavailable, bool write) {
  std::lock_guard guard(lock_);
  if (engineUnavailable_ == unavailable) return false;
  engineUnavailable_ = unavailable;
  if (write) WriteLocked();
  return true;
}

void AgentsLedger::Write() {
  std::lock_guard guard(lock_);
  WriteLocked();
}

AgentsLedger::WriteCounts AgentsLedger::Counts() const {
  std::lock_guard guard(lock_);
  return counts_;
}

// Saves under the lock, so files are written in the order of the states they show, and other
// callers wait meanwhile.
void AgentsLedger::WriteLocked() {
  if (!mayWrite_) return;
  std::string problem;
  // Building the JSON can throw while saving returns a status; both end in the same failure count.
  try {
    base::Status saved = SnapshotLocked().Save(folder_, files_);
    if (saved) {
      ++counts_.Written;
      return;
    }
    problem = saved.error().message;
  } catch (const std::exception& e) {
    problem = e.what();
  }
  ++counts_.Failed;
  counts_.LastProblem = problem;
  // The callback runs with `lock_` held, so it must not call back into this ledger. It may also be
  // empty, and calling an empty function would throw.
  if (log_)
    log_("agents.json could not be written (" + std::to_string(counts_.Failed) +
         " so far): " + problem);
}

}  // namespace oskel::common
