/*
 * Keeps the login entry as one desktop file: Write replaces it whole with LoginItem's text, and
 * Read hands it back to LoginItem's parser.
 */
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/login/login_entry.h"
#include "common/login/login_item.h"
#include "common/state/small_file.h"

namespace oskel::common::LoginEntry {
namespace fs = std::filesystem;

std::string DefaultPlace() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored; with HOME=/home/u the result is then
  // /home/u/.config/autostart.
  if (config && config[0] == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/") + "/.config/autostart";
}

std::string Where(const std::string& place) {
  return (fs::path(place) / "Oskel.desktop").string();
}

Stored Read(const std::string& place) {
  std::string bytes;
  if (SmallFile::TryRead(Where(place), bytes) != SmallRead::Read) return {};
  auto entry = LoginItem::ParseDesktopEntry(SmallFile::Text(bytes));
  return Stored{entry.Command, entry.SwitchedOff};
}

// The command goes unused, since the Exec line quotes the path by its own rules. Replacing the
// file also drops a Hidden=true in it.
void Write(const std::string& place, const std::string& executable, const std::string&) {
  fs::create_directories(place);
  auto written = SmallFile::WriteAtomic(Where(place), LoginItem::DesktopEntryFor(executable));
  if (!written) throw std::runtime_error(written.error().message);
}

void Remove(const std::string& place) {
  std::error_code ec;
  fs::remove(Where(place), ec);
  if (ec) throw std::runtime_error(ec.message());
}

}  // namespace oskel::common::LoginEntry
