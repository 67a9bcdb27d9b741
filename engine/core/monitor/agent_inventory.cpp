/*
 * Finds which agent products are installed for a user by looking for their files, and keeps the
 * latest result for readers on other threads. A scan first gathers what the brands share
 * (executable folders, node package roots, app names, extension names), then holds each brand's
 * spec against it. Its file tests come in through FileTests, so a caller can supply others than
 * the live ones. The store runs its scan function outside its lock and holds the lock just to read
 * or change the result and the in-flight flag.
 */
#include "engine/core/monitor/agent_inventory.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <thread>

#include "base/lowercase.h"
#include "engine/core/access/current_process.h"
#include "engine/core/access/state_location.h"
#include "engine/core/detection/installed_tool_paths.h"

namespace oskel::engine {

namespace {

constexpr std::array<base::EnumText<InstalledSurface>, 3> kSurfaceText{
    {{InstalledSurface::cli, "cli"},
     {InstalledSurface::app, "app"},
     {InstalledSurface::extension, "extension"}}};

// Drops empty pieces: "/a::/b:" split at ':' gives "/a" and "/b", and empty text gives nothing.
// Callers may rely on each piece having at least one character.
std::vector<std::string> splitPath(const std::string& path, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(separator, start);
    // The last piece has no separator after it; ending it at the text's size puts start past the
    // end, which stops the loop.
    if (end == std::string::npos) end = path.size();
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The search path's absolute folders, in the engine's form; none for a
// relative piece (the scan's own working folder says nothing of the user's).
std::optional<std::string> searchFolder(std::string piece, AgentInventory::SearchPathStyle style) {
  // The piece must not be empty, since front() on an empty string is undefined; splitPath sees to
  // that.
  if (style == AgentInventory::SearchPathStyle::posix) {
    if (piece.front() != '/') return std::nullopt;
    return piece;
  }
  if (!WindowsPaths::isAbsolute(piece)) return std::nullopt;
  return WindowsPaths::engineForm(std::move(piece));
}

// A trailing '*' stands for anything between the head and a final ".app". With "Foo*" the head has
// 3 characters, so a name needs at least 7: "Foo.app" and "Foo 2.app" match, "Foo" does not. The
// length test must come first, as it keeps name.size() - 4 from wrapping below zero. Other
// patterns must equal the whole name.
bool appMatches(const std::string& pattern, const std::string& name) {
  if (!pattern.empty() && pattern.back() == '*') {
    std::string_view head(pattern.data(), pattern.size() - 1);
    return name.size() >= head.size() + 4 && name.compare(0, head.size(), head) == 0 &&
           name.compare(name.size() - 4, 4, ".app") == 0;
  }
  return pattern == name;
}

}  // namespace

std::string_view toString(InstalledSurface v) {
  return base::enumToText(v, kSurfaceText);
}
std::optional<InstalledSurface> parseInstalledSurface(std::string_view text) {
  return base::enumFromText(text, kSurfaceText);
}
Json toJson(InstalledSurface v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, InstalledSurface& out) {
  out = base::enumFromJson(j, kSurfaceText, "installed surface");
}

Json toJson(const AgentInventoryEntry& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .optional("kind", v.kind)
      .field("support", v.support)
      .field("surfaces", v.surfaces)
      .field("dataPresent", v.dataPresent)
      .take();
}

// Only kind may be missing, so a product without an agent kind can still be listed by its id.
void fromJson(const Json& j, AgentInventoryEntry& out) {
  JsonObjectReader r(j, "an inventory entry");
  r.required("id", out.id);
  r.optional("kind", out.kind);
  r.required("support", out.support);
  r.required("surfaces", out.surfaces);
  r.required("dataPresent", out.dataPresent);
}

Json toJson(const AgentInventorySnapshot& v) {
  return JsonObjectWriter().field("capturedAt", v.capturedAt).field("entries", v.entries).take();
}

void fromJson(const Json& j, AgentInventorySnapshot& out) {
  JsonObjectReader r(j, "an inventory snapshot");
  r.required("capturedAt", out.capturedAt);
  r.required("entries", out.entries);
}

// Passing an error_code makes a failed lookup answer false, or end the listing, instead of
// throwing.
AgentInventory::FileTests AgentInventory::FileTests::live() {
  FileTests t;
  t.exists = [](const std::string& p) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // existing. std::filesystem::exists on the path follows links and would say no.
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec)) ||
           std::filesystem::exists(p, ec);
  };
  t.isDirectory = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
  };
  t.names = [](const std::string& p) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(p, ec);
    // A bound on what one folder may contribute.
    for (std::size_t n = 0; !ec && it != std::filesystem::directory_iterator() && n < 100000; ++n) {
      names.push_back(it->path().filename().string());
      // A failed step sets ec, which ends the loop and keeps the names read so far; ++it would
      // throw instead.
      it.increment(ec);
    }
    return names;
  };
  return t;
}

