/*
 * Lists a folder of metadata files and turns the usable ones into records, with one limit on files
 * counted and another on records kept. pendingMetas filters the names and reads the bytes, then
 * hands them to parse, which gives nothing without a tool use id. A file that fails at some stage
 * is still counted and does not stop the scan.
 */
#include "engine/sources/claude/claude_subagent_probe.h"

#include <cmath>

#include "base/json.h"
#include "engine/core/access/small_file.h"

namespace oskel::engine {
namespace {

// A metadata file is a flat object.
constexpr int kMaxDepth = 16;

std::optional<std::string> metaText(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<ClaudeSubagentMeta> ClaudeSubagentMeta::parse(std::string_view data,
                                                            const std::string& agentId) {
  auto parsed = base::parseJson(
      data, base::JsonLimits{static_cast<std::size_t>(ClaudeSubagentProbe::kMaxMetaBytes) + 1,
                             kMaxDepth});
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const base::Json& object = *parsed;
  auto toolUseId = metaText(object, "toolUseId");
  if (!toolUseId || toolUseId->empty()) return std::nullopt;
  ClaudeSubagentMeta meta;
  meta.agentId = agentId;
  meta.toolUseId = std::move(*toolUseId);
  if (auto it = object.find("spawnDepth"); it != object.end()) {
    if (it->is_number_integer()) {
      // The depth is signed, so an unsigned value above INT64_MAX is held at INT64_MAX; a plain
      // cast would turn it negative.
      meta.spawnDepth = it->is_number_unsigned()
                            ? static_cast<std::int64_t>(
                                  std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
                            : it->get<std::int64_t>();
    } else if (it->is_number_float()) {
      double d = it->get<double>();
      // The cast drops the fraction, so 2.7 gives 2. The bound sits just under 2^63, about
      // 9.223e18, from which on the cast would be undefined.
      if (std::isfinite(d) && std::fabs(d) < 9.2e18) meta.spawnDepth = static_cast<std::int64_t>(d);
    }
  }
  meta.description = metaText(object, "description");
  meta.agentType = metaText(object, "agentType");
  meta.requestShape = metaText(object, "requestShape");
  return meta;
}

ClaudeSubagentProbe::Pending ClaudeSubagentProbe::pendingMetas(const std::string& subagentsDir,
                                                               const FileSystemFacade& fileManager,
                                                               std::size_t maxMetas,
                                                               std::size_t maxCounted) {
  Pending result;
  auto names = fileManager.contentsOfDirectory(subagentsDir, false);
  if (!names) return result;
  for (const std::string& name : *names) {
    if (!name.ends_with(".meta.json")) continue;
    // Tested before the count goes up, so capped means one more file was found: with a cap of
    // 1024, the 1025th sets it.
    if (result.metaFileCount >= maxCounted) {
      result.capped = true;
      return result;
    }
    ++result.metaFileCount;
    if (result.metas.size() >= maxMetas || !name.starts_with("agent-")) continue;
    // "agent-abc.meta.json" gives "abc"; "agent-.meta.json" gives an empty id and is skipped.
    std::string id = name.substr(6);
    id = id.substr(0, id.find('.'));
    if (id.empty()) continue;
    // Never through a link, never waiting on a pipe, never more than the cap.
    auto bytes = SmallFile::whole(joinPath(subagentsDir, name), kMaxMetaBytes);
    if (!bytes) continue;
    if (auto meta = ClaudeSubagentMeta::parse(*bytes, id)) result.metas.push_back(std::move(*meta));
  }
  return result;
}

}  // namespace oskel::engine
