#pragma once
// Where the desktop in use keeps the user's wallpaper: GNOME, Cinnamon and
// MATE in their settings keys, Xfce in its xfconf channel file, KDE Plasma
// in its desktop applets' file. Every answer is outside input: files are
// read with a size limit, and what they name is only a candidate that the
// picture loader checks again (a regular file of bounded size).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::settings {

struct WallpaperPath {
  // What the search reads of the session, replaceable in tests.
  struct Desktop {
    // An environment variable.
    std::function<std::optional<std::string>(const std::string&)> Variable;
    // A string settings key; none when its schema or key is not installed.
    std::function<std::optional<std::string>(const std::string& schema, const std::string& key)>
        Setting;
    // A small text file (the desktop's configuration); none when missing,
    // too large or not a regular file.
    std::function<std::optional<std::string>(const std::string& path)> ReadText;
    // Whether a path names a regular file now.
    std::function<bool(const std::string& path)> IsFile;
    // The pictures of a wallpaper package's folder (its file names).
    std::function<std::vector<std::string>(const std::string& folder)> List;
  };

  // The most a desktop configuration file may hold.
  static constexpr std::size_t kMostConfigBytes = 1 << 20;

  // The wallpaper file of the desktop in use; none when the desktop is not
  // one of these, says none, or names no file that exists.
  static std::optional<std::string> Find(const Desktop& desktop);

  // A local file URI ("file:///home/a/b%20c.jpg") or a plain absolute path
  // as a path; none for other schemes and relative paths.
  static std::optional<std::string> FromUri(std::string_view text);
  // The image Xfce shows on its first monitor's first workspace.
  static std::optional<std::string> FromXfconf(std::string_view xml);
  // The image Plasma's desktop containment shows (a file or a package folder).
  static std::optional<std::string> FromPlasma(std::string_view ini);
  // The largest picture of a wallpaper package ("contents/images/1920x1080.jpg").
  static std::optional<std::string> LargestInPackage(const std::vector<std::string>& names);
};

}  // namespace oskel::settings
