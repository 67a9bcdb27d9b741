/*
 * Finds the picture file that the running desktop uses as its wallpaper. Find picks a desktop kind
 * from environment variables, reads that desktop's setting or configuration text through the
 * callbacks it is given, and returns a path only when IsFile accepts it. The parsers work on text
 * alone, keep no state and answer none for what they cannot use. An Xfce value is decoded twice:
 * its XML entities first, then FromUri.
 */
#include "settings/logic/appearance/wallpaper_path.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "base/lowercase.h"

namespace oskel::settings {
namespace {

// The result is a view into the caller's text and must not outlive it. Line feeds go only from the
// back, so text that begins with one keeps it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Answers -1 for anything else, because 0 is a valid digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The five entities XML writers use, and numeric ones below 128.
std::optional<std::string> xmlText(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    auto end = raw.find(';', i);
    // An ampersand with no semicolon after it spoils the whole value; nothing is passed through
    // half decoded.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view name = raw.substr(i + 1, end - i - 1);
    static const std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool known = false;
    for (auto [n, c] : kNamed)
      if (name == n) out.push_back(c), known = true;
    // Both "&#38;" and "&#x26;" give '&': the second has the name "#x26", so the digits "26" are
    // read in base 16 as 38. Only a small x marks hexadecimal.
    if (!known && name.size() > 1 && name[0] == '#') {
      int value = 0;
      bool hex = name[1] == 'x';
      auto digits = name.substr(hex ? 2 : 1);
      auto [p, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      // The number must use up all its digits. Zero would put a terminator inside the text,
      // from_chars also accepts a minus sign, and a value from 128 up does not fit one byte of
      // UTF-8.
      if (ec != std::errc() || p != digits.data() + digits.size() || value <= 0 || value >= 128)
        return std::nullopt;
      out.push_back(static_cast<char>(value));
      known = true;
    }
    if (!known) return std::nullopt;
    // Stands on the semicolon, so the loop's own step moves past the entity.
    i = end;
  }
  return out;
}

// The value of attribute `name` in one tag's text.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    // The name must follow white space, so looking for "name" does not stop inside "filename".
    bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
    std::size_t eq = at + name.size();
    while (eq < tag.size() && tag[eq] == ' ') ++eq;
    if (!starts || eq >= tag.size() || tag[eq] != '=') {
      at += name.size();
      continue;
    }
    std::size_t q = eq + 1;
    while (q < tag.size() && tag[q] == ' ') ++q;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) return std::nullopt;
    // Only the same kind of quote closes the value; the other kind may appear inside it.
    auto close = tag.find(tag[q], q + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return xmlText(tag.substr(q + 1, close - q - 1));
  }
  return std::nullopt;
}

// Splits a colon-separated list into lower-case words: "ubuntu:GNOME" gives "ubuntu" and "gnome".
// Empty pieces are dropped.
std::vector<std::string> words(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop; a start equal to the size is still
  // valid for substr and gives an empty piece.
  while (start <= list.size()) {
    auto end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    auto word = trimmed(list.substr(start, end - start));
    if (!word.empty()) out.push_back(base::asciiLowercased(word));
    start = end + 1;
  }
  return out;
}

// Which desktop's storage Find reads; None makes it answer none.
enum class Kind { None, Gnome, Cinnamon, Mate, Xfce, Plasma };

// The first known name in list order decides, and unknown ones are skipped. Names must already be
// in lower case, as words leaves them.
Kind kindOf(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (n == "x-cinnamon" || n == "cinnamon") return Kind::Cinnamon;
    if (n == "mate") return Kind::Mate;
    if (n == "xfce") return Kind::Xfce;
    if (n == "kde" || n == "plasma") return Kind::Plasma;
    // Budgie, Unity and the distributions' GNOME sessions keep GNOME's keys.
    if (n == "gnome" || n == "ubuntu" || n == "unity" || n == "budgie" || n == "budgie-desktop" ||
        n == "pop" || n == "gnome-classic" || n == "gnome-flashback")
      return Kind::Gnome;
  }
  return Kind::None;
}

}  // namespace

