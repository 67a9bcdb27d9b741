// Internet date-time texts (RFC 3339) as agents write them. Property: a text
// that reads as a time writes as universal time to the millisecond, and that
// text reads back as the same millisecond and writes the same text again.

#include <cmath>

#include "base/internet_date_time.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fractional = base::parseInternetDateTime(text, true);
  auto plain = base::parseInternetDateTime(text, false);
  fuzz::Check(!(fractional && plain), "a text has a fraction or it has none");
  auto either = base::parseInternetDateTimeEither(text);
  fuzz::Check(either.has_value() == (fractional || plain), "either form reads as its own");
  if (!either) return 0;
  fuzz::Check(std::isfinite(either->sinceReference), "a time is a number");
  std::string written = base::formatInternetDateTime(*either);
  // The last moments of 9999 can round into a year of five digits, and an
  // offset can carry the first hours of year 0 into the year before it.
  if (written.size() != 24 || written.compare(0, 4, "9999") == 0 || written[0] == '-') return 0;
  auto back = base::parseInternetDateTime(written, true);
  fuzz::Check(back.has_value(), "a written time reads back");
  fuzz::Check(std::fabs(back->sinceReference - either->sinceReference) < 0.0011,
              "to the millisecond");
  fuzz::Check(base::formatInternetDateTime(*back) == written, "and writes the same text");
  return 0;
}
