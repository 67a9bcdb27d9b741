/*
 * Fills in the five ways in which the wallpaper search looks at the running system: environment,
 * GSettings, text files, a file check and a folder listing. The search itself happens in Find,
 * which gets them all together on the last line. A place that cannot be looked into gives none,
 * false or an empty list instead of ending the program.
 */
#include <gio/gio.h>

#include <filesystem>

#include "base/file_io.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/logic/appearance/wallpaper_path.h"

namespace oskel::settings::gtk {
namespace {

// A string key of an installed schema; none when the schema or the key is
// not there (GSettings would end the program for an unknown schema).
std::optional<std::string> settingOf(const std::string& schema, const std::string& key) {
  // GLib owns the default source, so it is not released here; it is null when no schemas are
  // installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  // TRUE searches the parent sources too. The schema found is a reference of ours, released at the
  // end whether or not the key gave a value.
  GSettingsSchema* found = g_settings_schema_source_lookup(source, schema.c_str(), TRUE);
  if (!found) return std::nullopt;
  std::optional<std::string> value;
  if (g_settings_schema_has_key(found, key.c_str())) {
    GSettingsSchemaKey* k = g_settings_schema_get_key(found, key.c_str());
    // Reading a key of another type as a string is a programming error to GSettings, so the type
    // is checked first.
    bool text =
        g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE_STRING);
    g_settings_schema_key_unref(k);
    if (text) {
      GSettings* settings = g_settings_new_full(found, nullptr, nullptr);
      gchar* v = g_settings_get_string(settings, key.c_str());
      if (v) value = v;
      g_free(v);
      g_object_unref(settings);
    }
  }
  g_settings_schema_unref(found);
  return value;
}

}  // namespace

std::optional<std::string> DesktopPicture::WallpaperPath() {
  settings::WallpaperPath::Desktop desktop;
  desktop.Variable = [](const std::string& name) -> std::optional<std::string> {
    const char* v = g_getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  desktop.Setting = settingOf;
  desktop.ReadText = [](const std::string& path) -> std::optional<std::string> {
    auto text = base::readFileLimited(path, settings::WallpaperPath::kMostConfigBytes);
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
  };
  desktop.IsFile = [](const std::string& path) {
    std::error_code ec;
    // With `ec` a path that cannot be examined answers false instead of throwing.
    return std::filesystem::is_regular_file(path, ec);
  };
  desktop.List = [](const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // A package holds a few sizes; a folder of thousands is not one.
    for (int n = 0; !ec && it != end && n < 256; it.increment(ec), ++n)
      names.push_back(it->path().filename().string());
    return names;
  };
  return settings::WallpaperPath::Find(desktop);
}

}  // namespace oskel::settings::gtk
