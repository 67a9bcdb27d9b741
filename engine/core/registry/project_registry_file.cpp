// Loading and writing the registry's storage, and the document's JSON form.

#include "engine/core/registry/project_registry_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <variant>

#include "base/file_io.h"
#include "base/json_stream.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

using State = ProjectRegistry::StorageState;
using Kind = ProjectRegistry::StorageState::Kind;

constexpr std::uint64_t kMaxNextAlias = 16777216;
constexpr int kMaxDocumentDepth = 32;

// What a loaded registry may keep, for each byte its file may hold. A
// registry as the engine writes it keeps about twice its text in records;
// a file of tiny entries (a carried map of one-letter names, say) keeps
// ten times its text and is refused as it grows past this.
constexpr std::uint64_t kKeptPerByte = 3;

// Ends a read whose records grew past their bound, wherever it is met.
class KeptTooMuch : public base::JsonDecodeError {
 public:
  using base::JsonDecodeError::JsonDecodeError;
};

bool isContainer(Json::value_t kind) {
  return kind == Json::value_t::object || kind == Json::value_t::array;
}

const std::string& keyAt(const base::JsonPath& path, std::size_t i) {
  return std::get<std::string>(path[i]);
}

// Reads a registry text straight into its document: only the members the
// document has are kept, each allocation and workspace decoded as it ends,
// and everything else passed over unkept. Values of a kind their place
// cannot hold are kept as an empty value of their own kind, so that they
// fail to decode with the same words as anywhere else; as in any JSON
// object, a repeated key keeps its last value.
class RegistryReader final : public base::JsonStreamReader {
 public:
  RegistryReader(bool headerOnly, std::uint64_t limit, std::size_t textBytes)
      : headerOnly_(headerOnly), maxKept_(kKeptPerByte * limit), textBytes_(textBytes) {}

  Take begin(const base::JsonPath& path, Json::value_t kind) override {
    switch (path.size()) {
      case 0:
        if (kind == Json::value_t::object) return Take::members;
        rootIsObject_ = false;
        return Take::skip;
      case 1:
        return beginTop(keyAt(path, 0), kind);
      case 2:
        return beginEntry(keyAt(path, 0), kind);
      case 3:
        return beginField(keyAt(path, 0), keyAt(path, 2), kind);
      case 4:
        return keyAt(path, 3) == "rawValue" ? scalarOrStandIn(partialID_["rawValue"], kind)
                                            : Take::skip;
      default:
        return Take::skip;
    }
  }

  void value(const base::JsonPath& path, Json&& value) override {
    switch (path.size()) {
      case 1: {
        const std::string& key = keyAt(path, 0);
        if (key == "version") version_ = std::move(value);
        if (key == "nextOrdinal") nextOrdinal_ = std::move(value);
        if (Part* part = partOf(key)) part->standIn = std::move(value);
        break;
      }
      case 2:
        if (keyAt(path, 0) == "nextAliases") {
          decodeInto(nextAliases_, [&] {
            std::uint64_t n = 0;
            base::fromJson(value, n);
            carryAlias(keyAt(path, 1), n);
          });
        } else if (Part* part = partOf(keyAt(path, 0))) {
          part->error = wrongEntry(keyAt(path, 0), value);
        }
        break;
      case 3:
        keep(value.is_string() ? value.get_ref<const std::string&>().size() : 0);
        partial_[keyAt(path, 2)] = std::move(value);
        break;
      case 4:
        keep(value.is_string() ? value.get_ref<const std::string&>().size() : 0);
        partialID_["rawValue"] = std::move(value);
        break;
      default:
        break;
    }
  }

