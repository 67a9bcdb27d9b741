/*
 * Gives each project an id, an alias and an ordinal, and keeps them in a registry held in memory
 * or also stored. A request is keyed by its path; admitLocked drops the requests already known,
 * captures path facts for the rest, resolves each to a workspace and allocates for a workspace key
 * not seen before, then refreshes the names and persists. Public calls take lock_, and the private
 * helpers count on it being held. Projections handed out share view_, so every change goes through
 * own(), which copies first if someone else still holds it.
 */
#include "engine/core/registry/project_registry.h"

#include <limits>
#include <unordered_set>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/stale_temporaries.h"
#include "engine/core/registry/project_identity_admission.h"
#include "engine/core/registry/project_registry_file.h"

namespace oskel::engine {
namespace {

using State = ProjectRegistry::StorageState;
using Kind = ProjectRegistry::StorageState::Kind;

// Room kept free below the size limit for what grows without an entry of its
// own: the digits of "nextOrdinal" and the object brackets.
constexpr std::size_t kSizeMargin = 64;

// Accepts both separators: "a/b.json" gives "a", a bare "b.json" gives "." and "/b.json" gives
// "/", where cutting at position 0 would leave an empty path.
std::string parentFolder(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The folder comes first because the file is put into it; if it cannot be made, that status is
// returned and the file is not touched.
base::Status writeRegistryFile(std::string_view bytes, const std::string& file) {
  auto made = base::createDirectories(parentFolder(file), 0700);
  if (!made) return made;
  return base::replaceOwnFile(file, bytes, 0600);
}

}  // namespace

// The key decides which requests are the same. With a usable path it holds the path alone, so two
// clients in one folder share an entry: "c:\\src" becomes "cwd-path-v1:7:/C:/src" for both.
// Without one it holds the client and the source root.
ProjectAdmissionRequest::ProjectAdmissionRequest(std::optional<std::string> workingPath,
                                                 ClientKind client,
                                                 std::optional<std::string> sourceRoot)
    : workingPath(std::move(workingPath)), client(client), sourceRoot(std::move(sourceRoot)) {
  std::optional<std::string> lexical;
  // this-> is needed: the plain name means the parameter, which has already been moved from.
  if (this->workingPath) lexical = ProjectIdentity::lexicalPath(*this->workingPath);
  if (lexical) {
    key = ProjectIdentity::key("cwd-path-v1", {*lexical});
    return;
  }
  std::optional<std::string> root;
  if (this->sourceRoot) root = ProjectIdentity::lexicalPath(*this->sourceRoot);
  key = ProjectIdentity::key("cwd-unknown-v1",
                             {std::string(toString(client)), root.value_or("unresolved-source")});
}

std::optional<WorkspaceIdentity> ProjectRegistryProjection::workspace(
    const ProjectAdmissionRequest& request) const {
  auto it = workspaces.find(request.key);
  if (it == workspaces.end()) return std::nullopt;
  return it->second;
}

ProjectID ProjectRegistryProjection::projectID(const WorkspaceIdentity& workspace) const {
  auto it = allocations.find(workspace.key);
  // A workspace without an allocation gets its own key as the id, so callers always have something
  // to group by.
  if (it == allocations.end()) return ProjectID(workspace.key);
  return it->second.id;
}

// Empty callables are replaced with the defaults in the body. state_ is worked out from the
// members file_ and history_, not from the moved-from parameters, so both must stay declared
// before it in the class. With neither of them the registry lives in memory only.
ProjectRegistry::ProjectRegistry(std::optional<std::string> file,
                                 ProjectIdentityEnvironment environment,
                                 std::shared_ptr<ProjectRegistryHistory> history,
                                 ProjectAliasCatalogue catalogue, Capture capture, Writer writer,
                                 MakeID makeID, MakeSeed makeSeed)
    : file_(std::move(file)),
      history_(std::move(history)),
      environment_(std::move(environment)),
      catalogue_(std::move(catalogue)),
      capture_(std::move(capture)),
      writer_(std::move(writer)),
      makeID_(std::move(makeID)),
      makeSeed_(std::move(makeSeed)),
      files_(ProjectRegistryFileAccess::platform()),
      state_(State::of(file_ || history_ ? Kind::writable : Kind::memoryOnly)) {
  if (!capture_) {
    capture_ = [](const std::vector<std::string>& paths, const ProjectIdentityEnvironment& env) {
      return ProjectIdentityAdmission::capture(paths, env);
    };
  }
  if (!writer_) writer_ = writeRegistryFile;
  if (!makeID_) makeID_ = base::randomUuidString;
  if (!makeSeed_) makeSeed_ = base::secureRandomUInt64;
}

void ProjectRegistry::setFileAccess(ProjectRegistryFileAccess access) {
  std::lock_guard guard(lock_);
  files_ = std::move(access);
}

void ProjectRegistry::setNotice(Notice notice) {
  std::lock_guard guard(lock_);
  notice_ = std::move(notice);
}

void ProjectRegistry::setDocumentLimit(std::uint64_t bytes) {
  std::lock_guard guard(lock_);
  documentLimit_ = bytes;
}

ProjectRegistryProjection& ProjectRegistry::own() {
  // Copies only while a projection given out earlier is still alive, so what a reader holds does
  // not change under it. After the copy the count is one again and later calls in the same walk
  // write in place. References and pointers taken from view() before a copy still point into the
  // old projection.
  if (view_.use_count() > 1) view_ = std::make_shared<ProjectRegistryProjection>(*view_);
  return *view_;
}

bool ProjectRegistry::fitsStorage(std::size_t extraBytes) {
  // Only a file that is still being written has a limit to keep; in memory
  // and in read-only states nothing is stored.
  if (!file_ || history_ || !state_.permitsWriting()) return true;
  if (!encodedBytes_) {
    // The size is measured once and then carried along by admitLocked. If measuring fails, the
    // limit itself is taken as the size, which makes every further entry too big.
    auto bytes = encodedRegistrySize(document_, view().workspaces, allocationsInOrder(), true);
    encodedBytes_ = bytes ? *bytes : documentLimit_;
  }
  // With a limit of 1000 and 900 bytes stored, 36 more still fit, since 900 + 36 + 64 is exactly
  // 1000; 37 do not.
  return *encodedBytes_ + extraBytes + kSizeMargin <= documentLimit_;
}

void ProjectRegistry::refuse(const std::string& key, const std::string& reason) {
  // Refused requests come back every frame: tell once per key.
  if (refusedKeys_.insert(key).second && notice_) notice_(reason + " (" + key + ")");
}

ProjectRegistryProjection ProjectRegistry::admit(
    const std::vector<ProjectAdmissionRequest>& requests, Instant at,
    const std::optional<ProjectPathFacts>& facts) {
  std::lock_guard guard(lock_);
  admitLocked(requests, at, facts);
  return view();
}

// Gives out the shared projection instead of a copy, and only if the caller's revision is out of
// date. An empty known equals no revision, so a first call gets the projection.
ProjectRegistry::Admission ProjectRegistry::admitSince(
    const std::vector<ProjectAdmissionRequest>& requests, Instant at,
    std::optional<std::uint64_t> known, const std::optional<ProjectPathFacts>& facts) {
  std::lock_guard guard(lock_);
  admitLocked(requests, at, facts);
  Admission out;
  out.revision = revision_;
  if (known != revision_) out.projection = view_;
  return out;
}

void ProjectRegistry::admitLocked(const std::vector<ProjectAdmissionRequest>& requests, Instant at,
                                  const std::optional<ProjectPathFacts>& facts) {
  loadOnce(false);

  std::vector<ProjectAdmissionRequest> pending;
  std::unordered_set<std::string> seen;
  for (const auto& request : requests) {
    // Known requests cost one lookup and no file access. If all are known, the function returns
    // below without raising revision_, and admitSince has nothing new to hand out.
    if (view().workspaces.contains(request.key)) continue;
    if (seen.insert(request.key).second) pending.push_back(request);
  }
  if (pending.empty()) return;
  // Even a walk that admits nothing may rewrite names or storage flags.
  ++revision_;

  ProjectPathFacts captured;
  if (facts) {
    captured = *facts;
  } else {
    std::vector<std::string> paths;
    for (const auto& r : pending) {
      if (r.workingPath) paths.push_back(*r.workingPath);
    }
    for (const auto& r : pending) {
      if (r.sourceRoot) paths.push_back(*r.sourceRoot);
    }
    // Runs with lock_ held, so a slow disk delays every other call on the registry. Facts passed
    // in by the caller replace the capture completely.
    captured = capture_(paths, environment_);
  }

  bool changed = false;
  // The order matters: a first measurement taken after a new workspace is in the view would count
  // that entry in the total and once more as extra bytes.
  fitsStorage(0);  // measures the stored document once, before the walk adds to it
  {
    // The ids in use are gone again before the names and the write, which
    // hold the most.
    std::unordered_set<std::string> usedIDs;
    for (const auto& [key, allocation] : view().allocations) usedIDs.insert(allocation.id.rawValue);

    // The walk appends batch parents, so the length is read anew each step.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // A copy, not a reference: emplace_back below may move the vector's storage while the
      // request is still in use.
      const ProjectAdmissionRequest request = pending[i];
      // Asked again because a batch parent is appended without a check for duplicates and may have
      // been admitted earlier in this walk.
      if (view().workspaces.contains(request.key)) continue;

      WorkspaceIdentity workspace = ProjectIdentity::resolve(
          request.workingPath, request.client, request.sourceRoot, environment_, captured);
      // What storage will hold is measured only while something is stored.
      const bool stored = (file_ || history_) && state_.permitsWriting();
      std::size_t entryBytes = 0;
      if (stored) {
        auto entry = encodeRegistryPiece(Json(request.key));
        auto workspaceBytes = encodeRegistryPiece(toJson(workspace));
        if (!entry || !workspaceBytes) {
          refuse(request.key, "project not admitted: its workspace cannot be stored");
          continue;
        }
        // The two single bytes are the colon after the key and the comma after the value.
        entryBytes = entry->size() + 1 + workspaceBytes->size() + 1;
      }
      const bool known = view().allocations.contains(workspace.key);
      // A project that already has an allocation only adds this request entry, so it is checked
      // here. A new one is checked further down, once the size of its allocation is known too.
      if (known && !fitsStorage(entryBytes)) {
        refuse(request.key, "project not admitted: the registry file would outgrow its size limit");
        continue;
      }
      own().workspaces[request.key] = workspace;

      // The batch's parent is a project in its own right, so it is queued as a request of its own.
      // It stays queued even if this entry is refused later in the step.
      if (workspace.batchParentAnchor && workspace.batchParentAnchor != workspace.canonicalAnchor) {
        pending.emplace_back(*workspace.batchParentAnchor, request.client, std::nullopt);
      }
      if (known) {
        if (encodedBytes_) *encodedBytes_ += entryBytes;
        changed = true;
        continue;
      }

      // The given maker is asked once. An empty or used id is replaced with random UUIDs, so a
      // maker that keeps repeating itself cannot hang the loop.
      std::string id = makeID_();
      while (id.empty() || usedIDs.contains(id)) id = base::randomUuidString();

      // At the largest value the increment below would wrap to 0 and hand out ordinals a second
      // time. The workspace entry made above is taken back, as on every later refusal, so that no
      // workspace is left without an allocation.
      if (document_.nextOrdinal == std::numeric_limits<std::uint64_t>::max()) {
        own().workspaces.erase(request.key);
        continue;
      }
      ProjectAllocation allocation;
      allocation.canonicalKey = workspace.key;
      allocation.id = ProjectID(id);
      allocation.ordinal = document_.nextOrdinal;
      allocation.alias = catalogue_.alias(allocation.ordinal);
      allocation.seed = makeSeed_();
      allocation.catalogueVersion = catalogue_.version();
      allocation.catalogueApproved = catalogue_.approved();
      allocation.createdAt = at;
      allocation.persisted = false;

      // A project that could not be stored would be shown now and forgotten at
      // the next start, or keep every later write from happening: admit only
      // what the file can still hold.
      if (stored) {
        ProjectAllocation asStored = allocation;
        // Measured in the form it will have in the file, where it counts as persisted; the copy in
        // memory keeps false for now.
        asStored.persisted = true;
        auto allocationBytes = encodeRegistryPiece(toJson(asStored));
        if (!allocationBytes) {
          own().workspaces.erase(request.key);
          refuse(request.key, "project not admitted: its allocation cannot be stored");
          continue;
        }
        entryBytes += allocationBytes->size() + 1;
      }
      if (!fitsStorage(entryBytes)) {
        own().workspaces.erase(request.key);
        refuse(request.key, "project not admitted: the registry file would outgrow its size limit");
        continue;
      }
      // Keeps the running size in step with the view, so the next project is checked against
      // everything admitted before it.
      if (encodedBytes_) *encodedBytes_ += entryBytes;

      usedIDs.insert(id);
      document_.nextOrdinal += 1;
      own().allocations.emplace(workspace.key, std::move(allocation));
      changed = true;
    }
  }

