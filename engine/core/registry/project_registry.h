#pragma once
// The engine's memory of projects. Every distinct workspace that agents report
// gets one lasting allocation: a stable identity, an ordinal, a character seed,
// an alias from the alias catalogue and its first-admission time. Allocations
// are never given back, so a folder keeps them across restarts. The registry
// keeps its document in "project-registry-v1.json" (or a history store) and
// refuses to overwrite storage it did not read or write itself; storage
// trouble only ever shows as the storage state, while admission goes on in
// memory.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/registry/project_alias_catalogue.h"
#include "engine/core/registry/project_card_records.h"
#include "engine/core/registry/project_identity.h"

namespace oskel::engine {

struct ProjectAdmissionRequest {
  std::optional<std::string> workingPath;
  ClientKind client = ClientKind::claude;
  std::optional<std::string> sourceRoot;
  // "cwd-path-v1" of the working path's lexical form when it has one (then
  // independent of the client), else "cwd-unknown-v1" of client and source root.
  std::string key;

  ProjectAdmissionRequest() = default;
  ProjectAdmissionRequest(std::optional<std::string> workingPath, ClientKind client,
                          std::optional<std::string> sourceRoot);

  bool operator==(const ProjectAdmissionRequest&) const = default;
};

struct ProjectAllocation {
  std::string canonicalKey;  // the workspace key; unique
  ProjectID id;
  std::string alias;
  std::uint64_t ordinal = 0;
  std::uint64_t seed = 0;
  std::int64_t catalogueVersion = 0;
  bool catalogueApproved = false;
  Instant createdAt;
  bool persisted = false;

  bool operator==(const ProjectAllocation&) const = default;
};

Json toJson(const ProjectAllocation& v);
void fromJson(const Json& j, ProjectAllocation& out);

struct ProjectRegistryProjection {
  std::map<std::string, WorkspaceIdentity> workspaces;   // request key -> workspace
  std::map<std::string, ProjectAllocation> allocations;  // workspace key -> allocation
  std::map<std::string, std::string> displayNames;       // workspace key -> distinct display name

  std::optional<WorkspaceIdentity> workspace(const ProjectAdmissionRequest& request) const;
  // The allocation's id, or the workspace key itself when there is none.
  ProjectID projectID(const WorkspaceIdentity& workspace) const;

  bool operator==(const ProjectRegistryProjection&) const = default;
};

// The two registry operations of a history store that stands in for the file.
class ProjectRegistryHistory {
 public:
  virtual ~ProjectRegistryHistory() = default;
  // The stored registry document as JSON bytes, nothing when it holds none.
  virtual base::Expected<std::optional<std::string>> registryData(bool readOnly) = 0;
  virtual base::Status saveRegistry(const Json& document) = 0;
};

// The platform's file operations the registry reads its file through.
struct ProjectRegistryFileAccess {
  enum class Presence { absent, present, unknown };
  // `unknown` when the file system cannot tell (a permission error, say):
  // such a file is treated as unreadable, never as missing.
  std::function<Presence(const std::string& path)> exists;
  // The size in bytes; absent when the file system does not report one.
  std::function<base::Expected<std::optional<std::uint64_t>>(const std::string& path)> size;
  // The whole file, failing when it holds more than `maxBytes`.
  std::function<base::Expected<std::string>(const std::string& path, std::size_t maxBytes)> read;

  static ProjectRegistryFileAccess platform();
};

class ProjectRegistry final {
 public:
  struct StorageState {
    enum class Kind {
      readOnlyNewer,
      memoryOnly,
      writable,
      readOnlyCorrupt,
      readOnlyChanged,
      writeFailed
    };
    Kind kind = Kind::memoryOnly;
    std::int64_t newerVersion = 0;  // for `readOnlyNewer` only

    static StorageState readOnlyNewer(std::int64_t version) {
      return {Kind::readOnlyNewer, version};
    }
    static StorageState of(Kind kind) { return {kind, 0}; }
    bool permitsWriting() const { return kind == Kind::writable || kind == Kind::writeFailed; }
    bool operator==(const StorageState&) const = default;
  };

  // A map of names to counts that the registry carries and writes back
  // unchanged, never consulting it: held as the text it is written as, its
  // members `"name":count` joined by commas in the writer's order of names
  // (without the braces), so that a map of many short names keeps about
  // its own bytes and not a record for each.
  struct CarriedMap {
    std::string members;
    std::size_t count = 0;
    std::uint64_t largest = 0;  // the largest count (0 when empty)

    // The text of `map`, as the writer orders and spells it.
    static CarriedMap of(const std::map<std::string, std::uint64_t>& map);
    // Appends a member whose name comes after every name already held, in
    // the writer's order; false (and nothing appended) otherwise.
    bool appendInOrder(std::string_view name, std::uint64_t count);
    // The members as a map.
    std::map<std::string, std::uint64_t> map() const;
    void clear() { *this = CarriedMap{}; }
    bool operator==(const CarriedMap& o) const {
      return members == o.members && count == o.count && largest == o.largest;
    }

   private:
    std::string last_;  // the last name appended
  };

  struct Document {
    std::int64_t version = 1;
    std::uint64_t nextOrdinal = 0;
    CarriedMap nextAliases;  // kept and written back, never consulted
    // The stored list and map, as read or written; once loaded, the registry
    // keeps them in its projection alone.
    std::vector<ProjectAllocation> allocations;
    std::map<std::string, WorkspaceIdentity> workspaces;

    bool operator==(const Document&) const = default;
  };