  void end(const base::JsonPath& path) override {
    if (path.size() == 3) {
      partial_["id"] = std::move(partialID_);
      return;
    }
    if (path.size() != 2) return;
    if (keyAt(path, 0) == "allocations") {
      decodeInto(allocations_, [&] {
        ProjectAllocation allocation;
        fromJson(partial_, allocation);
        keep(kAllocationBytes);
        allocationList_.push_back(std::move(allocation));
      });
    } else if (keyAt(path, 0) == "workspaces") {
      decodeInto(workspaces_, [&] {
        WorkspaceIdentity workspace;
        fromJson(partial_, workspace);
        keep(kWorkspaceBytes + keyAt(path, 1).size());
        workspaceMap_[keyAt(path, 1)] = std::move(workspace);
      });
    }
    partial_ = Json();
  }

  RegistryReading finish() && {
    RegistryReading out;
    if (!rootIsObject_) {
      out.document = base::Error{"expected a project registry document, found no object"};
      return out;
    }
    if (version_) {
      try {
        std::int64_t version = 0;
        base::fromJson(*version_, version);
        out.version = version;
      } catch (const base::JsonDecodeError&) {
      }
    }
    if (headerOnly_) return out;
    try {
      ProjectRegistry::Document document;
      take(allocations_, "allocations", "an array");
      document.allocations = std::move(allocationList_);
      take(nextAliases_, "nextAliases", "an object");
      document.nextAliases = unorderedAliases_ ? aliasesInWriterOrder() : std::move(aliases_);
      required(nextOrdinal_, "nextOrdinal", document.nextOrdinal);
      required(version_, "version", document.version);
      take(workspaces_, "workspaces", "an object");
      document.workspaces = std::move(workspaceMap_);
      out.document = std::move(document);
    } catch (const base::JsonDecodeError& e) {
      out.document = base::Error{e.what()};
    }
    return out;
  }

 private:
  // One of the three containers of the document, as its last occurrence
  // gave it: a value of the wrong kind, or the first entry that failed.
  struct Part {
    bool present = false;
    std::optional<Json> standIn;
    std::optional<std::string> error;
  };

  // What each kept record costs beyond its texts, counted with the copies
  // a loaded registry holds of it (its list and its map by key).
  static constexpr std::size_t kAllocationBytes = 2 * sizeof(ProjectAllocation) + 64;
  static constexpr std::size_t kWorkspaceBytes = sizeof(WorkspaceIdentity) + 96;
  // The fewest bytes a carried member takes in a text (`"":0,`).
  static constexpr std::size_t kSmallestMember = 5;

  Part* partOf(const std::string& key) {
    if (key == "allocations") return &allocations_;
    if (key == "nextAliases") return &nextAliases_;
    if (key == "workspaces") return &workspaces_;
    return nullptr;
  }

  static Take scalarOrStandIn(Json& slot, Json::value_t kind) {
    if (!isContainer(kind)) return Take::whole;
    slot = Json(kind);
    return Take::skip;
  }

  Take beginTop(const std::string& key, Json::value_t kind) {
    if (key == "version") return scalarOrStandIn(version_.emplace(), kind);
    if (headerOnly_) return Take::skip;
    if (key == "nextOrdinal") return scalarOrStandIn(nextOrdinal_.emplace(), kind);
    Part* part = partOf(key);
    if (!part) return Take::skip;
    // A repeated member replaces what the earlier one gave.
    *part = Part{true, std::nullopt, std::nullopt};
    if (part == &allocations_) allocationList_.clear();
    if (part == &nextAliases_) {
      aliases_.clear();
      std::string().swap(unordered_);
      std::vector<std::uint32_t>().swap(starts_);
      unorderedAliases_ = false;
    }
    if (part == &workspaces_) workspaceMap_.clear();
    const auto wanted = part == &allocations_ ? Json::value_t::array : Json::value_t::object;
    if (kind == wanted) return Take::members;
    return scalarOrStandIn(part->standIn.emplace(), kind);
  }

  Take beginEntry(const std::string& key, Json::value_t kind) {
    Part* part = partOf(key);
    if (!part || part->error) return Take::skip;
    if (part == &nextAliases_) {
      if (!isContainer(kind)) return Take::whole;
      part->error = wrongEntry(key, Json(kind));
      return Take::skip;
    }
    if (kind == Json::value_t::object) {
      partial_ = Json::object();
      return Take::members;
    }
    if (!isContainer(kind)) return Take::whole;
    part->error = wrongEntry(key, Json(kind));
    return Take::skip;
  }

