/*
 * Gives the answers of a program that runs outside any package: each startup task call ends in an
 * exception from noTask, and there is no activation. It also vets links, since WindowsUri::Create
 * is the gate a link passes before a platform's LaunchUri hands it on.
 */
#include "common/install/package_services.h"

#include <cstdio>

#include "base/lowercase.h"

namespace oskel::common {
namespace {

std::string messageOf(std::string_view step, std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  return std::string(step) + " (0x" + hex + ")";
}

// Neither build runs in a package: there is no startup task and no package
// activation on either system.
StartupTaskState noTask(const std::string& taskId) {
  // Throws on every call; the return type only lets the callers write return noTask(taskId).
  throw WinRtException("no startup task " + taskId + " in this package", ResultCodes::kNotFound);
}

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

WinRtException::WinRtException(std::string_view step, std::uint32_t code)
    : std::runtime_error(messageOf(step, code)), code_(code) {}

StartupTaskState PackageStartupTasks::State(const std::string& taskId) {
  return noTask(taskId);
}
StartupTaskState PackageStartupTasks::Enable(const std::string& taskId) {
  return noTask(taskId);
}
StartupTaskState PackageStartupTasks::Disable(const std::string& taskId) {
  return noTask(taskId);
}

std::optional<PackageActivation> PackageActivations::Current() {
  return std::nullopt;
}

WindowsUri WindowsUri::Create(std::string_view text) {
  auto colon = text.find(':');
  // The colon test comes before text[0] is read, so empty text is refused without being indexed.
  bool valid = colon != std::string_view::npos && colon > 0 && text.size() <= 2048 &&
               ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  for (std::size_t i = 0; valid && i < colon; ++i) valid = isSchemeChar(text[i]);
  for (char c : text) {
    // Without the cast, bytes above 0x7F would be negative where char is signed and be refused as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) valid = false;
  }
  if (valid) {
    std::string scheme = base::asciiLowercased(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    bool web =
        (scheme == "http" || scheme == "https") && rest.substr(0, 2) == "//" && rest.size() > 2;
    valid = web || (scheme == "mailto" && !rest.empty());
  }
  if (!valid) throw WinRtException("Uri.CreateUri", ResultCodes::kInvalidArgument);
  return WindowsUri{std::string(text)};
}

}  // namespace oskel::common
