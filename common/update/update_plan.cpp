/*
 * Decides whether this copy gets an update plan and whether an automatic check is due, using only
 * its arguments and build-time constants. DirectUpdatePlans::For settles the feed first, then the
 * key, then the versions, and stops at the first thing lacking with a note that says why. The
 * small parsers it calls return none for input they do not accept, so a plan is handed out only
 * when complete. The timing functions are separate and share no state with it.
 */
#include "common/update/update_plan.h"

#include <algorithm>
#include <charconv>

#include "base/base64.h"
#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/install/app_version.h"

#ifndef OSKEL_UPDATE_HOST
// A build may define this itself. It must be a string literal with the bare host, since ProductUrl
// adds the scheme in front and the path behind.
#define OSKEL_UPDATE_HOST "updates.oskel.invalid"
#endif

namespace oskel::common {
namespace {

// Empty text fails, which is how "1..3.0" and a lone "+" are refused by the callers.
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string UpdateFeed::ProductUrl() {
  return std::string("https://") + OSKEL_UPDATE_HOST + "/updates/windows/appcast.xml";
}

std::optional<std::string> UpdateFeed::ReviewUrl(const std::optional<std::string>& text) {
  // The limit applies to the raw text, before trimming, so surrounding blanks count towards the
  // 512 bytes.
  if (!text || text->empty() || text->size() > 512) return std::nullopt;
  std::string_view uri = base::trimWhitespaceAndNewlines(*text);
  for (char c : uri) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without the cast.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  constexpr std::string_view kScheme = "http://";
  if (base::asciiLowercased(uri.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  std::size_t end = uri.find_first_of("/?#");
  std::string_view authority = uri.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : uri.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::size_t colon = authority.rfind(':');
  // In "[::1]" the last colon is inside the brackets and is no port separator; in "[::1]:8080" it
  // follows them. The colon test comes first, so front() is never called on an empty authority.
  if (colon == std::string_view::npos ||
      (authority.front() == '[' && colon < authority.find(']'))) {
    return std::nullopt;  // no port: the default, which a review feed may not use
  }
  std::string host = base::asciiLowercased(authority.substr(0, colon));
  std::string_view portText = authority.substr(colon + 1);
  if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") return std::nullopt;
  unsigned port = 0;
  // At most five digits means 99999 at the largest, so from_chars cannot overflow and its result
  // needs no check.
  if (!allDigits(portText) || portText.size() > 5) return std::nullopt;
  std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (port == 0 || port > 65535 || port == 80) return std::nullopt;
  std::string path(rest.empty() || rest.front() != '/' ? "/" + std::string(rest)
                                                       : std::string(rest));
  return "http://" + host + ":" + std::to_string(port) + path;
}

std::optional<std::string> UpdateKey::Parse(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = base::trimWhitespaceAndNewlines(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto bytes = base::decodeBase64(line);
    // 32 bytes in padded base64 take 44 characters. The first line with content decides: if it
    // does not fit, later lines are not tried.
    if (line.size() != 44 || !bytes || bytes->size() != 32) return std::nullopt;
    return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::string> FeedVersions::Build(std::string_view fileVersion) {
  std::string_view parts[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = fileVersion.find('.', start);
    // Checked before the store, so a fifth part ends the parse instead of writing past the array.
    if (count == 4) return std::nullopt;
    parts[count++] = fileVersion.substr(
        start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 4 || parts[3] != "0") return std::nullopt;
  for (auto part : parts) {
    if (!allDigits(part) || part.size() > 5) return std::nullopt;
  }
  return std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::string(parts[2]);
}

// True does not promise a plan: a Direct install counts here whatever its copy, while For also
// requires the Product identity.
bool Updaters::AsksIsland(InstallKind kind, const std::optional<DirectCopy>& copy) {
  return kind == InstallKind::Direct ||
         (kind == InstallKind::TestBuild && copy && copy->Identity == DirectIdentity::Test);
}

std::optional<DirectUpdatePlan> DirectUpdatePlans::For(
    InstallKind kind, const std::optional<DirectCopy>& copy, bool directChannelBuild,
    std::string_view keyText, bool reviewFeedsAllowed, const std::optional<std::string>& reviewFeed,
    const std::optional<std::string>& displayVersion, std::string_view fileVersion,
    std::string& note) {
  note.clear();
  if (!directChannelBuild) {
    note = "no updater in this build (not a direct-channel build)";
    return std::nullopt;
  }
  DirectUpdatePlan plan;
  // Install kind and identity must agree. A test copy can only ever get a review feed, never the
  // product feed, and only when review feeds are allowed.
  if (kind == InstallKind::Direct && copy && copy->Identity == DirectIdentity::Product) {
    plan.FeedUrl = UpdateFeed::ProductUrl();
  } else if (kind == InstallKind::TestBuild && copy && copy->Identity == DirectIdentity::Test &&
             reviewFeedsAllowed) {
    auto review = UpdateFeed::ReviewUrl(reviewFeed);
    if (!review) {
      note = "test identity: no loopback review feed (OSKEL_REVIEW_FEED)";
      return std::nullopt;
    }
    plan.FeedUrl = *review;
    plan.Review = true;
  } else {
    note = "no updater for this copy (" + std::string(toString(kind));
    if (copy) note += ", " + std::string(toString(copy->Identity));
    note += ")";
    return std::nullopt;
  }
  auto key = UpdateKey::Parse(keyText);
  if (!key) {
    note =
        "updates inactive: the update key is still the placeholder "
        "(windows/installer/update-public-key.txt)";
    return std::nullopt;
  }
  auto build = FeedVersions::Build(fileVersion);
  auto display = displayVersion ? AppVersionInfo::Parse(*displayVersion) : std::nullopt;
  if (!build || !display) {
    note = "updates inactive: a development build has no version to compare";
    return std::nullopt;
  }
  plan.PublicKey = *key;
  plan.BuildVersion = *build;
  plan.DisplayVersion = *display;
  note = "updates: " +
         (plan.Review ? "review feed " + plan.FeedUrl : std::string("the product feed")) +
         ", version " + *display + " (build " + *build + ")";
  return plan;
}

std::optional<std::int64_t> AutoUpdateCheck::Seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = base::trimWhitespaceAndNewlines(*text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Only one sign was removed, so "+-5" still has a "-" here and fails.
  if (!allDigits(t)) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  // The digits were read as a positive int64, so the negation cannot overflow. The lowest int64
  // itself is refused, as its digits do not fit.
  return negative ? -value : value;
}

bool AutoUpdateCheck::Due(const std::optional<std::string>& ownLastCheck,
                          const std::optional<std::string>& libraryLastCheck,
                          std::int64_t nowUnixSeconds, bool automaticChecksEnabled) {
  if (!automaticChecksEnabled) return false;
  auto own = Seconds(ownLastCheck);
  auto library = Seconds(libraryLastCheck);
  if (!own && !library) return true;
  // Takes the later of the two times. When one is absent, the other fills both places, so the 0 is
  // never reached: 1000 and none give 1000.
  std::int64_t last =
      std::max(own.value_or(library.value_or(0)), library.value_or(own.value_or(0)));
  // Years 1 to 9999.
  last = std::clamp<std::int64_t>(last, -62135596800LL, 253402300799LL);
  // The clamp keeps an extreme stored value from overflowing this subtraction. Exactly 86400
  // seconds is due, 86399 is not.
  return nowUnixSeconds < last || nowUnixSeconds - last >= 24 * 3600;
}

}  // namespace oskel::common