  refreshNames();
  // A walk that stored nothing (every new request refused) leaves a written
  // registry as it is, instead of rewriting the same file each frame.
  if (changed || state_.kind != Kind::writable) persist();
}

void ProjectRegistry::refreshNames() {
  // Names are told apart where the workspaces are held: one pointer for
  // each workspace key (its first request key's), and a new text only for
  // the names that change.
  std::vector<const WorkspaceIdentity*> workspaces;
  // These views and the pointers above borrow from the current projection and are only good while
  // it stays in place.
  std::unordered_set<std::string_view> keys;
  auto collect = [&] {
    workspaces.clear();
    keys.clear();
    keys.reserve(view().workspaces.size());
    workspaces.reserve(view().workspaces.size());
    for (const auto& [requestKey, workspace] : view().workspaces) {
      if (keys.insert(workspace.key).second) workspaces.push_back(&workspace);
    }
  };
  collect();
  // Holds only the names that differ from the workspace's own, as pairs of position and text in
  // ascending order. nameAt can therefore move one cursor forward instead of searching, and
  // callers must ask in ascending order too.
  const auto renamed = ProjectIdentity::renamed(workspaces);
  // Read by ascending position, from the first again after each `r = 0`.
  std::size_t r = 0;
  auto nameAt = [&](std::size_t i) -> const std::string& {
    while (r < renamed.size() && renamed[r].first < i) ++r;
    if (r < renamed.size() && renamed[r].first == i) return renamed[r].second;
    return workspaces[i]->displayName;
  };

  const auto& shown = view().displayNames;
  // Comparing first avoids own(), which would copy a shared projection just to write the same
  // names again.
  bool same = shown.size() == workspaces.size();
  for (std::size_t i = 0; same && i < workspaces.size(); ++i) {
    auto it = shown.find(workspaces[i]->key);
    same = it != shown.end() && it->second == nameAt(i);
  }
  if (same) return;

  // Changed in place: no second map of every name is built beside it.
  const ProjectRegistryProjection* before = view_.get();
  auto& names = own().displayNames;
  // A projection still shared is copied first: point into the copy, in
  // the same order.
  if (view_.get() != before) collect();
  // Drops names whose workspace is no longer held; the loop below then adds new keys and rewrites
  // changed texts only.
  std::erase_if(names, [&](const auto& entry) { return !keys.contains(entry.first); });
  r = 0;
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    const std::string& name = nameAt(i);
    auto [it, fresh] = names.try_emplace(workspaces[i]->key, name);
    if (!fresh && it->second != name) it->second = name;
  }
}

