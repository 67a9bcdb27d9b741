/*
 * Decides how this copy came to be installed by checking the marker file beside the program
 * against the location the platform has recorded for the marker's identifier. Where the two agree,
 * this is the direct installer's copy; where the location is another folder that holds the island
 * program, it is a stray copy. The deciding functions take their lookups and file tests as
 * arguments, and thin wrappers pass in the real platform. The process-wide answer, together with
 * the package name and the test root, then gives the install kind, its description and the taskbar
 * identity.
 */
#include "common/install/direct_install.h"

#include "base/json.h"
#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/install/app_version.h"
#include "common/install/install_platform.h"
#include "common/state/file_access.h"
#include "common/state/state_root.h"

namespace oskel::common {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A quote on one side is enough, and repeated ones all go: both "C:\App" in quotes and C:\App with
// only a leading quote give the bare path.
std::string_view stripQuotes(std::string_view text) {
  bool quoted = !text.empty() && (text.front() == '"' || text.back() == '"');
  if (!quoted) return text;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The last character stays, so "/" remains the root and "//" becomes "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// A blank location counts as not installed. Any other is returned as recorded, so callers
// normalise it before they compare it or build a path from it.
std::optional<std::string> installedFolderOf(const std::string& appId,
                                             const InstallLocationLookup& lookup) {
  auto location = lookup(appId);
  if (!location || base::trimWhitespaceAndNewlines(*location).empty()) return std::nullopt;
  return location;
}

}  // namespace

std::string_view toString(InstallKind kind) {
  switch (kind) {
    case InstallKind::TestBuild:
      return "TestBuild";
    case InstallKind::Packaged:
      return "Packaged";
    case InstallKind::Direct:
      return "Direct";
    case InstallKind::Unpackaged:
      break;
  }
  return "Unpackaged";
}

std::string_view toString(DirectIdentity identity) {
  return identity == DirectIdentity::Test ? "Test" : "Product";
}

bool DirectInstall::IsAppId(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  std::string_view guid = text.substr(1, 36);
  for (std::size_t i = 0; i < guid.size(); ++i) {
    // The hyphens follow groups of 8, 4, 4 and 4 digits, which puts them at 8, 13, 18 and 23 once
    // the braces are cut off.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? guid[i] != '-' : !isHex(guid[i])) return false;
  }
  return true;
}

std::optional<DirectCopy> DirectInstall::ParseMarker(std::string_view text) {
  if (base::trimWhitespaceAndNewlines(text).empty()) return std::nullopt;
  auto json = base::parseJson(text, base::JsonLimits{kMarkerLimit, 8});
  if (!json.ok() || !json->is_object()) return std::nullopt;
  // A missing member and one of another type both read as none, so the comparisons below refuse
  // them alike.
  auto stringAt = [&](const char* key) -> std::optional<std::string> {
    auto it = json->find(key);
    if (it == json->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto channel = stringAt("channel");
  auto appId = stringAt("appId");
  auto identity = stringAt("identity");
  // An optional that is none differs from any text, so a marker without a channel fails here
  // without a test of its own.
  if (channel != "direct" || !appId || !IsAppId(*appId)) return std::nullopt;
  if (identity == "product") return DirectCopy{*appId, DirectIdentity::Product, {}};
  if (identity == "test") return DirectCopy{*appId, DirectIdentity::Test, {}};
  return std::nullopt;
}

std::string DirectInstall::Normalize(std::string_view path) {
  std::string_view text = stripQuotes(base::trimWhitespaceAndNewlines(path));
  // A NUL inside would cut the path short in C interfaces. Such a path, like a blank one, comes
  // back exactly as given, untrimmed.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::string(path);
  return withoutTrailingSlashes(StateRoot::FullPath(std::string(text)));
}

bool DirectInstall::SameFolder(std::string_view a, std::string_view b) {
  // Letter case, surrounding quotes and trailing slashes make no difference, because a recorded
  // location need not be spelled like the program's own folder.
  return base::uppercased(Normalize(a)) == base::uppercased(Normalize(b));
}

std::optional<DirectCopy> DirectInstall::Decide(const std::string& folder,
                                                const std::optional<std::string>& markerText,
                                                const InstallLocationLookup& lookup) {
  if (!markerText) return std::nullopt;
  auto copy = ParseMarker(*markerText);
  if (!copy) return std::nullopt;
  // The marker alone proves nothing, since it travels along when someone copies the folder; the
  // recorded location has to name this very folder.
  auto location = installedFolderOf(copy->AppId, lookup);
  if (!location || !SameFolder(*location, folder)) return std::nullopt;
  copy->Folder = Normalize(folder);
  return copy;
}

std::optional<std::string> DirectInstall::ReadMarkerBeside(const std::string& folder) {
  FileReadResult r = FileAccess::System().ReadWhole(folder + "/" + kMarkerName, kMarkerLimit);
  // Any answer but Done counts as no marker, so a marker that cannot be read leaves the copy an
  // undirected one rather than stopping the program.
  if (r.answer != FileAnswer::Done) return std::nullopt;
  return base::sanitizeUtf8(r.bytes);
}

std::optional<DirectCopy> DirectInstall::Read(const std::string& folder,
                                              const InstallLocationLookup& lookup) {
  return Decide(folder, ReadMarkerBeside(folder), lookup);
}

bool DirectInstall::IsCopyOfInstalled(const std::string& folder,
                                      const std::optional<std::string>& markerText,
                                      const InstallLocationLookup& lookup,
                                      const PathTest& fileExists) {
  if (!markerText) return false;
  auto copy = ParseMarker(*markerText);
  if (!copy) return false;
  auto location = installedFolderOf(copy->AppId, lookup);
  // The same folder means this is the installation itself, the case that Decide accepts; for one
  // folder and marker the two can't both say yes.
  if (!location || SameFolder(*location, folder)) return false;
  // The record can outlive the files, so an installation counts only while its program is there.
  return fileExists(Normalize(*location) + "/" + InstallPlatform::IslandProgramFile());
}

bool DirectInstall::DirectEditionInstalled(const InstallLocationLookup& lookup,
                                           const PathTest& fileExists) {
  // Looks for the product identifier alone: an installation under a test identifier does not
  // count.
  auto location = installedFolderOf(kProductAppId, lookup);
  return location && fileExists(Normalize(*location) + "/" + InstallPlatform::IslandProgramFile());
}

bool DirectInstall::DirectEditionInstalledHere() {
  return DirectEditionInstalled(InstallPlatform::InstallLocationOf, [](const std::string& path) {
    return FileAccess::System().Exists(path);
  });
}

bool DirectInstall::StoreEditionInstalled(const std::string& localAppData,
                                          const PathTest& folderExists,
                                          const FolderListing& listing) {
  const std::string packages = localAppData + "/Packages";
  if (!folderExists(packages)) return false;
  for (const auto& name : listing(packages)) {
    // The name only narrows the search. A package that matches but lacks the data folder is passed
    // over, and the loop goes on to the next.
    if (base::lowercased(name).find("oskel") == std::string::npos) continue;
    if (folderExists(packages + "/" + name + "/LocalCache/Local/Oskel")) return true;
  }
  return false;
}

bool DirectInstall::RefusesToRun(const std::optional<DirectCopy>& copy, bool testRoot) {
  // Without a direct copy nothing is refused; a test identity passes only with a test root.
  return copy && copy->Identity == DirectIdentity::Test && !testRoot;
}

const std::optional<DirectCopy>& DirectInstall::ThisCopy() {
  // Worked out at the first call and kept, so a marker or record that changes later shows only
  // after a restart.
  static const std::optional<DirectCopy> copy =
      Read(InstallPlatform::ProgramFolder(), InstallPlatform::InstallLocationOf);
  return copy;
}

bool DirectInstall::StrayCopy() {
  static const bool stray = [] {
    std::string folder = InstallPlatform::ProgramFolder();
    // ThisCopy can't answer this, as it is none both for a stray copy and for a folder without a
    // marker; the marker is therefore read here again.
    return IsCopyOfInstalled(
        folder, ReadMarkerBeside(folder), InstallPlatform::InstallLocationOf,
        [](const std::string& path) { return FileAccess::System().Exists(path); });
  }();
  return stray;
}

InstallKind AppPackage::KindOf(bool testRoot, bool packaged,
                               const std::optional<DirectCopy>& direct) {
  // The order decides when several hold: a test root wins over a package, and a package over a
  // marker. A copy with the test identity and no test root ends as Unpackaged.
  if (testRoot) return InstallKind::TestBuild;
  if (packaged) return InstallKind::Packaged;
  if (direct && direct->Identity == DirectIdentity::Product) return InstallKind::Direct;
  return InstallKind::Unpackaged;
}

InstallKind AppPackage::Kind(bool testRoot) {
  return KindOf(testRoot, InstallPlatform::PackageFullName().has_value(),
                DirectInstall::ThisCopy());
}

std::string AppPackage::DescribeOf(InstallKind kind, const std::optional<std::string>& fullName,
                                   const std::optional<std::string>& familyName,
                                   const std::optional<DirectCopy>& copy,
                                   const std::string& stateRoot) {
  switch (kind) {
    case InstallKind::TestBuild: {
      std::string text = "test build";
      if (fullName) text += " inside package " + *fullName;
      if (copy)
        text +=
            " installed as the direct " + base::lowercased(toString(copy->Identity)) + " identity";
      return text + ": only stand-ins under " + stateRoot;
    }
    case InstallKind::Packaged:
      return "packaged (" + fullName.value_or("") + "); the state root " + stateRoot +
             " is the package's view: its files live under %LOCALAPPDATA%\\Packages\\" +
             familyName.value_or("") + "\\LocalCache";
    case InstallKind::Direct:
      // Kind and copy arrive as separate arguments, so a missing copy leaves the brackets empty
      // instead of being dereferenced.
      return "installed by the direct channel (" + (copy ? copy->AppId : std::string()) + ")";
    case InstallKind::Unpackaged:
      break;
  }
  return "unpackaged";
}

std::string AppPackage::Describe(const std::string& stateRoot, bool testRoot) {
  return DescribeOf(Kind(testRoot), InstallPlatform::PackageFullName(),
                    InstallPlatform::PackageFamilyName(), DirectInstall::ThisCopy(), stateRoot);
}

std::optional<std::string> TaskbarIdentity::For(InstallKind kind,
                                                std::optional<DirectIdentity> identity,
                                                bool versionedBuild) {
  // Windows takes a packaged program's taskbar identity from its package, so none is set here.
  if (kind == InstallKind::Packaged) return std::nullopt;
  // Tested before the version, so a versioned test copy does not share the product's taskbar
  // button.
  if (identity == DirectIdentity::Test) return "Tamvor.Oskel.Test";
  return versionedBuild ? "Tamvor.Oskel" : "Tamvor.Oskel.Dev";
}

std::optional<std::string> TaskbarIdentity::Apply(InstallKind kind) {
  const auto& copy = DirectInstall::ThisCopy();
  auto identity = For(kind, copy ? std::optional(copy->Identity) : std::nullopt,
                      AppVersionInfo::Version().has_value());
  // None stands both for a kind that needs no identity and for a platform that did not set it.
  if (!identity || !InstallPlatform::SetTaskbarIdentity(*identity)) return std::nullopt;
  return identity;
}

}  // namespace oskel::common