  Take beginField(const std::string& key, const std::string& field, Json::value_t kind) {
    static const std::set<std::string, std::less<>> allocationFields = {
        "alias",     "canonicalKey", "catalogueApproved", "catalogueVersion",
        "createdAt", "ordinal",      "persisted",         "seed"};
    static const std::set<std::string, std::less<>> workspaceFields = {
        "key",   "displayName",    "canonicalAnchor",  "workingFolder",
        "basis", "batchContainer", "batchParentAnchor"};
    if (key == "allocations") {
      if (field == "id" && kind == Json::value_t::object) {
        partialID_ = Json::object();
        return Take::members;
      }
      if (field == "id" || allocationFields.contains(field))
        return scalarOrStandIn(partial_[field], kind);
    } else if (key == "workspaces" && workspaceFields.contains(field)) {
      return scalarOrStandIn(partial_[field], kind);
    }
    return Take::skip;
  }

  // Why an entry of `key` that is `value` cannot be read, in the words its
  // decoder uses.
  std::string wrongEntry(const std::string& key, const Json& value) {
    std::string why;
    try {
      if (key == "allocations") {
        ProjectAllocation allocation;
        fromJson(value, allocation);
      } else if (key == "workspaces") {
        WorkspaceIdentity workspace;
        fromJson(value, workspace);
      } else {
        std::uint64_t n = 0;
        base::fromJson(value, n);
      }
    } catch (const std::exception& e) {
      why = e.what();
    }
    return key + ": " + why;
  }

  template <class Decode>
  void decodeInto(Part& part, Decode decode) {
    if (part.error) return;
    try {
      decode();
    } catch (const KeptTooMuch&) {
      throw;
    } catch (const base::JsonDecodeError& e) {
      part.error = e.what();
    }
  }

  // A member of the carried map. In the writer's order, as every registry
  // the engine writes gives it, it is kept as its text and costs what that
  // text does, however many members there are. Out of that order (or a name
  // given twice, whose last count is the one kept) the members go on as
  // their text in the order read, each with where it begins, and are sorted
  // into the writer's order at the end: a member costs its text and four
  // bytes, never a record of its own, so that any map the size limit allows
  // is read.
  void carryAlias(const std::string& name, std::uint64_t n) {
    // Room for as much as the text holds, taken up only as it is written:
    // a map that grows into it is never copied, nor held twice as it grows.
    if (aliases_.count == 0 && !unorderedAliases_) aliases_.members.reserve(textBytes_);
    if (!unorderedAliases_) {
      const std::size_t before = aliases_.members.size();
      if (aliases_.appendInOrder(name, n)) return keep(aliases_.members.size() - before);
      unorderedAliases_ = true;
      unordered_ = std::move(aliases_.members);
      aliases_.clear();
      starts_ = memberStarts(unordered_);
      keep(starts_.size() * sizeof(std::uint32_t));
    }
    const std::size_t before = unordered_.size();
    if (!unordered_.empty()) unordered_ += ',';
    keep(sizeof(std::uint32_t));
    starts_.push_back(static_cast<std::uint32_t>(unordered_.size()));
    base::appendJsonString(unordered_, name, base::JsonWriteOptions::compactSorted());
    unordered_ += ':';
    unordered_ += std::to_string(n);
    keep(unordered_.size() - before);
  }

  // Where each member of `text` (members as the writer spells them) begins.
  std::vector<std::uint32_t> memberStarts(const std::string& text) const {
    std::vector<std::uint32_t> starts;
    starts.reserve(textBytes_ / kSmallestMember);  // likewise
    for (std::size_t at = 0; at < text.size();) {
      starts.push_back(static_cast<std::uint32_t>(at));
      at = text.find(',', nameEnd(text, at));
      at = at == std::string::npos ? text.size() : at + 1;
    }
    return starts;
  }