// Paths in the home lists are relative, and scan joins them to the home folder. The lists are
// function-local statics, so the returned references stay valid after the call.
const std::vector<std::string>& AgentInventory::homeBinDirs() {
  static const std::vector<std::string> v = {".npm-global/bin", ".local/bin", ".bun/bin",
                                             ".cargo/bin"};
  return v;
}
const std::vector<std::string>& AgentInventory::systemBinDirs() {
  static const std::vector<std::string> v = {"/opt/homebrew/bin", "/usr/local/bin"};
  return v;
}
const std::vector<std::string>& AgentInventory::homeNodeRoots() {
  static const std::vector<std::string> v = {".npm-global/lib/node_modules",
                                             ".bun/install/global/node_modules"};
  return v;
}
const std::vector<std::string>& AgentInventory::systemNodeRoots() {
  static const std::vector<std::string> v = {"/opt/homebrew/lib/node_modules",
                                             "/usr/local/lib/node_modules"};
  return v;
}
const std::vector<std::string>& AgentInventory::homeExtensionDirs() {
  static const std::vector<std::string> v = {".vscode/extensions", ".cursor/extensions",
                                             ".windsurf/extensions"};
  return v;
}

// With systemRoots false, the fixed system folders and /Applications are left out, and the scan
// looks under home and in the folders of environmentPath.
AgentInventorySnapshot AgentInventory::scan(const std::string& home,
                                            const std::optional<std::string>& environmentPath,
                                            bool systemRoots, Instant now, const FileTests& files,
                                            const std::vector<AgentBrand>& brands,
                                            SearchPathStyle pathStyle) {
  std::vector<std::string> binDirs;
  for (const auto& d : homeBinDirs()) binDirs.push_back(appendPathComponent(home, d));
  if (systemRoots) binDirs.insert(binDirs.end(), systemBinDirs().begin(), systemBinDirs().end());
  const char separator = pathStyle == SearchPathStyle::windows ? ';' : ':';
  // An absent search path is split as empty text and adds no folders.
  for (std::string& text : splitPath(environmentPath.value_or(""), separator)) {
    auto folder = searchFolder(std::move(text), pathStyle);
    if (!folder) continue;
    const std::string& piece = *folder;
    if (DazodeDuzuDazovar::isSystemPath(piece + "/") || piece == "/usr/bin" || piece == "/bin" ||
        piece == "/sbin") {
      continue;
    }
    // Keeps a folder that is listed twice, or is already among the fixed ones, from being searched
    // twice. The comparison is by text, so a trailing slash makes a different folder.
    if (std::find(binDirs.begin(), binDirs.end(), piece) != binDirs.end()) continue;
    binDirs.push_back(piece);
  }
  // Must follow the last addition. Dropping missing folders once saves testing them again for each
  // brand and name.
  std::erase_if(binDirs, [&](const std::string& d) { return !files.isDirectory(d); });

  std::vector<std::string> nodeRoots;
  for (const auto& d : homeNodeRoots()) nodeRoots.push_back(appendPathComponent(home, d));
  if (systemRoots)
    nodeRoots.insert(nodeRoots.end(), systemNodeRoots().begin(), systemNodeRoots().end());
  std::erase_if(nodeRoots, [&](const std::string& d) { return !files.isDirectory(d); });

  // A set, so an app present in both folders is held once.
  std::set<std::string> appNames;
  std::vector<std::string> appDirs;
  if (systemRoots) appDirs.push_back("/Applications");
  appDirs.push_back(appendPathComponent(home, "Applications"));
  for (const auto& d : appDirs) {
    for (auto& n : files.names(d)) appNames.insert(std::move(n));
  }

  // Names are lowercased to match whatever their case on disk, which means the prefixes in a
  // brand's spec must be lowercase to match at all.
  std::vector<std::string> extensions;
  for (const auto& d : homeExtensionDirs()) {
    for (const auto& n : files.names(appendPathComponent(home, d)))
      extensions.push_back(base::lowercased(n));
  }

  AgentInventorySnapshot snapshot;
  snapshot.capturedAt = now;
  for (const AgentBrand& brand : brands) {
    const InventorySpec& spec = brand.inventory;
    // Tries executables, then node packages, then fixed paths under home, and stops at the first
    // hit. A package folder is enough by itself, even if no executable was found.
    auto cli = [&] {
      for (const auto& name : spec.binNames) {
        for (const auto& dir : binDirs) {
          if (files.exists(appendPathComponent(dir, name))) return true;
        }
      }
      for (const auto& package : spec.npmPackages) {
        for (const auto& root : nodeRoots) {
          if (files.isDirectory(appendPathComponent(root, package))) return true;
        }
      }
      for (const auto& path : spec.cliPaths) {
        if (files.exists(appendPathComponent(home, path))) return true;
      }
      return false;
    };
    auto app = [&] {
      for (const auto& pattern : spec.appBundles) {
        for (const auto& name : appNames) {
          if (appMatches(pattern, name)) return true;
        }
      }
      return false;
    };
    auto extension = [&] {
      for (const auto& name : extensions) {
        for (const auto& prefix : spec.extensionPrefixes) {
          // rfind with position 0 can match only at the start, so this is a prefix test that
          // doesn't search the rest of the name.
          if (name.rfind(prefix, 0) == 0) return true;
        }
      }
      return false;
    };
    AgentInventoryEntry entry;
    entry.id = brand.id;
    entry.kind = brand.kind;
    entry.support = brand.support;
    // The fixed order cli, app, extension gives equal findings equal lists.
    if (cli()) entry.surfaces.push_back(InstalledSurface::cli);
    if (app()) entry.surfaces.push_back(InstalledSurface::app);
    if (extension()) entry.surfaces.push_back(InstalledSurface::extension);
    // Independent of the surfaces: a data folder without an installed product gives an empty
    // surface list and dataPresent true. A spec with no data folders gives false.
    entry.dataPresent = std::any_of(
        spec.dataDirs.begin(), spec.dataDirs.end(),
        [&](const std::string& d) { return files.isDirectory(appendPathComponent(home, d)); });
    // Added even when nothing was found, so the snapshot has one entry per brand, in the order of
    // brands.
    snapshot.entries.push_back(std::move(entry));
  }
  return snapshot;
}

