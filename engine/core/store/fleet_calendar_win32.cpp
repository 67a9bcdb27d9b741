#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/wide_text.h"

namespace oskel::engine {

// "TZ" when set, else the system's zone key (such as "China Standard Time"),
// else "UTC".
std::string localTimeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) return tz;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
      zone.TimeZoneKeyName[0] != L'\0') {
    return base::narrowText(zone.TimeZoneKeyName);
  }
  return "UTC";
}

}  // namespace oskel::engine
