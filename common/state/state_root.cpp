/*
 * Works out the state folder's path and hashes it into names that programs can share. Resolve
 * sends only an override through FullPath, while InstanceName hashes the path it is given after
 * trimming and upper-casing it. Programs therefore meet on a name only when they pass the same
 * path, apart from case and trailing slashes.
 */
#include "common/state/state_root.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/lowercase.h"

namespace oskel::common {
namespace {

// A path of slashes alone comes back empty, which is why FullPath has to give a root its slash
// again.
std::string_view rootWithoutTrailingSlashes(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return path;
}

}  // namespace

std::string StateRoot::FullPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  // On an error the path is normalized as given, and may then stay relative.
  if (ec) full = path;
  // "/" form on every system: the callers split paths at "/".
  std::string text = full.lexically_normal().generic_string();
  // "/srv/test/../state/" is "/srv/state/" after normalizing and loses its last slash here.
  std::string trimmed(rootWithoutTrailingSlashes(text));
  // A root keeps its slash ("/", "C:/"): "C:" alone names the drive's
  // current folder.
  if (std::filesystem::path(text).has_root_directory() &&
      !std::filesystem::path(trimmed).has_root_directory())
    trimmed += '/';
  return trimmed;
}

StateRoot StateRoot::Resolve(const std::optional<std::string>& overridePath,
                             const std::string& localAppData) {
  if (overridePath && !overridePath->empty()) return StateRoot{FullPath(*overridePath), true};
  return StateRoot{localAppData + "/Oskel", false};
}

std::string StateRoot::InstanceName(const std::string& stateRoot, std::string_view name) {
  std::string key = base::uppercased(rootWithoutTrailingSlashes(stateRoot));
  std::string hex = base::uppercased(base::sha256Hex(key).substr(0, 16));
  std::string out = "Local\\Oskel.";
  out += hex;
  out += '.';
  out += name;
  return out;
}

}  // namespace oskel::common