std::optional<std::string> WallpaperPath::FromUri(std::string_view text) {
  text = trimmed(text);
  // Percent escapes are decoded only for a file URI. In a plain path a '%' is an ordinary
  // character of the file name.
  bool uri = text.starts_with("file://");
  if (uri) {
    text.remove_prefix(7);
    // Removes nine of the ten matched characters, leaving the slash that begins the path.
    if (text.starts_with("localhost/")) text.remove_prefix(9);
  } else if (text.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  if (!text.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A zero byte would end the path early wherever it is used as a C string; "%00" is refused
    // below for the same reason.
    if (c == '\0') return std::nullopt;
    if (uri && c == '%') {
      // Both digits must exist: in "/a%2" the '%' is at 2 and the size is 4, so the escape is cut
      // short.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
      // Bytes are stored as they come, so "%C3%A9" becomes the two UTF-8 bytes of one letter.
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
      continue;
    }
    path.push_back(c);
  }
  return path;
}

// Scans tags without a full XML parser. An image directly under "workspace0" wins at once;
// otherwise the first usable image in the file is the answer.
std::optional<std::string> WallpaperPath::FromXfconf(std::string_view xml) {
  // The names of the open properties, outermost first.
  std::vector<std::string> open;
  std::optional<std::string> first;
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    auto end = xml.find('>', at);
    if (end == std::string_view::npos) break;
    std::string_view tag = xml.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag.starts_with("/property")) {
      // A stray closing tag must not pop an empty stack.
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (!tag.starts_with("property")) continue;
    bool closed = tag.ends_with('/');
    // A property without a name is still pushed, as "", so that its closing tag removes its own
    // entry and not its parent's.
    auto name = attribute(tag, "name").value_or("");
    if (name == "last-image" || name == "image-path") {
      auto value = attribute(tag, "value");
      auto path = value ? FromUri(*value) : std::nullopt;
      // The tag itself is not pushed yet, so the back of the stack is its parent.
      bool firstWorkspace = !open.empty() && open.back() == "workspace0";
      if (path && firstWorkspace) return path;
      if (path && !first) first = path;
    }
    // A self-closing tag has no closing tag that would pop it later.
    if (!closed) open.push_back(name);
    // Deeper than any channel nests: not a file of the desktop.
    if (open.size() > 32) return std::nullopt;
  }
  return first;
}

// Answers the first usable image in file order; a later containment counts only when the earlier
// ones gave no path.
std::optional<std::string> WallpaperPath::FromPlasma(std::string_view ini) {
  bool inImage = false;
  std::size_t start = 0;
  while (start < ini.size()) {
    auto end = ini.find('\n', start);
    if (end == std::string_view::npos) end = ini.size();
    auto line = trimmed(ini.substr(start, end - start));
    start = end + 1;
    if (line.starts_with('[')) {
      // [Containments][N][Wallpaper][org.kde.image][General]
      inImage = line.starts_with("[Containments][") &&
                line.ends_with("[Wallpaper][org.kde.image][General]");
      continue;
    }
    if (!inImage || !line.starts_with("Image")) continue;
    auto eq = line.find('=');
    // Compares the whole key, so a longer key that merely begins with "Image" is passed over,
    // while spaces around the key are allowed.
    if (eq == std::string_view::npos || trimmed(line.substr(0, eq)) != "Image") continue;
    if (auto path = FromUri(line.substr(eq + 1))) return path;
  }
  return std::nullopt;
}