bool ProjectRegistry::migrateAliases(const ProjectAliasCatalogue& catalogue, bool placeholderOnly) {
  if (!catalogue.approved() || catalogue.names().empty() || !state_.permitsWriting() ||
      (!file_ && !history_)) {
    return false;
  }
  // Approved aliases never move. With placeholderOnly, unapproved ones move only if their
  // catalogue version is 0: an unapproved alias of version 2 stays then, but moves in a full
  // migration.
  auto moves = [&](const ProjectAllocation& allocation) {
    return !allocation.catalogueApproved && !(placeholderOnly && allocation.catalogueVersion != 0);
  };
  bool any = false;
  for (const auto& [key, allocation] : view().allocations) any = any || moves(allocation);
  // Nothing to move counts as success for placeholders; a full migration still reports whether the
  // registry can be written.
  if (!any) return placeholderOnly ? true : persist();
  // Only a migration that moves an alias keeps the allocations to go back to.
  auto saved = view().allocations;
  for (auto& [key, allocation] : own().allocations) {
    if (!moves(allocation)) continue;
    allocation.alias = catalogue.alias(allocation.ordinal);
    allocation.catalogueVersion = catalogue.version();
    allocation.catalogueApproved = true;
  }
  ++revision_;

  // New aliases can collide with approved ones that stayed, so the whole set is compared, not only
  // the moved ones.
  std::unordered_set<std::string_view> aliases;
  bool distinct = true;
  for (const auto& [key, allocation] : view().allocations) {
    if (!aliases.insert(allocation.alias).second) {
      distinct = false;
      break;
    }
  }
  // Duplicates are caught before persist() is called. Either failure brings back the saved
  // allocations, and the cached size is dropped so that the next check measures them afresh. The
  // raised revision stays, so callers fetch the projection again.
  if (distinct && persist()) return true;
  own().allocations = std::move(saved);
  encodedBytes_.reset();
  return false;
}