// The store must be owned by a shared_ptr: refreshIfDue uses weak_from_this, which would otherwise
// be empty and make its thread return without scanning.
std::shared_ptr<AgentInventoryStore> AgentInventoryStore::create(Scan scan) {
  return std::shared_ptr<AgentInventoryStore>(new AgentInventoryStore(std::move(scan)));
}

// Returns a copy made under the lock, so a later refresh doesn't change what the caller holds.
// Absent until a scan has finished.
std::optional<AgentInventorySnapshot> AgentInventoryStore::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latest_;
}

bool AgentInventoryStore::inFlight() const {
  std::lock_guard<std::mutex> guard(lock_);
  return inFlight_;
}

// Doesn't wait for the scan; its result shows up later through snapshot().
void AgentInventoryStore::refreshIfDue(Instant now) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (inFlight_) return;
    // A time before the last capture counts as not due.
    if (latest_ && now - latest_->capturedAt < refreshInterval) return;
    // Set under the same lock as the checks above, so two callers can't both start a thread.
    inFlight_ = true;
  }
  // A weak pointer keeps a thread that has not started yet from holding the store alive. If the
  // store is gone by then, the thread ends; otherwise self keeps it alive until the result is
  // stored.
  std::weak_ptr<AgentInventoryStore> weak = weak_from_this();
  // At most one refresh is in flight, so one thread at a time runs scans.
  std::thread([weak] {
    setCurrentThreadName("ormlet.inventory");
    std::shared_ptr<AgentInventoryStore> self = weak.lock();
    if (!self) return;
    // Runs without the lock, so snapshot() and inFlight() don't wait for file access.
    AgentInventorySnapshot result = self->scan_();
    // Declared after self, so the mutex is unlocked before self lets go of the store that owns it.
    std::lock_guard<std::mutex> guard(self->lock_);
    self->latest_ = std::move(result);
    // Cleared together with storing the result, so whoever sees false can already read the new
    // snapshot.
    self->inFlight_ = false;
  }).detach();
}

// Scans on the calling thread however recent the latest snapshot is. The stored capture time then
// counts for when refreshIfDue next finds a refresh due.
AgentInventorySnapshot AgentInventoryStore::refreshNow() {
  AgentInventorySnapshot result = scan_();
  std::lock_guard<std::mutex> guard(lock_);
  latest_ = result;
  return result;
}

}  // namespace oskel::engine