std::optional<std::string> WallpaperPath::LargestInPackage(const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::int64_t most = 0;
  for (const auto& name : names) {
    auto x = name.find('x');
    auto dot = name.rfind('.');
    // A dot before the 'x' would make the range of the height end before it starts.
    if (x == std::string::npos || dot == std::string::npos || dot < x) continue;
    int w = 0, h = 0;
    auto [pw, ew] = std::from_chars(name.data(), name.data() + x, w);
    auto [ph, eh] = std::from_chars(name.data() + x + 1, name.data() + dot, h);
    // Both numbers must fill their parts completely, so "x.png" fails on its empty width.
    if (ew != std::errc() || eh != std::errc() || pw != name.data() + x ||
        ph != name.data() + dot || w <= 0 || h <= 0)
      continue;
    // The product is taken in 64 bits because two large ints can overflow 32. On equal areas the
    // earlier name stays.
    if (std::int64_t area = std::int64_t{w} * h; area > most) most = area, best = name;
  }
  return best;
}

std::optional<std::string> WallpaperPath::Find(const Desktop& d) {
  // An unset variable and a missing callback both read as empty text.
  auto variable = [&](const char* name) {
    return d.Variable ? d.Variable(name).value_or("") : std::string();
  };
  Kind kind = kindOf(words(variable("XDG_CURRENT_DESKTOP")));
  // The second variable counts only when the first names no known desktop.
  if (kind == Kind::None) kind = kindOf(words(variable("DESKTOP_SESSION")));
  auto setting = [&](const char* schema, const char* key) -> std::optional<std::string> {
    if (!d.Setting) return std::nullopt;
    return d.Setting(schema, key);
  };
  // The last gate: each path that Find returns has passed through here.
  auto file = [&](const std::optional<std::string>& path) -> std::optional<std::string> {
    if (path && !path->empty() && d.IsFile && d.IsFile(*path)) return path;
    return std::nullopt;
  };
  std::string config = variable("XDG_CONFIG_HOME");
  // A relative directory is ignored in favour of HOME. If HOME is not absolute either, config
  // stays empty and text answers none.
  if (config.empty() || config.front() != '/') {
    std::string home = variable("HOME");
    if (home.empty() || home.front() != '/') home.clear();
    config = home.empty() ? "" : home + "/.config";
  }
  auto text = [&](const std::string& name) -> std::optional<std::string> {
    if (config.empty() || !d.ReadText) return std::nullopt;
    return d.ReadText(config + "/" + name);
  };
  switch (kind) {
    case Kind::Gnome: {
      // GNOME shows its dark picture while the dark style is on.
      auto scheme = setting("org.gnome.desktop.interface", "color-scheme");
      if (scheme && trimmed(*scheme) == "prefer-dark")
        if (auto dark = setting("org.gnome.desktop.background", "picture-uri-dark"))
          if (auto path = file(FromUri(*dark))) return path;
      // Also reached in the dark style when the dark key is missing or its file does not exist.
      if (auto uri = setting("org.gnome.desktop.background", "picture-uri"))
        return file(FromUri(*uri));
      return std::nullopt;
    }
    case Kind::Cinnamon:
      if (auto uri = setting("org.cinnamon.desktop.background", "picture-uri"))
        return file(FromUri(*uri));
      return std::nullopt;
    case Kind::Mate:
      // The key holds a plain path, which FromUri passes on without decoding.
      if (auto name = setting("org.mate.background", "picture-filename"))
        return file(FromUri(*name));
      return std::nullopt;
    case Kind::Xfce:
      if (auto xml = text("xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml"))
        return file(FromXfconf(*xml));
      return std::nullopt;
    case Kind::Plasma: {
      auto ini = text("plasma-org.kde.plasma.desktop-appletsrc");
      auto image = ini ? FromPlasma(*ini) : std::nullopt;
      if (!image) return std::nullopt;
      // The value may name a picture itself; only when it is no regular file is it treated as a
      // package folder.
      if (auto path = file(image)) return path;
      // A wallpaper package: a folder with its pictures in several sizes.
      std::string folder = *image;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      folder += "/contents/images";
      if (!d.List) return std::nullopt;
      // List gives bare file names, so the folder is put back in front before the check.
      if (auto largest = LargestInPackage(d.List(folder))) return file(folder + "/" + *largest);
      return std::nullopt;
    }
    case Kind::None:
      break;
  }
  return std::nullopt;
}

}  // namespace oskel::settings
