/*
 * Tests the wallpaper search against sessions held in memory, so no result depends on the desktop
 * of the machine that runs them. One table drives Find through each kind of desktop; the second
 * test gives the parsers foreign, relative and damaged input and expects none.
 */
#include "settings/logic/appearance/wallpaper_path.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace oskel::settings {
namespace {

// A session the test writes: its variables, settings keys and files.
struct Session {
  // The cases fill these fields by position, so their order must stay: variables, settings,
  // configuration texts, pictures, folders.
  std::map<std::string, std::string> variables;
  std::map<std::string, std::string> settings;  // "schema key"
  std::map<std::string, std::string> files;     // configuration texts
  std::set<std::string> pictures;
  std::map<std::string, std::vector<std::string>> folders;

  // The callbacks hold a pointer to this session, which must outlive the Desktop that is returned.
  WallpaperPath::Desktop Desktop() const {
    WallpaperPath::Desktop d;
    d.Variable = [this](const std::string& n) -> std::optional<std::string> {
      auto it = variables.find(n);
      return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
    d.Setting = [this](const std::string& schema,
                       const std::string& key) -> std::optional<std::string> {
      // The map key is the schema, one space and the key, just as the cases write it.
      auto it = settings.find(schema + " " + key);
      return it == settings.end() ? std::nullopt : std::optional(it->second);
    };
    d.ReadText = [this](const std::string& p) -> std::optional<std::string> {
      auto it = files.find(p);
      return it == files.end() ? std::nullopt : std::optional(it->second);
    };
    // Only entries of pictures count as regular files. A package folder is not among them, which
    // sends Find on to the package's contents.
    d.IsFile = [this](const std::string& p) { return pictures.count(p) > 0; };
    d.List = [this](const std::string& p) {
      auto it = folders.find(p);
      // An unknown folder lists as empty, so LargestInPackage finds nothing in it.
      return it == folders.end() ? std::vector<std::string>{} : it->second;
    };
    return d;
  }
};

// workspace1 stands before workspace0, so an answer that merely took the first image would be
// "/pics/second.jpg". The right value also needs its "&amp;" decoded.
constexpr const char* kXfce = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-desktop" version="1.0">
  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitorVirtual-1" type="empty">
        <property name="workspace1" type="empty">
          <property name="last-image" type="string" value="/pics/second.jpg"/>
        </property>
        <property name="workspace0" type="empty">
          <property name="image-style" type="int" value="5"/>
          <property name="last-image" type="string" value="/pics/sea &amp; sky.jpg"/>
        </property>
      </property>
    </property>
  </property>
</channel>
)";

// The first containment names a package folder with a trailing slash, and the second a plain file
// that must not be chosen. The SlidePaths line in the same section must not be read as an image.
constexpr const char* kPlasma = R"([ActionPlugins][0]
RightButton;NoModifier=org.kde.contextmenu

[Containments][1]
plugin=org.kde.plasma.folder
wallpaperplugin=org.kde.image

[Containments][1][Wallpaper][org.kde.image][General]
Image=file:///usr/share/wallpapers/Next/
SlidePaths=/usr/share/wallpapers/

[Containments][2][Wallpaper][org.kde.image][General]
Image=/pics/other.png
)";

