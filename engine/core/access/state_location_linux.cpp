// Well-known folders on Linux: the XDG data folder stands in for the local
// application-data folder; there is no Windows folder.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

std::optional<std::string> absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  // An empty or relative value counts as unset, which sends the caller on to its next source.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> passwdHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to report, hence the fixed size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves result null, so both are
  // tested.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || result->pw_dir[0] != '/')
    return std::nullopt;
  // pw_dir points into buf, so the text must be copied before buf is destroyed.
  return std::string(result->pw_dir);
}

}  // namespace

std::optional<std::string> KnownFolders::profile() {
  if (auto home = absoluteEnv("HOME")) return standardizedPath(*home);
  return passwdHome();
}

std::string KnownFolders::userHomeFallback() {
  return passwdHome().value_or("/");
}

std::optional<std::string> KnownFolders::localAppData() {
  if (auto data = absoluteEnv("XDG_DATA_HOME")) return standardizedPath(*data);
  auto home = profile();
  if (!home) return std::nullopt;
  return appendPathComponent(*home, ".local/share");
}

std::optional<std::string> KnownFolders::userCache() {
  if (auto cache = absoluteEnv("XDG_CACHE_HOME")) return standardizedPath(*cache);
  auto home = profile();
  if (!home) return std::nullopt;
  return appendPathComponent(*home, ".cache");
}

std::optional<std::string> KnownFolders::windows() {
  return std::nullopt;
}

std::string KnownFolders::userTemporary() {
  std::string t = absoluteEnv("TMPDIR").value_or("/tmp");
  return t;
}

std::string KnownFolders::currentDirectory() {
  std::vector<char> buf(4096);
  // Any failure leads to a retry, not just a buffer that is too small. The size doubles from 4096
  // to 1 MiB, so a folder that cannot be named costs nine calls before "/" is returned.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (buf.size() >= (1u << 20)) return "/";
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace oskel::engine