  // Where the name of the member at `at` (its opening quote) ends: the
  // closing quote.
  static std::size_t nameEnd(const std::string& text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return i;
  }

  // The name of the member at `at`: a view of the text, or decoded into
  // `scratch` when it holds an escape.
  std::string_view nameAt(std::uint32_t at, std::string& scratch) const {
    const std::size_t end = nameEnd(unordered_, at);
    const std::string_view quoted(unordered_.data() + at, end + 1 - at);
    if (quoted.find('\\') == std::string_view::npos) return quoted.substr(1, quoted.size() - 2);
    auto parsed = base::parseJson(quoted, base::JsonLimits{quoted.size(), 4, 0});
    scratch = parsed && parsed->is_string() ? parsed->get<std::string>() : std::string(quoted);
    return scratch;
  }

  std::uint64_t countAt(std::uint32_t at) const {
    const std::size_t colon = nameEnd(unordered_, at) + 1;
    std::uint64_t n = 0;
    const char* first = unordered_.data() + colon + 1;
    (void)std::from_chars(first, unordered_.data() + unordered_.size(), n);
    return n;
  }

  // The members read out of order, sorted into the writer's order where
  // they lie (by the code points of their NFC forms, names of one form by
  // their bytes, and one name given twice by when it was read), each name
  // once with its last count, written out as the writer would.
  ProjectRegistry::CarriedMap aliasesInWriterOrder() {
    std::string left, right;
    std::sort(starts_.begin(), starts_.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::string_view x = nameAt(a, left), y = nameAt(b, right);
      if (const int order = base::compareNfcCodePoints(x, y); order != 0) return order < 0;
      if (const int bytes = x.compare(y); bytes != 0) return bytes < 0;
      return a < b;
    });
    ProjectRegistry::CarriedMap carried;
    carried.members.reserve(unordered_.size());  // never longer: the same members, or fewer
    for (std::size_t i = 0; i < starts_.size(); ++i) {
      const std::string_view name = nameAt(starts_[i], left);
      if (i + 1 < starts_.size() && nameAt(starts_[i + 1], right) == name) continue;
      const std::size_t before = carried.members.size();
      (void)carried.appendInOrder(name, countAt(starts_[i]));
      keep(carried.members.size() - before);
    }
    std::string().swap(unordered_);
    std::vector<std::uint32_t>().swap(starts_);
    return carried;
  }

  void keep(std::size_t bytes) {
    kept_ += bytes;
    if (kept_ > maxKept_) {
      throw KeptTooMuch("its records would keep more than " + std::to_string(maxKept_) + " bytes");
    }
  }

  static void take(const Part& part, const char* key, const char* kind) {
    if (!part.present) base::throwDecode("missing required key \"" + std::string(key) + "\"");
    if (part.standIn)
      base::throwDecode(std::string(key) + ": " + "expected " + kind + ", found " +
                        part.standIn->type_name());
    if (part.error) base::throwDecode(*part.error);
  }

  template <class T>
  static void required(const std::optional<Json>& value, const char* key, T& out) {
    if (!value) base::throwDecode("missing required key \"" + std::string(key) + "\"");
    try {
      base::fromJson(*value, out);
    } catch (const base::JsonDecodeError& e) {
      base::throwDecode(std::string(key) + ": " + e.what());
    }
  }

  const bool headerOnly_;
  const std::uint64_t maxKept_;
  const std::size_t textBytes_;  // the length of the text read
  std::uint64_t kept_ = 0;
  bool rootIsObject_ = true;
  std::optional<Json> version_, nextOrdinal_;
  Part allocations_, nextAliases_, workspaces_;
  std::vector<ProjectAllocation> allocationList_;
  ProjectRegistry::CarriedMap aliases_;
  bool unorderedAliases_ = false;
  std::string unordered_;              // the members read out of order, as written
  std::vector<std::uint32_t> starts_;  // where each of them begins in it
  std::map<std::string, WorkspaceIdentity> workspaceMap_;
  Json partial_, partialID_;
};