// The MATE case sets only DESKTOP_SESSION and so covers the fallback variable; the Plasma case
// sets XDG_CONFIG_HOME without HOME. The openbox case has a valid GNOME key and picture, yet
// expects none, because the desktop's name decides what is read.
TEST(WallpaperPath, EachDesktopIsReadWhereItKeepsItsPicture) {
  struct Case {
    // Printed when the case fails, to tell the rows apart.
    const char* what;
    Session session;
    std::optional<std::string> expected;
  };
  // Must agree with the HOME that the Xfce case sets, as Find builds the same path from it.
  const std::string config = "/home/a/.config/";
  const Case cases[] = {
      {"GNOME's picture uri, escaped",
       {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"HOME", "/home/a"}},
        {{"org.gnome.desktop.background picture-uri", "file:///pics/my%20sea.jpg"}},
        {},
        {"/pics/my sea.jpg"}},
       "/pics/my sea.jpg"},
      {"GNOME in the dark style shows its dark picture",
       {{{"XDG_CURRENT_DESKTOP", "GNOME"}},
        {{"org.gnome.desktop.background picture-uri", "file:///pics/day.jpg"},
         {"org.gnome.desktop.background picture-uri-dark", "file:///pics/night.jpg"},
         {"org.gnome.desktop.interface color-scheme", "prefer-dark"}},
        {},
        {"/pics/day.jpg", "/pics/night.jpg"}},
       "/pics/night.jpg"},
      {"GNOME's schema not installed",
       {{{"XDG_CURRENT_DESKTOP", "GNOME"}}, {}, {}, {"/pics/day.jpg"}},
       std::nullopt},
      {"a file that is gone",
       {{{"XDG_CURRENT_DESKTOP", "GNOME"}},
        {{"org.gnome.desktop.background picture-uri", "file:///pics/gone.jpg"}},
        {},
        {}},
       std::nullopt},
      {"Cinnamon",
       {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}},
        {{"org.cinnamon.desktop.background picture-uri", "file:///pics/c.jpg"}},
        {},
        {"/pics/c.jpg"}},
       "/pics/c.jpg"},
      {"MATE keeps a plain path",
       {{{"DESKTOP_SESSION", "mate"}},
        {{"org.mate.background picture-filename", "/pics/m.png"}},
        {},
        {"/pics/m.png"}},
       "/pics/m.png"},
      {"Xfce: the first workspace of the first monitor",
       {{{"XDG_CURRENT_DESKTOP", "XFCE"}, {"HOME", "/home/a"}},
        {},
        {{config + "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml", kXfce}},
        {"/pics/sea & sky.jpg", "/pics/second.jpg"}},
       "/pics/sea & sky.jpg"},
      {"Plasma: the largest picture of the package it names",
       {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", "/cfg"}},
        {},
        {{"/cfg/plasma-org.kde.plasma.desktop-appletsrc", kPlasma}},
        {"/usr/share/wallpapers/Next/contents/images/5120x2880.png"},
        {{"/usr/share/wallpapers/Next/contents/images",
          {"1920x1080.png", "5120x2880.png", "screenshot.png", "x.png"}}}},
       "/usr/share/wallpapers/Next/contents/images/5120x2880.png"},
      {"another desktop, or none said",
       {{{"XDG_CURRENT_DESKTOP", "openbox"}},
        {{"org.gnome.desktop.background picture-uri", "file:///pics/day.jpg"}},
        {},
        {"/pics/day.jpg"}},
       std::nullopt},
  };
  // Find uses the temporary Desktop only during the call, while its session lives on in the table.
  for (const auto& c : cases)
    EXPECT_EQ(WallpaperPath::Find(c.session.Desktop()), c.expected) << c.what;
}

// The escapes that must fail are a zero byte and one cut short at the end of the text. Among the
// XML inputs, an unknown entity spoils the value and a tag without its end stops the scan.
TEST(WallpaperPath, OnlyLocalAbsolutePathsComeOutOfWhatTheDesktopSays) {
  const std::pair<const char*, std::optional<std::string>> uris[] = {
      {"file:///a/b%C3%A9.jpg", "/a/b\xc3\xa9.jpg"},
      {"file://localhost/a.jpg", "/a.jpg"},
      {"  /plain/path.png\n", "/plain/path.png"},
      {"https://example.org/a.jpg", std::nullopt},
      {"file://server/a.jpg", std::nullopt},
      {"relative/a.jpg", std::nullopt},
      {"file:///a%00b.jpg", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"", std::nullopt},
  };
  // Compares bytes, so the expected letter is spelled as its two UTF-8 bytes.
  for (const auto& [uri, path] : uris) EXPECT_EQ(WallpaperPath::FromUri(uri), path) << uri;
  // Damaged files give nothing, not a crash.
  for (const char* xml : {"<property name=\"last-image\" value=\"/a&bogus;\"/>",
                          "<property name=\"last-image\" value=\"/a", "<<<>>>", ""})
    EXPECT_EQ(WallpaperPath::FromXfconf(xml), std::nullopt) << xml;
  // The section and key are right here; only the scheme of the address makes the answer none.
  EXPECT_EQ(WallpaperPath::FromPlasma("[Containments][1][Wallpaper][org.kde.image][General]\n"
                                      "Image=https://example.org/a.jpg\n"),
            std::nullopt);
  // In turn: a size of zero, letters in place of numbers, and a name without a dot.
  EXPECT_EQ(WallpaperPath::LargestInPackage({"0x0.png", "axb.jpg", "12x"}), std::nullopt);
}

}  // namespace
}  // namespace oskel::settings