bool ProjectRegistry::reallocateUnapprovedAliases(const ProjectAliasCatalogue& using_) {
  std::lock_guard guard(lock_);
  loadOnce(false);
  return migrateAliases(using_, false);
}

ProjectCardIdentity ProjectRegistry::cardIdentity(const ProjectAllocation& allocation) const {
  ProjectCardIdentity card;
  card.id = allocation.id;
  card.alias = allocation.alias;
  card.allocationOrdinal = allocation.ordinal;
  card.characterSeed = allocation.seed;
  // If no name is held for the key, displayName keeps its default.
  if (auto it = view().displayNames.find(allocation.canonicalKey); it != view().displayNames.end())
    card.displayName = it->second;
  card.persisted = allocation.persisted;
  return card;
}

// Looks paths up without admitting them; a path with no workspace or allocation is left out of the
// result.
std::map<std::string, ProjectCardIdentity> ProjectRegistry::cardIdentities(
    const std::vector<std::string>& forWorkingPaths) {
  std::map<std::string, ProjectCardIdentity> out;
  if (forWorkingPaths.empty()) return out;
  std::lock_guard guard(lock_);
  loadOnce(true);
  for (const auto& path : forWorkingPaths) {
    // A path with no lexical form must be skipped here: its request would get the key for unknown
    // codex folders and could return some other project's card.
    if (!ProjectIdentity::lexicalPath(path)) continue;
    // The client has no influence, since a usable path alone makes the key.
    ProjectAdmissionRequest request(path, ClientKind::codex, std::nullopt);
    auto workspace = view().workspaces.find(request.key);
    if (workspace == view().workspaces.end()) continue;
    auto allocation = view().allocations.find(workspace->second.key);
    if (allocation == view().allocations.end()) continue;
    out.insert_or_assign(path, cardIdentity(allocation->second));
  }
  return out;
}

