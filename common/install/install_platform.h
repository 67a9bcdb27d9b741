#pragma once
// What the install situation asks of the platform: package identity, the
// installer's registry entry, the stored environment, the program's own
// folder, the taskbar identity. Platforms implement this header
// (install_platform_linux.cpp, install_platform_win32.cpp). Linux has no
// packages, no installer registry and no taskbar identities: those answer
// none.

#include <optional>
#include <string>

namespace oskel::common::InstallPlatform {

std::optional<std::string> PackageFullName();
std::optional<std::string> PackageFamilyName();
// The direct installer's recorded install location of an application.
std::optional<std::string> InstallLocationOf(const std::string& appId);
// The environment a new session gives every program, kept apart from any
// one process: on Windows the user's and the machine's registry
// environment (the keys Environment of HKEY_CURRENT_USER and
// SYSTEM\CurrentControlSet\Control\Session Manager\Environment of
// HKEY_LOCAL_MACHINE); on Linux systemd's environment.d folders
// (the user's $XDG_CONFIG_HOME/environment.d, else ~/.config/environment.d,
// and the machine's /etc/environment.d), which a desktop session's programs
// are started with.
enum class KeptEnvironment { User, Machine };
// The variable's value there, expanded as the session would expand it; none
// when it is not set there or cannot be read.
std::optional<std::string> KeptVariable(const std::string& name, KeptEnvironment where);
// The folder that holds the running program.
std::string ProgramFolder();
// The island program's and the settings program's file names in an
// installation folder.
const char* IslandProgramFile();
const char* SettingsProgramFile();
// Sets the process's taskbar identity; false when the platform has none.
bool SetTaskbarIdentity(const std::string& identity);

}  // namespace oskel::common::InstallPlatform