RegistryReading readRegistryText(std::string_view bytes, std::uint64_t limit, bool headerOnly) {
  RegistryReader reader(headerOnly, limit, bytes.size());
  auto limits = base::JsonStreamLimits{static_cast<std::size_t>(limit), kMaxDocumentDepth, 0};
  if (auto walked = base::readJsonStream(bytes, limits, reader); !walked) {
    RegistryReading failed;
    failed.unreadable = walked.error().message;
    failed.document = base::Error{walked.error().message};
    return failed;
  }
  return std::move(reader).finish();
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

namespace {

// Whether `a` comes before `b` in the order the writer gives names: by the
// code points of their NFC forms, and names of one form by their bytes.
bool writtenBefore(std::string_view a, std::string_view b) {
  const int order = base::compareNfcCodePoints(a, b);
  return order < 0 || (order == 0 && a < b);
}

}  // namespace

ProjectRegistry::CarriedMap ProjectRegistry::CarriedMap::of(
    const std::map<std::string, std::uint64_t>& map) {
  std::vector<std::map<std::string, std::uint64_t>::const_iterator> order;
  order.reserve(map.size());
  for (auto it = map.begin(); it != map.end(); ++it) order.push_back(it);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return base::compareNfcCodePoints(a->first, b->first) < 0;
  });
  CarriedMap carried;
  for (const auto& it : order) (void)carried.appendInOrder(it->first, it->second);
  return carried;
}

bool ProjectRegistry::CarriedMap::appendInOrder(std::string_view name, std::uint64_t n) {
  if (count > 0 && !writtenBefore(last_, name)) return false;
  if (count > 0) members += ',';
  base::appendJsonString(members, name, base::JsonWriteOptions::compactSorted());
  members += ':';
  members += std::to_string(n);
  last_.assign(name);
  ++count;
  largest = std::max(largest, n);
  return true;
}

std::map<std::string, std::uint64_t> ProjectRegistry::CarriedMap::map() const {
  std::map<std::string, std::uint64_t> out;
  fromJson(toJson(*this), out);
  return out;
}

Json toJson(const ProjectRegistry::CarriedMap& v) {
  auto parsed = base::parseJson("{" + v.members + "}",
                                base::JsonLimits{v.members.size() + 2, 4, 64 * v.members.size()});
  if (!parsed) throw base::JsonEncodeError("a carried map that is not JSON");
  return std::move(*parsed);
}

void fromJson(const Json& j, ProjectRegistry::CarriedMap& out) {
  std::map<std::string, std::uint64_t> map;
  base::fromJson(j, map);
  out = ProjectRegistry::CarriedMap::of(map);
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

namespace {

// Where the document's text goes: into a string, or only counted, so that
// the string is made once at its size (one doubling as it grows would hold
// half as much again beside it).
struct RegistryText {
  std::string* text = nullptr;
  std::size_t size = 0;
  void add(std::string_view piece) {
    size += piece.size();
    if (text) text->append(piece);
  }
};

// `"key":value` for each member of `map`, in the writer's order of keys,
// each written alone: the document is never built whole beside its text.
template <class Map>
bool writeMembers(RegistryText& out, const Map& map) {
  std::vector<typename Map::const_iterator> order;
  order.reserve(map.size());
  for (auto it = map.begin(); it != map.end(); ++it) order.push_back(it);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return base::compareNfcCodePoints(a->first, b->first) < 0;
  });
  bool first = true;
  for (const auto& it : order) {
    Json member = Json::object();
    member[it->first] = toJson(it->second);
    auto piece = encodeRegistryPiece(member);
    if (!piece) return false;
    if (!first) out.add(",");
    first = false;
    out.add(std::string_view(*piece).substr(1, piece->size() - 2));  // without the braces
  }
  return true;
}

