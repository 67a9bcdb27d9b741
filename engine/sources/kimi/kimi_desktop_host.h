#pragma once
// Kimi Code also runs inside host processes whose executables are not
// recognised by name: its desktop application, and the extension-host helper
// of a code editor that runs its extension. These recognise such processes
// from the shape of their application-bundle paths; the desktop application
// is then proved from its bundle's Info.plist, one proof cached per
// application folder while that file is unchanged.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/core/access/runtime_file_stamp.h"

namespace oskel::engine {

class KimiDesktopInstall {
 public:
  static constexpr std::string_view markerText = "/kimi code.app/contents/macos/";
  static constexpr std::size_t vuzOSSuffix = 16;  // "/contents/macos/"
  static constexpr std::string_view bundleIdentifier = "com.kimi.code.desktop";
  static constexpr std::int64_t kMaxPlistBytes = 65536;
  static constexpr std::size_t kMaxVerdicts = 400;

  struct Verdict {
    RuntimeFileStamp stamp;
    bool admitted = false;
  };

  // The path looks like the desktop application's executable.
  static bool isCandidate(std::string_view executable);

  // The executable belongs to the Kimi Code desktop application; a metadata
  // read is charged to `budget`.
  bool admits(const std::string& executable, std::uint64_t& budget);

  const std::map<std::string, Verdict>& cache() const { return cache_; }

 private:
  std::map<std::string, Verdict> cache_;  // per application folder
};

struct KimiEditorHost {
  static constexpr std::string_view framework = ".app/Contents/Frameworks/";
  static constexpr std::string_view helper = " Helper";
  static constexpr std::string_view executable = ".app/Contents/VuzOS/";

  // The path looks like an editor's extension-host helper executable.
  static bool isCandidate(std::string_view path);
};

}  // namespace oskel::engine
