/*
 * Turns amounts, durations, money and activities into the short strings, poses and colours the
 * panel shows. No function here keeps state; wording that depends on language comes from the
 * PanelText passed in. Missing or negative amounts, durations and money give an empty string
 * instead of a zero, so callers can test for "nothing to show". Tokens and Money work in integers
 * and share fixedDecimals for the last step; both cut a lower bound instead of rounding it, so
 * that it never claims more than was measured.
 */
#include "motion/panel/panel_format.h"

#include <cmath>
#include <limits>

#include "base/lowercase.h"
#include "base/utf8.h"

namespace oskel::motion {
namespace {

constexpr PanelColour kAnthropic{217, 119, 87};
constexpr PanelColour kOpenAi{143, 211, 199};
constexpr PanelColour kGrey{142, 142, 147};

// Callers pass 0 to 6; beyond 18 the result would no longer fit in 64 bits.
std::int64_t powerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// `units` in hundredths (or whole units) written with exactly `decimals` places.
std::string fixedDecimals(std::int64_t units, int decimals) {
  if (decimals == 0) return PanelFormat::Digits(units);
  std::int64_t scale = powerOfTen(decimals);
  std::string fraction = PanelFormat::Digits(units % scale);
  // Restores the zeros lost in the remainder: 105 with two decimals leaves "5", which becomes "05"
  // and gives "1.05". This needs `units` of zero or more, since a minus sign would upset the
  // padding.
  fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
  return PanelFormat::Digits(units / scale) + "." + fraction;
}

std::string_view mark(PanelQuality quality) {
  switch (quality) {
    case PanelQuality::AtLeast:
      return "≥";
    case PanelQuality::About:
      return "≈";
    default:
      return "";
  }
}

}  // namespace

std::string PanelFormat::Digits(std::int64_t value) {
  return std::to_string(value);
}

std::string PanelFormat::Duration(std::optional<double> seconds, const common::PanelText& texts) {
  // The finite check comes before any arithmetic, because converting NaN or infinity to an integer
  // is undefined.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return {};
  double wholeMinutes = std::floor(*seconds / 60);
  // 2^63 is exact in a double; anything at or beyond it saturates.
  std::int64_t minutes = wholeMinutes >= 9223372036854775808.0
                             ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(wholeMinutes);
  // Minutes are cut, not rounded: 3725 s is 62 minutes and shows as 1 hour 2 minutes, while 59 s
  // shows as 0 minutes.
  if (minutes < 60) return texts.Minutes(static_cast<std::int32_t>(minutes));
  std::int64_t hours = minutes / 60;
  // Only the hours are capped; the minutes below still come from the full count.
  if (hours > std::numeric_limits<std::int32_t>::max())
    hours = std::numeric_limits<std::int32_t>::max();
  return texts.HoursMinutes(static_cast<std::int32_t>(hours),
                            static_cast<std::int32_t>(minutes % 60));
}

std::string PanelFormat::Elapsed(std::optional<std::int64_t> since, std::int64_t now,
                                 const common::PanelText& texts) {
  // Times are in milliseconds. A start after `now` gives a negative duration, which Duration turns
  // into an empty string.
  if (!since) return {};
  // In doubles: the difference of two extreme times must not overflow.
  return Duration((static_cast<double>(now) - static_cast<double>(*since)) / 1000.0, texts);
}

std::string PanelFormat::Tokens(const std::optional<PanelAmount>& amount) {
  if (!amount || amount->Value < 0) return {};
  std::int64_t value = amount->Value;
  bool atLeast = amount->Quality == PanelQuality::AtLeast;
  std::string out(mark(amount->Quality));
  if (value < 1000) return out + Digits(value);
  if (value < 1000000) {
    // Thousands, cut for a lower bound, else rounded half up (values are positive).
    std::int64_t k = atLeast ? value / 1000 : (value + 500) / 1000;
    // Rounding can reach a full thousand, which must not show as "1000K". An exact 999 600 gives k
    // = 1000, falls through and becomes "1.00M"; as a lower bound it is cut to "≥999K".
    if (k < 1000) return out + Digits(k) + "K";
  }
  // Hundredths of a million: cut for a lower bound so it never claims more.
  std::int64_t hundredths = value / 10000;
  // Testing the remainder avoids adding to the value first, which could overflow near the top of
  // the range.
  if (!atLeast && value % 10000 >= 5000) ++hundredths;
  return out + fixedDecimals(hundredths, 2) + "M";
}

std::string PanelFormat::Qualified(std::string_view text, PanelQuality quality, bool complete,
                                   const common::PanelText& texts) {
  // Incomplete coverage turns any figure into a lower bound, even an approximate one.
  if (quality == PanelQuality::AtLeast || !complete) return texts.AtLeast(text);
  if (quality == PanelQuality::About) return texts.About(text);
  return std::string(text);
}

std::string PanelFormat::Money(const std::optional<PanelMoney>& money,
                               const common::PanelText& texts) {
  // The exponent says how many decimal digits the minor unit has. The limit of 6 keeps the powers
  // of ten small.
  if (!money || money->Exponent < 0 || money->Exponent > 6 || money->MinorUnits < 0) return {};
  std::int64_t units = money->MinorUnits;
  std::int64_t scale = powerOfTen(money->Exponent);
  // Two decimals below ten, whole units from ten up; chosen before rounding.
  int decimals = units / scale < 10 ? 2 : 0;
  // Unpriced usage means the true sum may be higher, so the amount is treated as a lower bound
  // whatever its quality.
  bool lowerBound = money->Quality == PanelQuality::AtLeast || money->Unpriced;
  std::int64_t shown;
  if (money->Exponent >= decimals) {
    std::int64_t step = powerOfTen(money->Exponent - decimals);
    shown = units / step;
    // Rounds half up. An exact 9996 with exponent 3 starts below ten and so keeps two decimals:
    // step is 10, 999 rises to 1000, and the text reads "$10.00". An exact 1234 with exponent 2
    // gets no decimals and reads "$12".
    if (!lowerBound && units % step * 2 >= step) ++shown;
  } else {
    // Only an amount below ten gets here, so the product stays small.
    shown = units * powerOfTen(decimals - money->Exponent);
  }
  std::string number = fixedDecimals(shown, decimals);
  std::string text = base::asciiLowercased(money->Currency) == "usd"
                         ? "$" + number
                         : base::uppercased(money->Currency) + " " + number;
  if (lowerBound) return texts.AtLeast(text);
  if (money->Quality == PanelQuality::About) return texts.About(text);
  return text;
}

std::string PanelFormat::Operation(std::optional<PanelActivity> activity,
                                   const std::optional<std::string>& object,
                                   const common::PanelText& texts) {
  if (!activity) return {};
  std::optional<std::string_view> what;
  // An object of nothing but white space counts as absent. Otherwise it is passed on untrimmed.
  if (object && !base::trimWhitespaceAndNewlines(*object).empty()) what = *object;
  switch (*activity) {
    case PanelActivity::Thinking:
      return texts.Thinking(what);
    case PanelActivity::Reading:
      return texts.Reading(what);
    case PanelActivity::Editing:
      return texts.Editing(what);
    case PanelActivity::Command:
      return texts.Command(what);
    case PanelActivity::Search:
      return texts.Searching(what);
    case PanelActivity::Fetch:
      return texts.Fetching(what);
    case PanelActivity::Waiting:
      return texts.WaitingFor(what);
  }
  // Reached only by a value outside the listed activities. Leaving out a default lets the compiler
  // warn when a new activity has no case.
  return {};
}

RigState PanelFormat::State(std::optional<PanelActivity> activity) {
  if (!activity) return RigState::Idle;
  switch (*activity) {
    case PanelActivity::Thinking:
      return RigState::Think;
    case PanelActivity::Reading:
      return RigState::Read;
    case PanelActivity::Editing:
      return RigState::Edit;
    case PanelActivity::Command:
      return RigState::Run;
    default:
      // Searching, fetching and waiting have no pose of their own.
      return RigState::Idle;
  }
}

PanelColour PanelFormat::Provider(const std::optional<std::string>& client,
                                  const std::optional<std::string>& vendor) {
  // A vendor, when given, decides alone: an unknown one gives white and the client is not
  // consulted. Vendors match in any letter case, clients only in lower case.
  if (vendor && !vendor->empty()) {
    std::string lower = base::asciiLowercased(*vendor);
    if (lower == "anthropic") return kAnthropic;
    if (lower == "openai") return kOpenAi;
    return PanelColour::White();
  }
  if (!client || client->empty()) return PanelColour::White();
  if (*client == "claude") return kAnthropic;
  if (*client == "codex") return kOpenAi;
  return kGrey;
}

double PanelFormat::ShareOpacity(std::int32_t index) {
  // Three steps repeat, so neighbouring shares of the same colour can be told apart.
  switch (index % 3) {
    case 0:
      return 0.92;
    case 1:
      return 0.66;
    default:
      return 0.46;
  }
}

std::string PanelFormat::ShortModel(const std::optional<std::string>& model) {
  if (!model) return {};
  constexpr std::string_view kPrefix = "claude-";
  if (model->size() >= kPrefix.size() && model->compare(0, kPrefix.size(), kPrefix) == 0)
    return model->substr(kPrefix.size());
  return *model;
}

// Upper-cases the first character, not the first byte. The lead byte tells the length of the UTF-8
// sequence, so "é" is taken as two bytes.
std::string PanelFormat::Capitalised(std::string_view text) {
  if (text.empty()) return {};
  std::size_t first = 1;
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0xF0)
    first = 4;
  else if (lead >= 0xE0)
    first = 3;
  else if (lead >= 0xC0)
    first = 2;
  // A sequence cut off at the end of the text must not reach past it.
  first = std::min(first, text.size());
  return base::uppercased(text.substr(0, first)) + std::string(text.substr(first));
}

}  // namespace oskel::motion