bool writeRegistry(RegistryText& out, const ProjectRegistry::Document& document,
                   const std::map<std::string, WorkspaceIdentity>& workspaces,
                   const std::vector<const ProjectAllocation*>& allocations, bool persisted) {
  out.add(R"({"allocations":[)");
  bool first = true;
  for (const ProjectAllocation* allocation : allocations) {
    ProjectAllocation stored = *allocation;
    if (persisted) stored.persisted = true;
    auto piece = encodeRegistryPiece(toJson(stored));
    if (!piece) return false;
    if (!first) out.add(",");
    first = false;
    out.add(*piece);
  }
  out.add(R"(],"nextAliases":{)");
  out.add(document.nextAliases.members);
  auto nextOrdinal = encodeRegistryPiece(Json(document.nextOrdinal));
  auto version = encodeRegistryPiece(Json(document.version));
  if (!nextOrdinal || !version) return false;
  out.add(R"(},"nextOrdinal":)");
  out.add(*nextOrdinal);
  out.add(R"(,"version":)");
  out.add(*version);
  out.add(R"(,"workspaces":{)");
  if (!writeMembers(out, workspaces)) return false;
  out.add("}}");
  return true;
}

}  // namespace

base::Expected<std::size_t> encodedRegistrySize(
    const ProjectRegistry::Document& document,
    const std::map<std::string, WorkspaceIdentity>& workspaces,
    const std::vector<const ProjectAllocation*>& allocations, bool persisted) {
  RegistryText counted;
  if (!writeRegistry(counted, document, workspaces, allocations, persisted))
    return base::Error{"the registry could not be encoded"};
  return counted.size;
}

base::Expected<std::string> encodeRegistryDocument(
    const ProjectRegistry::Document& document,
    const std::map<std::string, WorkspaceIdentity>& workspaces,
    const std::vector<const ProjectAllocation*>& allocations, bool persisted) {
  auto size = encodedRegistrySize(document, workspaces, allocations, persisted);
  if (!size) return size.error();
  std::string text;
  text.reserve(*size);
  RegistryText out{&text};
  if (!writeRegistry(out, document, workspaces, allocations, persisted))
    return base::Error{"the registry could not be encoded"};
  return text;
}

base::Expected<std::string> encodeRegistryDocument(const ProjectRegistry::Document& document) {
  std::vector<const ProjectAllocation*> allocations;
  allocations.reserve(document.allocations.size());
  for (const auto& allocation : document.allocations) allocations.push_back(&allocation);
  return encodeRegistryDocument(document, document.workspaces, allocations, false);
}

std::optional<std::int64_t> readRegistryVersion(std::string_view bytes) {
  return readRegistryText(bytes, ProjectRegistry::kMaxDocumentBytes, true).version;
}