std::vector<ProjectCardIdentity> ProjectRegistry::cardIdentities() {
  std::lock_guard guard(lock_);
  loadOnce(false);
  std::vector<ProjectCardIdentity> out;
  out.reserve(view().allocations.size());
  for (const auto& [key, allocation] : view().allocations) out.push_back(cardIdentity(allocation));
  return out;
}

std::optional<Instant> ProjectRegistry::createdAt(const ProjectID& of) {
  std::lock_guard guard(lock_);
  loadOnce(true);
  // Allocations are keyed by workspace key, so finding one by id means going through them.
  for (const auto& [key, allocation] : view().allocations) {
    if (allocation.id == of) return allocation.createdAt;
  }
  return std::nullopt;
}

// Writes only after a failed write. A writable registry answers true without writing, and the
// remaining states answer false.
bool ProjectRegistry::retryPersistence() {
  std::lock_guard guard(lock_);
  if (state_.kind == Kind::writeFailed) return persist();
  return state_.kind == Kind::writable;
}

ProjectRegistry::StorageState ProjectRegistry::storageState() {
  std::lock_guard guard(lock_);
  return state_;
}

std::optional<std::string> ProjectRegistry::writeFailure() {
  std::lock_guard guard(lock_);
  // The text is given out only while the failure lasts, so an old message is not shown after a
  // later write has succeeded.
  if (state_.kind != Kind::writeFailed) return std::nullopt;
  return writeFailure_;
}

}  // namespace oskel::engine
