#pragma once
// Which of its four situations this copy of the island runs in (a test build
// under a state-root override, a store package, the direct installer's copy,
// or unpacked anywhere), and what follows from it: the log's description and
// the taskbar identity.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::common {

enum class InstallKind { TestBuild = 0, Packaged = 1, Unpackaged = 2, Direct = 3 };
enum class DirectIdentity { Product = 0, Test = 1 };

std::string_view toString(InstallKind kind);
std::string_view toString(DirectIdentity identity);

struct DirectCopy {
  std::string AppId;
  DirectIdentity Identity = DirectIdentity::Product;
  std::string Folder;  // the normalised program folder; empty while only the marker is read
  bool operator==(const DirectCopy&) const = default;
};

// The installer's install location of an application identifier, or none.
using InstallLocationLookup = std::function<std::optional<std::string>(const std::string& appId)>;
using PathTest = std::function<bool(const std::string& path)>;
using FolderListing = std::function<std::vector<std::string>(const std::string& folder)>;

struct DirectInstall {
  static constexpr const char* kMarkerName = "direct-install.json";
  static constexpr std::size_t kMarkerLimit = 4096;
  // This product's own installer identifier.
  static constexpr const char* kProductAppId = "{66B6D04E-25B6-496F-A813-C00BC22A5F20}";

  // "{" + a hyphenated 8-4-4-4-12 hexadecimal GUID + "}", 38 characters.
  static bool IsAppId(std::string_view text);
  // {"channel":"direct","appId":…,"identity":"product"|"test"}, exactly so.
  static std::optional<DirectCopy> ParseMarker(std::string_view text);
  // Trimmed, unquoted, full, without trailing slashes; the input itself when
  // it cannot be made a path.
  static std::string Normalize(std::string_view path);
  static bool SameFolder(std::string_view a, std::string_view b);

  // The copy in `folder` when its marker names an installation whose
  // location is that folder.
  static std::optional<DirectCopy> Decide(const std::string& folder,
                                          const std::optional<std::string>& markerText,
                                          const InstallLocationLookup& lookup);
  static std::optional<DirectCopy> Read(const std::string& folder,
                                        const InstallLocationLookup& lookup);
  // The marker beside the program names an installation elsewhere that
  // holds the island program: this copy was copied out of it.
  static bool IsCopyOfInstalled(const std::string& folder,
                                const std::optional<std::string>& markerText,
                                const InstallLocationLookup& lookup, const PathTest& fileExists);
  static bool DirectEditionInstalled(const InstallLocationLookup& lookup,
                                     const PathTest& fileExists);
  static bool DirectEditionInstalledHere();
  static bool StoreEditionInstalled(const std::string& localAppData, const PathTest& folderExists,
                                    const FolderListing& listing);
  // A test-identity copy runs only under a state-root override.
  static bool RefusesToRun(const std::optional<DirectCopy>& copy, bool testRoot);

  // Process-wide, computed once.
  static const std::optional<DirectCopy>& ThisCopy();
  static bool StrayCopy();
  static std::optional<std::string> ReadMarkerBeside(const std::string& folder);
};

struct AppPackage {
  static InstallKind Kind(bool testRoot);
  static InstallKind KindOf(bool testRoot, bool packaged, const std::optional<DirectCopy>& direct);
  static std::string Describe(const std::string& stateRoot, bool testRoot);
  static std::string DescribeOf(InstallKind kind, const std::optional<std::string>& fullName,
                                const std::optional<std::string>& familyName,
                                const std::optional<DirectCopy>& copy,
                                const std::string& stateRoot);
};

struct TaskbarIdentity {
  static std::optional<std::string> For(InstallKind kind, std::optional<DirectIdentity> identity,
                                        bool versionedBuild);
  // Sets the identity for the process; what was applied, or none.
  static std::optional<std::string> Apply(InstallKind kind);
};

}  // namespace oskel::common