RegistryReading readRegistry(std::string_view bytes, std::uint64_t limit) {
  return readRegistryText(bytes, limit, false);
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
  if (document.nextAliases.largest > kMaxNextAlias) return "a nextAliases value is too large";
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

std::vector<const ProjectAllocation*> ProjectRegistry::allocationsInOrder() const {
  std::vector<const ProjectAllocation*> order;
  order.reserve(view().allocations.size());
  for (const auto& [key, allocation] : view().allocations) order.push_back(&allocation);
  std::sort(order.begin(), order.end(), [](const ProjectAllocation* a, const ProjectAllocation* b) {
    return a->ordinal < b->ordinal;
  });
  return order;
}

ProjectRegistry::Document ProjectRegistry::storedDocument() const {
  Document stored;
  stored.version = document_.version;
  stored.nextOrdinal = document_.nextOrdinal;
  stored.nextAliases = document_.nextAliases;
  stored.workspaces = view().workspaces;
  stored.allocations.reserve(view().allocations.size());
  for (const ProjectAllocation* allocation : allocationsInOrder()) {
    stored.allocations.push_back(*allocation);
    stored.allocations.back().persisted = true;
  }
  return stored;
}

void ProjectRegistry::adoptStored() {
  ++revision_;
  const auto& allocations = view().allocations;
  if (std::any_of(allocations.begin(), allocations.end(),
                  [](const auto& entry) { return !entry.second.persisted; })) {
    for (auto& [key, allocation] : own().allocations) allocation.persisted = true;
  }
  state_ = State::of(Kind::writable);
}

void ProjectRegistry::loadOnce(bool readOnly) {
  if (loaded_ && (!loadedReadOnly_ || readOnly)) return;
  loaded_ = true;
  loadedReadOnly_ = readOnly;

  auto runMigration = [&] {
    if (!readOnly && catalogue_.version() == 1) migrateAliases(catalogue_, true);
  };
  // A registry the engine does not use is said (to whoever listens: the
  // engine's self-report), so that a refusal is never silent.
  auto tell = [&](const std::string& why) {
    if (notice_) notice_("the project registry " + why);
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
        tell("cannot be examined");
        return failLoad();
      case ProjectRegistryFileAccess::Presence::present:
        break;
    }
    auto size = files_.size(*file_);
    if (!size) {
      tell("cannot be examined: " + size.error().message);
      return failLoad();
    }
    if (size->has_value() && **size > documentLimit_) {
      tell("is larger than " + std::to_string(documentLimit_) + " bytes");
      state_ = State::of(Kind::readOnlyCorrupt);
      return;
    }
    auto read = files_.read(*file_, documentLimit_);
    if (!read) {
      tell("cannot be read: " + read.error().message);
      return failLoad();
    }
    bytes = std::move(*read);
  }
  // Kept once, not beside a copy: the file may be at its limit.
  diskBytes_ = std::move(*bytes);

  RegistryReading reading = readRegistry(*diskBytes_, documentLimit_);
  if (reading.unreadable) {
    tell("cannot be read: " + *reading.unreadable);
    return failLoad();
  }
  auto version = reading.version;
  if (!version) {
    tell("has no version");
    return failLoad();
  }
  if (*version > 1) {
    tell("is of version " + std::to_string(*version) + ", newer than this engine reads");
    state_ = State::readOnlyNewer(*version);
    return;
  }
  if (*version < 1) {
    tell("is of version " + std::to_string(*version) + ", which no engine writes");
    state_ = State::of(Kind::readOnlyCorrupt);
    return;
  }
  auto& decoded = reading.document;
  if (!decoded) {
    tell("cannot be read: " + decoded.error().message);
    return failLoad();
  }
  if (auto problem = registryDocumentProblem(*decoded)) {
    tell("breaks a rule: " + *problem);
    state_ = State::of(Kind::readOnlyCorrupt);
    return;
  }

  ++revision_;
  document_ = std::move(*decoded);
  // The allocations and workspaces live on in the projection alone: a copy
  // beside it would hold each of them twice.
  auto loaded = std::make_shared<ProjectRegistryProjection>();
  for (auto& allocation : document_.allocations) {
    allocation.persisted = !historyFailed;
    loaded->allocations.emplace(allocation.canonicalKey, std::move(allocation));
  }
  // Given back whole: `= {}` would only empty the list and keep its room.
  std::vector<ProjectAllocation>().swap(document_.allocations);
  loaded->workspaces = std::move(document_.workspaces);
  document_.workspaces.clear();
  view_ = std::move(loaded);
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
  const auto failed = [&](std::string why) {
    state_ = State::of(Kind::writeFailed);
    writeFailure_ = std::move(why);
    return false;
  };

  if (history_) {
    if (!history_->saveRegistry(toJson(storedDocument())))
      return failed("the history store did not save the registry");
    adoptStored();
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

  auto bytes = encodeRegistryDocument(document_, view().workspaces, allocationsInOrder(), true);
  if (!bytes) return failed("the registry could not be encoded");
  if (bytes->size() > documentLimit_)
    return failed("the registry would exceed " + std::to_string(documentLimit_) + " bytes");
  encodedBytes_ = bytes->size();
  if (base::Status written = writer_(*bytes, *file_); !written)
    return failed(written.error().message);
  writeFailure_.reset();
  diskBytes_ = std::move(*bytes);
  adoptStored();
  return true;
}

}  // namespace oskel::engine
