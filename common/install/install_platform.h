#pragma once
// What the install situation asks of the platform: package identity, the
// installer's registry entry, the program's own folder, the taskbar identity.
// Platforms implement this header (install_platform_linux.cpp). Linux has no
// packages, no installer registry and no taskbar identities: those answer none.

#include <optional>
#include <string>

namespace oskel::common::InstallPlatform {

std::optional<std::string> PackageFullName();
std::optional<std::string> PackageFamilyName();
// The direct installer's recorded install location of an application.
std::optional<std::string> InstallLocationOf(const std::string& appId);
// The folder that holds the running program.
std::string ProgramFolder();
// The island program's and the settings program's file names in an
// installation folder.
const char* IslandProgramFile();
const char* SettingsProgramFile();
// Sets the process's taskbar identity; false when the platform has none.
bool SetTaskbarIdentity(const std::string& identity);

}  // namespace oskel::common::InstallPlatform
