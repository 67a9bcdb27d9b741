#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace oskel::engine {

// "TZ" when set, else the zone that /etc/localtime links to, else "UTC".
std::string localTimeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string name(tz);
    if (name.front() == ':') name.erase(0, 1);
    if (!name.empty()) return name;
  }
  std::error_code ec;
  std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  if (!ec) {
    auto at = target.find("zoneinfo/");
    if (at != std::string::npos && at + 9 < target.size()) return target.substr(at + 9);
  }
  return "UTC";
}

}  // namespace oskel::engine