  using Capture = std::function<ProjectPathFacts(const std::vector<std::string>& paths,
                                                 const ProjectIdentityEnvironment& environment)>;
  using Writer = std::function<base::Status(std::string_view bytes, const std::string& file)>;
  using MakeID = std::function<std::string()>;
  using MakeSeed = std::function<std::uint64_t()>;
  // Told why a new project was not admitted (the stored document would
  // outgrow its size limit, or could not be encoded).
  using Notice = std::function<void(const std::string& reason)>;

  static constexpr std::string_view filename = "project-registry-v1.json";
  static constexpr std::uint64_t kMaxDocumentBytes = 16 * 1024 * 1024;

  // Empty functions take the defaults: the path facts capture, create the
  // folder then replace the file atomically, a random UUID, a random seed.
  ProjectRegistry(std::optional<std::string> file, ProjectIdentityEnvironment environment,
                  std::shared_ptr<ProjectRegistryHistory> history = nullptr,
                  ProjectAliasCatalogue catalogue = ProjectAliasCatalogue::shipped(),
                  Capture capture = {}, Writer writer = {}, MakeID makeID = {},
                  MakeSeed makeSeed = {});

  ProjectRegistry(const ProjectRegistry&) = delete;
  ProjectRegistry& operator=(const ProjectRegistry&) = delete;

  ProjectRegistryProjection admit(const std::vector<ProjectAdmissionRequest>& requests, Instant at,
                                  const std::optional<ProjectPathFacts>& facts = std::nullopt);

  // `admit` for a caller that keeps the projection it was last given: the
  // projection comes back only when it may differ from the one of revision
  // `known`. The revision moves whenever anything the projection holds may
  // have changed, whoever changed it.
  struct Admission {
    std::uint64_t revision = 0;
    // Absent while still the one of `known`. Shared with the registry until
    // it changes: a caller that keeps it holds no copy of its own.
    std::shared_ptr<const ProjectRegistryProjection> projection;
  };
  Admission admitSince(const std::vector<ProjectAdmissionRequest>& requests, Instant at,
                       std::optional<std::uint64_t> known,
                       const std::optional<ProjectPathFacts>& facts = std::nullopt);
  bool retryPersistence();
  StorageState storageState();
  // Why the last write failed, in the writer's own words (the system's error
  // and the file it met); nothing while the last write succeeded.
  std::optional<std::string> writeFailure();
  std::map<std::string, ProjectCardIdentity> cardIdentities(
      const std::vector<std::string>& forWorkingPaths);
  std::vector<ProjectCardIdentity> cardIdentities();
  std::optional<Instant> createdAt(const ProjectID& of);
  bool reallocateUnapprovedAliases(const ProjectAliasCatalogue& using_);

  // Test and integration seams.
  void setFileAccess(ProjectRegistryFileAccess access);
  void setNotice(Notice notice);
  // The size limit of the stored document, for tests that need a small one.
  void setDocumentLimit(std::uint64_t bytes);

 private:
  // Registry file (project_registry_file.cpp); both run with `lock_` held.
  void loadOnce(bool readOnly);
  bool persist();
  // The allocations by ascending ordinal, as they are stored.
  std::vector<const ProjectAllocation*> allocationsInOrder() const;
  Document storedDocument() const;
  // After a write: every allocation is stored, and storage is writable.
  void adoptStored();

  // Admits what `requests` adds; runs with `lock_` held.
  void admitLocked(const std::vector<ProjectAdmissionRequest>& requests, Instant at,
                   const std::optional<ProjectPathFacts>& facts);
  void refreshNames();
  bool migrateAliases(const ProjectAliasCatalogue& catalogue, bool placeholderOnly);
  ProjectCardIdentity cardIdentity(const ProjectAllocation& allocation) const;
  // What the registry holds: read through `view`, changed through `own`,
  // which first copies it when a caller still shares it.
  const ProjectRegistryProjection& view() const { return *view_; }
  ProjectRegistryProjection& own();
  // Whether `extraBytes` more still fit the stored document's size limit.
  bool fitsStorage(std::size_t extraBytes);
  void refuse(const std::string& key, const std::string& reason);

  std::mutex lock_;
  std::optional<std::string> file_;
  std::shared_ptr<ProjectRegistryHistory> history_;
  ProjectIdentityEnvironment environment_;
  ProjectAliasCatalogue catalogue_;
  Capture capture_;
  Writer writer_;
  MakeID makeID_;
  MakeSeed makeSeed_;
  ProjectRegistryFileAccess files_;
  Notice notice_;

  std::optional<std::string> diskBytes_;
  bool loaded_ = false;
  bool loadedReadOnly_ = false;
  Document document_;  // its version, next ordinal and carried names
  // The workspaces by request key, the allocations by workspace key and the
  // display names: the projection callers are given.
  std::shared_ptr<ProjectRegistryProjection> view_ = std::make_shared<ProjectRegistryProjection>();
  StorageState state_;
  std::optional<std::string> writeFailure_;
  // Encoded size of the document as it would be stored now; computed when
  // first needed after a load and kept current by admission and writes.
  std::optional<std::size_t> encodedBytes_;
  std::uint64_t documentLimit_ = kMaxDocumentBytes;
  std::set<std::string> refusedKeys_;
  // Moves on every change of the workspaces, allocations or names.
  std::uint64_t revision_ = 1;
};

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::ProjectAdmissionRequest> {
  std::size_t operator()(const oskel::engine::ProjectAdmissionRequest& r) const noexcept {
    // The key already folds in the working path, or the client and source root.
    std::size_t h = std::hash<std::string>{}(r.key);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::optional<std::string>>{}(r.workingPath));
    mix(static_cast<std::size_t>(r.client));
    mix(std::hash<std::optional<std::string>>{}(r.sourceRoot));
    return h;
  }
};
