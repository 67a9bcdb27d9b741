#include <filesystem>
#include <system_error>

#include "common/install/install_platform.h"

namespace oskel::common::InstallPlatform {

std::optional<std::string> PackageFullName() {
  return std::nullopt;
}
std::optional<std::string> PackageFamilyName() {
  return std::nullopt;
}
std::optional<std::string> InstallLocationOf(const std::string&) {
  return std::nullopt;
}

std::string ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

const char* IslandProgramFile() {
  return "Oskel";
}

const char* SettingsProgramFile() {
  return "OskelSettings";
}

bool SetTaskbarIdentity(const std::string&) {
  return false;
}

}  // namespace oskel::common::InstallPlatform
