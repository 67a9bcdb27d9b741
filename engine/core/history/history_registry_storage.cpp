// The project registry's document kept in the history file: projects, their
// request paths and three metadata rows, written in one transaction and
// rebuilt on load. The last bytes written or read are cached, so an
// unchanged document costs no database work.

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/core/history/engine_history_store.h"
#include "engine/core/history/history_platform.h"
#include "engine/core/registry/project_registry_file.h"

namespace oskel::engine {
namespace {

// SQLite's result codes for a malformed database and a broken constraint, raised by hand for
// content that SQLite itself accepts but a registry cannot hold.
constexpr int kRegistrySqliteCorrupt = 11;
constexpr int kRegistrySqliteConstraint = 19;

// Saving and loading both encode through here; the comparison with the cached bytes depends on
// that.
std::string documentBytes(const ProjectRegistry::Document& document) {
  return historyJSON(toJson(document));
}

}  // namespace

// An error means the read failed; a success holding nothing means that no registry is kept.
base::Expected<std::optional<std::string>> EngineHistoryStore::registryData(bool readOnly) {
  try {
    return registryDataOrThrow(readOnly);
  } catch (const std::exception& e) {
    return base::Error{failureReason(e)};
  }
}

// The JSON is decoded into the typed document and encoded again, so the bytes compared with the
// cache do not depend on the form the caller used.
base::Status EngineHistoryStore::saveRegistry(const Json& document) {
  try {
    auto decoded = base::decodeJsonValue<ProjectRegistry::Document>(document);
    if (!decoded) return base::Error{"History structural encoding failed"};
    saveRegistryDocument(*decoded);
    return base::okStatus();
  } catch (const std::exception& e) {
    return base::Error{failureReason(e)};
  }
}

// The cache is set only after the transaction and secureFiles succeed. When either throws, it
// keeps its former value, so saving the same document again is not mistaken for an unchanged one.
// Rows for projects or paths absent from the document are left in place.
void EngineHistoryStore::saveRegistryDocument(const ProjectRegistry::Document& document) {
  std::lock_guard guard(lock_);
  std::string bytes = documentBytes(document);
  // While nothing is cached this is never equal, so the first save goes on to the database.
  if (cachedRegistry_ == bytes) return;
  HistoryDatabase& db = connection();
  using V = HistorySQLValue;
  try {
    db.transaction([&] {
      // Every alias is first parked under a value unique to its project. If two projects swap
      // "fox" and "owl", writing them one by one would otherwise leave both with the same alias
      // for a moment.
      for (const auto& a : document.allocations)
        db.execute("UPDATE projects SET alias=? WHERE project_id=?",
                   {V::text("pending:" + a.id.rawValue), V::text(a.id.rawValue)});
      for (const auto& a : document.allocations) {
        // For a known project only the alias and its catalogue fields change; key, ordinal, seed
        // and creation time stay as first inserted. Ordinal and seed are stored as decimal text
        // because SQLite integers are signed, and a value above 9223372036854775807 would not fit.
        // The creation time is stored twice, and loading takes it from the clock bits.
        db.execute(
            "INSERT INTO projects VALUES (?,?,?,?,?,?,?,?,?)\n"
            "ON CONFLICT(project_id) DO UPDATE SET alias=excluded.alias,\n"
            "alias_catalog_version=excluded.alias_catalog_version,\n"
            "alias_catalog_approved=excluded.alias_catalog_approved",
            {V::text(a.id.rawValue), V::text(a.canonicalKey), V::text(a.alias),
             V::text(std::to_string(a.ordinal)), V::text(std::to_string(a.seed)),
             V::integer(a.catalogueVersion), V::integer(a.catalogueApproved ? 1 : 0),
             V::instant(a.createdAt), V::text(clockBits(a.createdAt))});
      }
      for (const auto& entry : document.workspaces) {
        // Named, not bound: a lambda may not capture a structured binding (clang 14).
        const auto& requestKey = entry.first;
        const auto& workspace = entry.second;
        auto owner = std::find_if(
            document.allocations.begin(), document.allocations.end(),
            [&](const ProjectAllocation& a) { return a.canonicalKey == workspace.key; });
        // A path must belong to a project in the same document. The throw leaves the transaction
        // and fails the whole save instead of dropping one path.
        if (owner == document.allocations.end())
          throw HistoryDatabaseError(kRegistrySqliteConstraint, "registry mapping");
        db.execute(
            "INSERT INTO project_paths VALUES (?,?,?) ON CONFLICT(request_key) DO UPDATE SET "
            "project_id=excluded.project_id, workspace_json=excluded.workspace_json",
            {V::text(requestKey), V::text(owner->id.rawValue),
             V::text(historyJSON(toJson(workspace)))});
      }
      // Loading takes a file without this row as having no registry, so it is written in the same
      // transaction as the rows it vouches for.
      metadata(db, "registry_version", "1");
      metadata(db, "registry_next_ordinal", std::to_string(document.nextOrdinal));
      metadata(db, "registry_next_aliases", historyJSON(toJson(document.nextAliases)));
    });
    db.secureFiles();
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
    throw;
  }
  cachedRegistry_ = bytes;
  // Album cursors handed out earlier are now refused, and an album read under way is dropped,
  // since names on its cards may have changed.
  ++cardRevision_;
  savedState();
}

// Answers from the cache when it can. A read-only call opens a reader of its own, which ends with
// the call, and never goes through the store's connection; other calls do.
std::optional<std::string> EngineHistoryStore::registryDataOrThrow(bool readOnly) {
  std::lock_guard guard(lock_);
  if (cachedRegistry_) return cachedRegistry_;
  std::unique_ptr<HistoryDatabase> ownReader;
  HistoryDatabase* db = nullptr;
  if (readOnly) {
    if (!enabled_) return std::nullopt;
    if (history_platform::kindOf(file_) == history_platform::PathKind::missing) return std::nullopt;
    ownReader = std::make_unique<HistoryDatabase>(file_, true);
    db = ownReader.get();
  } else {
    db = &connection();
  }
  auto version = db->query("SELECT value FROM metadata WHERE key='registry_version'");
  // Another version counts as no registry rather than an error. Nothing is cached, so the next
  // call looks again.
  if (version.empty() || version[0].empty() || version[0][0] != HistorySQLValue::text("1"))
    return std::nullopt;
  ProjectRegistry::Document document;
  // The pattern also brings in registry_version, which neither branch below takes.
  for (const auto& row : db->query("SELECT key,value FROM metadata WHERE key LIKE 'registry_%'")) {
    const auto* key = row.size() >= 2 ? row[0].asText() : nullptr;
    if (!key) continue;
    const auto* value = row[1].asText();
    if (*key == "registry_next_ordinal") {
      document.nextOrdinal = value ? parseUnsignedDecimal(*value).value_or(0) : 0;
    } else if (*key == "registry_next_aliases" && value) {
      auto aliases = base::decodeJson<std::map<std::string, std::uint64_t>>(*value, {1 << 24, 4});
      if (!aliases) throw base::JsonDecodeError(aliases.error().message);
      document.nextAliases = ProjectRegistry::CarriedMap::of(*aliases);
    }
  }
  auto badValue = [] {
    return HistoryDatabaseError(kRegistrySqliteCorrupt, "registry unsigned value");
  };
  for (const auto& row : db->query(
           "SELECT "
           "project_id,canonical_key,alias,allocation_ordinal,character_seed,alias_catalog_version,"
           "alias_catalog_approved,created_us,created_precision FROM projects")) {
    // The indexes follow the column order of the query. The types are checked here because the
    // pointers from asText are used below without a test.
    if (row.size() != 9 || !row[0].isText() || !row[1].isText() || !row[2].isText() ||
        !row[3].isText() || !row[4].isText() || !row[5].isInteger() || !row[6].isInteger() ||
        !row[7].isInteger() || !row[8].isText())
      throw badValue();
    auto ordinal = parseUnsignedDecimal(*row[3].asText());
    auto seed = parseUnsignedDecimal(*row[4].asText());
    auto created = dateFromClockBits(*row[8].asText());
    if (!ordinal || !seed || !created) throw badValue();
    ProjectAllocation a;
    a.id.rawValue = *row[0].asText();
    a.canonicalKey = *row[1].asText();
    a.alias = *row[2].asText();
    a.ordinal = *ordinal;
    a.seed = *seed;
    a.catalogueVersion = *row[5].asInteger();
    a.catalogueApproved = *row[6].asInteger() == 1;
    a.createdAt = *created;
    // These allocations come from the file, so they are marked as already written.
    a.persisted = true;
    document.allocations.push_back(std::move(a));
  }
  // The query sets no order. Sorting by ordinal gives the document, and so its cached bytes, an
  // order that does not depend on how the rows are returned.
  std::stable_sort(
      document.allocations.begin(), document.allocations.end(),
      [](const ProjectAllocation& a, const ProjectAllocation& b) { return a.ordinal < b.ordinal; });
  for (const auto& row : db->query("SELECT request_key,workspace_json FROM project_paths")) {
    if (row.size() < 2 || !row[0].isText() || !row[1].isText())
      throw HistoryDatabaseError(kRegistrySqliteCorrupt, "registry path row");
    auto workspace = base::decodeJson<WorkspaceIdentity>(*row[1].asText(), {1 << 20, 16});
    if (!workspace) throw base::JsonDecodeError(workspace.error().message);
    document.workspaces[*row[0].asText()] = std::move(*workspace);
  }
  // Encoding the rebuilt document, rather than joining stored text, lets a later save of the same
  // content match the cache and return early.
  cachedRegistry_ = documentBytes(document);
  return cachedRegistry_;
}

}  // namespace oskel::engine
