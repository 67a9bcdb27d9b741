#pragma once
// Whether this copy updates itself, from which feed, with which key and
// versions; and when the daily automatic check is due. Pure decisions: the
// island's updater acts on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/install/direct_install.h"

namespace oskel::common {

struct DirectUpdatePlan {
  std::string FeedUrl;
  std::string PublicKey;  // base64 of the feed's Ed25519 key
  std::string BuildVersion;
  std::string DisplayVersion;
  bool Review = false;  // a local review feed
  bool operator==(const DirectUpdatePlan&) const = default;
};

struct UpdateFeed {
  // The appcast of the product's own feed.
  static std::string ProductUrl();
  // A loopback http address with an explicit port other than 80 and no user
  // information, normalised; none for anything else.
  static std::optional<std::string> ReviewUrl(const std::optional<std::string>& text);
};

struct UpdateKey {
  // The first line that is neither blank nor a "#" comment, when it is 44
  // characters of base64 for exactly 32 bytes.
  static std::optional<std::string> Parse(std::string_view text);
};

struct FeedVersions {
  // "a.b.c.0" (parts of 1 to 5 digits) gives "a.b.c".
  static std::optional<std::string> Build(std::string_view fileVersion);
};

struct Updaters {
  static bool AsksIsland(InstallKind kind, const std::optional<DirectCopy>& copy);
};

struct DirectUpdatePlans {
  // The plan, or none; `note` is the log line either way.
  static std::optional<DirectUpdatePlan> For(InstallKind kind,
                                             const std::optional<DirectCopy>& copy,
                                             bool directChannelBuild, std::string_view keyText,
                                             bool reviewFeedsAllowed,
                                             const std::optional<std::string>& reviewFeed,
                                             const std::optional<std::string>& displayVersion,
                                             std::string_view fileVersion, std::string& note);
};

struct AutoUpdateCheck {
  // Whole seconds since 1970: optional white space and sign, then digits.
  static std::optional<std::int64_t> Seconds(const std::optional<std::string>& text);
  // Due when no time is stored, when the later stored time is in the future
  // (the clock went back), or when it is a day old or older.
  static bool Due(const std::optional<std::string>& ownLastCheck,
                  const std::optional<std::string>& libraryLastCheck, std::int64_t nowUnixSeconds,
                  bool automaticChecksEnabled);
};

}  // namespace oskel::common
