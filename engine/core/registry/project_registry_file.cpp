// Loading and writing the registry's storage, and the document's JSON form.

#include "engine/core/registry/project_registry_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>

#include "base/file_io.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

using State = ProjectRegistry::StorageState;
using Kind = ProjectRegistry::StorageState::Kind;

constexpr std::uint64_t kMaxNextAlias = 16777216;
constexpr int kMaxDocumentDepth = 32;

// The document may keep eight times the file's limit, at most 16 MiB: a
// registry as the engine writes it keeps about five times its text, so this
// reads every registry of up to 3 MiB (some 6,500 projects), and a file of
// empty arrays or one-digit numbers at the 16 MiB limit (which would keep
// fifteen times its text) is refused as it grows, the engine holding its
// text and at most 24 MiB more (an array's old room beside its new).
constexpr std::size_t kMaxDocumentKept = 16 * 1024 * 1024;

base::Expected<Json> parseDocument(std::string_view bytes, std::uint64_t limit) {
  const auto bytesLimit = static_cast<std::size_t>(limit);
  return base::parseJson(
      bytes, {bytesLimit, kMaxDocumentDepth, std::min(kMaxDocumentKept, 8 * bytesLimit)});
}

std::optional<std::int64_t> versionOf(const Json& root) {
  if (!root.is_object()) return std::nullopt;
  auto it = root.find("version");
  if (it == root.end()) return std::nullopt;
  try {
    std::int64_t version = 0;
    base::fromJson(*it, version);
    return version;
  } catch (const base::JsonDecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

Json toJson(const ProjectAllocation& v) {
  return JsonObjectWriter()
      .field("alias", v.alias)
      .field("canonicalKey", v.canonicalKey)
      .field("catalogueApproved", v.catalogueApproved)
      .field("catalogueVersion", v.catalogueVersion)
      .field("createdAt", v.createdAt)
      .field("id", v.id)
      .field("ordinal", v.ordinal)
      .field("persisted", v.persisted)
      .field("seed", v.seed)
      .take();
}

void fromJson(const Json& j, ProjectAllocation& out) {
  JsonObjectReader r(j, "a project allocation");
  r.required("alias", out.alias);
  r.required("canonicalKey", out.canonicalKey);
  r.required("catalogueApproved", out.catalogueApproved);
  r.required("catalogueVersion", out.catalogueVersion);
  r.required("createdAt", out.createdAt);
  r.required("id", out.id);
  r.required("ordinal", out.ordinal);
  r.required("persisted", out.persisted);
  // Seeds use all 64 bits: only an exact JSON integer reads back unchanged.
  r.requiredWith("seed", [&](const Json& seed) {
    if (!seed.is_number_unsigned() && !(seed.is_number_integer() && seed.get<std::int64_t>() >= 0))
      base::throwWrongType("an unsigned integer", seed);
    out.seed = seed.get<std::uint64_t>();
    return 0;
  });
}

Json toJson(const ProjectRegistry::Document& v) {
  return JsonObjectWriter()
      .field("allocations", v.allocations)
      .field("nextAliases", v.nextAliases)
      .field("nextOrdinal", v.nextOrdinal)
      .field("version", v.version)
      .field("workspaces", v.workspaces)
      .take();
}

void fromJson(const Json& j, ProjectRegistry::Document& out) {
  JsonObjectReader r(j, "a project registry document");
  r.required("allocations", out.allocations);
  r.required("nextAliases", out.nextAliases);
  r.required("nextOrdinal", out.nextOrdinal);
  r.required("version", out.version);
  r.required("workspaces", out.workspaces);
}

base::Expected<std::string> encodeRegistryPiece(const Json& piece) {
  return base::writeJson(piece, base::JsonWriteOptions::compactSorted());
}

base::Expected<std::string> encodeRegistryDocument(const ProjectRegistry::Document& document) {
  return encodeRegistryPiece(toJson(document));
}

std::optional<std::int64_t> readRegistryVersion(std::string_view bytes) {
  auto root = parseDocument(bytes, ProjectRegistry::kMaxDocumentBytes);
  if (!root) return std::nullopt;
  return versionOf(*root);
}

std::optional<std::string> registryDocumentProblem(const ProjectRegistry::Document& document) {
  if (document.nextOrdinal == std::numeric_limits<std::uint64_t>::max())
    return "no ordinal is left";
  std::set<std::string_view> keys, ids, aliases;
  std::set<std::uint64_t> ordinals;
  for (const auto& a : document.allocations) {
    if (a.id.rawValue.empty()) return "an allocation has an empty id";
    if (a.alias.empty()) return "an allocation has an empty alias";
    if (a.ordinal >= document.nextOrdinal) return "an ordinal is not below nextOrdinal";
    if (!keys.insert(a.canonicalKey).second) return "canonicalKey repeated: " + a.canonicalKey;
    if (!ids.insert(a.id.rawValue).second) return "id repeated: " + a.id.rawValue;
    if (!aliases.insert(a.alias).second) return "alias repeated: " + a.alias;
    if (!ordinals.insert(a.ordinal).second) return "ordinal repeated: " + std::to_string(a.ordinal);
  }
  for (const auto& [name, value] : document.nextAliases) {
    if (value > kMaxNextAlias) return "nextAliases value too large: " + name;
  }
  for (const auto& [requestKey, workspace] : document.workspaces) {
    if (!keys.contains(workspace.key)) return "workspace without allocation: " + requestKey;
  }
  return std::nullopt;
}

ProjectRegistryFileAccess ProjectRegistryFileAccess::platform() {
  ProjectRegistryFileAccess access;
  access.exists = [](const std::string& path) {
    WinStat st;
    if (WinPosix::stat(path, true, st) == 0) return Presence::present;
    // Only "no such file" means absent; any other failure cannot tell.
    return errno == WinPosix::kENoEnt ? Presence::absent : Presence::unknown;
  };
  access.size = [](const std::string& path) -> base::Expected<std::optional<std::uint64_t>> {
    WinStat st;
    if (WinPosix::stat(path, true, st) != 0)
      return base::Error{"cannot read the status of " + path};
    if (st.st_size < 0) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
  };
  access.read = [](const std::string& path, std::size_t maxBytes) -> base::Expected<std::string> {
    auto r = base::readFileLimited(path, maxBytes);
    if (!r.ok()) return base::Error{r.error().message};
    return std::move(*r);
  };
  return access;
}

ProjectRegistry::Document ProjectRegistry::storedDocument() const {
  Document stored;
  stored.version = document_.version;
  stored.nextOrdinal = document_.nextOrdinal;
  stored.nextAliases = document_.nextAliases;
  stored.workspaces = document_.workspaces;
  stored.allocations.reserve(byKey_.size());
  for (const auto& [key, allocation] : byKey_) {
    stored.allocations.push_back(allocation);
    stored.allocations.back().persisted = true;
  }
  std::sort(
      stored.allocations.begin(), stored.allocations.end(),
      [](const ProjectAllocation& a, const ProjectAllocation& b) { return a.ordinal < b.ordinal; });
  return stored;
}

void ProjectRegistry::adoptStored(Document stored) {
  ++revision_;
  byKey_.clear();
  for (const auto& allocation : stored.allocations)
    byKey_.emplace(allocation.canonicalKey, allocation);
  document_ = std::move(stored);
  state_ = State::of(Kind::writable);
}

void ProjectRegistry::loadOnce(bool readOnly) {
  if (loaded_ && (!loadedReadOnly_ || readOnly)) return;
  loaded_ = true;
  loadedReadOnly_ = readOnly;

  auto runMigration = [&] {
    if (!readOnly && catalogue_.version() == 1) migrateAliases(catalogue_, true);
  };
  auto failLoad = [&] {
    state_ = State::of(Kind::readOnlyCorrupt);
    runMigration();  // refuses in a read-only state; kept for the order of steps
  };

  bool historyFailed = false;
  std::optional<std::string> bytes;
  if (history_) {
    auto data = history_->registryData(readOnly);
    if (!data) {
      state_ = State::of(Kind::readOnlyCorrupt);
      historyFailed = true;
    } else if (data->has_value()) {
      bytes = std::move(**data);
    }
  }
  if (!bytes) {
    if (!file_) return runMigration();
    switch (files_.exists(*file_)) {
      case ProjectRegistryFileAccess::Presence::absent:
        return runMigration();
      case ProjectRegistryFileAccess::Presence::unknown:
        // Cannot tell whether there is a file: treat it as unreadable, so that
        // a file we could not see is never replaced by a smaller one.
        return failLoad();
      case ProjectRegistryFileAccess::Presence::present:
        break;
    }
    auto size = files_.size(*file_);
    if (!size) return failLoad();
    if (size->has_value() && **size > documentLimit_) {
      state_ = State::of(Kind::readOnlyCorrupt);
      return;
    }
    auto read = files_.read(*file_, documentLimit_);
    if (!read) return failLoad();
    bytes = std::move(*read);
  }
  // Kept once, not beside a copy: the file may be at its limit.
  diskBytes_ = std::move(*bytes);

  auto root = parseDocument(*diskBytes_, documentLimit_);
  if (!root) {
    if (notice_) notice_("the project registry cannot be read: " + root.error().message);
    return failLoad();
  }
  auto version = versionOf(*root);
  if (!version) return failLoad();
  if (*version > 1) {
    state_ = State::readOnlyNewer(*version);
    return;
  }
  if (*version < 1) {
    state_ = State::of(Kind::readOnlyCorrupt);
    return;
  }
  auto decoded = base::decodeJsonValue<Document>(*root);
  if (!decoded) return failLoad();
  if (registryDocumentProblem(*decoded)) {
    state_ = State::of(Kind::readOnlyCorrupt);
    return;
  }

  ++revision_;
  document_ = std::move(*decoded);
  byKey_.clear();
  for (auto allocation : document_.allocations) {
    allocation.persisted = !historyFailed;
    byKey_.emplace(allocation.canonicalKey, std::move(allocation));
  }
  encodedBytes_.reset();
  refreshNames();
  if (history_ && !historyFailed && !readOnly) {
    if (!history_->saveRegistry(toJson(storedDocument())))
      state_ = State::of(Kind::readOnlyCorrupt);
  }
  runMigration();
}

bool ProjectRegistry::persist() {
  if (!state_.permitsWriting() || (!file_ && !history_)) return false;
  Document stored = storedDocument();
  const auto failed = [&](std::string why) {
    state_ = State::of(Kind::writeFailed);
    writeFailure_ = std::move(why);
    return false;
  };

  if (history_) {
    if (!history_->saveRegistry(toJson(stored)))
      return failed("the history store did not save the registry");
    adoptStored(std::move(stored));
    return true;
  }

  switch (files_.exists(*file_)) {
    case ProjectRegistryFileAccess::Presence::unknown:
      return failed("cannot tell whether " + *file_ + " exists");
    case ProjectRegistryFileAccess::Presence::absent:
      if (diskBytes_) {
        // The file we read or wrote is gone: someone else owns it now.
        state_ = State::of(Kind::readOnlyChanged);
        return false;
      }
      break;
    case ProjectRegistryFileAccess::Presence::present: {
      auto size = files_.size(*file_);
      if (!size) return failed("cannot read the size of " + *file_);
      if (size->has_value() && **size > documentLimit_) {
        state_ = State::of(Kind::readOnlyCorrupt);
        return false;
      }
      auto current = files_.read(*file_, documentLimit_);
      if (!current) return failed("cannot read " + *file_);
      if (!diskBytes_ || *diskBytes_ != *current) {
        auto version = readRegistryVersion(*current);
        if (!version) {
          state_ = State::of(Kind::readOnlyCorrupt);
        } else if (*version >= 2) {
          state_ = State::readOnlyNewer(*version);
        } else {
          state_ = State::of(Kind::readOnlyChanged);
        }
        return false;
      }
      break;
    }
  }

  auto bytes = encodeRegistryDocument(stored);
  if (!bytes) return failed("the registry could not be encoded");
  if (bytes->size() > documentLimit_)
    return failed("the registry would exceed " + std::to_string(documentLimit_) + " bytes");
  encodedBytes_ = bytes->size();
  if (base::Status written = writer_(*bytes, *file_); !written)
    return failed(written.error().message);
  writeFailure_.reset();
  diskBytes_ = std::move(*bytes);
  adoptStored(std::move(stored));
  return true;
}

}  // namespace oskel::engine
