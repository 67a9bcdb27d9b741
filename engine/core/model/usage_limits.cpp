/*
 * Converts the usage-limit types to and from JSON, and their enums to and from text. Each enum has
 * one table that serves both directions, so writing and reading can't drift apart. The struct
 * functions come in pairs that must use the same keys and agree on which may be absent. They nest:
 * an account holds windows, and a window holds a scope and perhaps a projection, each converted by
 * its own pair.
 */
#include "engine/core/model/usage_limits.h"

namespace oskel::engine {
namespace {
// These texts are what the JSON holds, so changing one makes JSON with the former text unreadable.
// A new enumerator needs a row here and a larger array size: too many rows fail to compile, while
// too few leave a value-initialised entry.
constexpr std::array<base::EnumText<LimitKind>, 6> kLimitKindTexts{{
    {LimitKind::session, "session"},
    {LimitKind::weeklyAll, "weeklyAll"},
    {LimitKind::weeklyScoped, "weeklyScoped"},
    {LimitKind::rate, "rate"},
    {LimitKind::spend, "spend"},
    {LimitKind::other, "other"},
}};
constexpr std::array<base::EnumText<LimitFreshness>, 3> kFreshnessTexts{{
    {LimitFreshness::fresh, "fresh"},
    {LimitFreshness::stale, "stale"},
    {LimitFreshness::resetDue, "resetDue"},
}};
constexpr std::array<base::EnumText<AccountBinding>, 3> kBindingTexts{{
    {AccountBinding::verifiedAccount, "verifiedAccount"},
    {AccountBinding::localRootEpoch, "localRootEpoch"},
    {AccountBinding::unresolved, "unresolved"},
}};
}  // namespace

std::string_view toString(LimitKind v) {
  return base::enumToText(v, kLimitKindTexts);
}
// Gives nullopt for text outside the table. The match is exact, so "Session" and "session " are
// not read as session.
std::optional<LimitKind> parseLimitKind(std::string_view t) {
  return base::enumFromText(t, kLimitKindTexts);
}
Json toJson(LimitKind v) {
  return Json(std::string(toString(v)));
}
// There is no return value to carry a failure: unlisted text surfaces as a failed result from
// base::decodeJsonValue, where parseLimitKind would give nullopt.
void fromJson(const Json& j, LimitKind& out) {
  out = base::enumFromJson(j, kLimitKindTexts, "limit kind");
}

std::string_view toString(LimitFreshness v) {
  return base::enumToText(v, kFreshnessTexts);
}
std::optional<LimitFreshness> parseLimitFreshness(std::string_view t) {
  return base::enumFromText(t, kFreshnessTexts);
}
Json toJson(LimitFreshness v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, LimitFreshness& out) {
  out = base::enumFromJson(j, kFreshnessTexts, "limit freshness");
}

std::string_view toString(AccountBinding v) {
  return base::enumToText(v, kBindingTexts);
}
std::optional<AccountBinding> parseAccountBinding(std::string_view t) {
  return base::enumFromText(t, kBindingTexts);
}
Json toJson(AccountBinding v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, AccountBinding& out) {
  out = base::enumFromJson(j, kBindingTexts, "account binding");
}

// Absent identifiers are left out and not written as null, so a scope with just a bucket becomes
// {"bucket":"five_hour"}.
Json toJson(const LimitScope& v) {
  return JsonObjectWriter()
      .field("bucket", v.bucket)
      .optional("modelID", v.modelID)
      .optional("surfaceID", v.surfaceID)
      .take();
}

void fromJson(const Json& j, LimitScope& out) {
  JsonObjectReader r(j, "a limit scope");
  r.required("bucket", out.bucket);
  r.optional("modelID", out.modelID);
  r.optional("surfaceID", out.surfaceID);
}

// No field is optional here, because a window has either a whole projection or none. An infinite
// or NaN usedSharePerSecond makes base::encodeJson fail.
Json toJson(const LimitProjection& v) {
  return JsonObjectWriter()
      .field("runsOutAt", v.runsOutAt)
      .field("basisStart", v.basisStart)
      .field("basisEnd", v.basisEnd)
      .field("observations", v.observations)
      .field("usedSharePerSecond", v.usedSharePerSecond)
      .take();
}

// The observation count must be a whole number; 2.5 is refused.
void fromJson(const Json& j, LimitProjection& out) {
  JsonObjectReader r(j, "a limit projection");
  r.required("runsOutAt", out.runsOutAt);
  r.required("basisStart", out.basisStart);
  r.required("basisEnd", out.basisEnd);
  r.required("observations", out.observations);
  r.required("usedSharePerSecond", out.usedSharePerSecond);
}

// Leaving out absent figures lets a reader tell "not reported" from a reported zero. A window with
// no optional field set is written with five keys: id, kind, label, scope and freshness.
Json toJson(const LimitWindow& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("kind", v.kind)
      .field("label", v.label)
      .field("scope", v.scope)
      .optional("usedShare", v.usedShare)
      .optional("resetsAt", v.resetsAt)
      .optional("durationSeconds", v.durationSeconds)
      .optional("cycleStart", v.cycleStart)
      .optional("spendUsed", v.spendUsed)
      .optional("spendCap", v.spendCap)
      .optional("isActive", v.isActive)
      .field("freshness", v.freshness)
      .optional("staleAt", v.staleAt)
      .optional("projection", v.projection)
      .take();
}

// Nothing is derived while reading: staleAt and projection are taken as stored, and freshness must
// be present although the struct has a default for it.
void fromJson(const Json& j, LimitWindow& out) {
  JsonObjectReader r(j, "a limit window");
  r.required("id", out.id);
  r.required("kind", out.kind);
  r.required("label", out.label);
  r.required("scope", out.scope);
  r.optional("usedShare", out.usedShare);
  r.optional("resetsAt", out.resetsAt);
  r.optional("durationSeconds", out.durationSeconds);
  r.optional("cycleStart", out.cycleStart);
  r.optional("spendUsed", out.spendUsed);
  r.optional("spendCap", out.spendCap);
  r.optional("isActive", out.isActive);
  r.required("freshness", out.freshness);
  r.optional("staleAt", out.staleAt);
  r.optional("projection", out.projection);
}

// Credits with no figures become {}, which an account still keeps apart from having no credits,
// where the key is missing.
Json toJson(const Credits& v) {
  return JsonObjectWriter()
      .optional("balance", v.balance)
      .optional("unlimited", v.unlimited)
      .optional("resetsAvailable", v.resetsAvailable)
      .optional("nextExpiry", v.nextExpiry)
      .take();
}

void fromJson(const Json& j, Credits& out) {
  JsonObjectReader r(j, "credits");
  r.optional("balance", out.balance);
  r.optional("unlimited", out.unlimited);
  r.optional("resetsAvailable", out.resetsAvailable);
  r.optional("nextExpiry", out.nextExpiry);
}

Json toJson(const LimitAccount& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("client", v.client)
      .field("binding", v.binding)
      .field("displayName", v.displayName)
      .optional("plan", v.plan)
      .field("windows", v.windows)
      .optional("credits", v.credits)
      .take();
}

// An empty list of windows is accepted, but a missing key is refused. So is a binding outside its
// table, such as "verified".
void fromJson(const Json& j, LimitAccount& out) {
  JsonObjectReader r(j, "a limit account");
  r.required("id", out.id);
  r.required("client", out.client);
  r.required("binding", out.binding);
  r.required("displayName", out.displayName);
  r.optional("plan", out.plan);
  r.required("windows", out.windows);
  r.optional("credits", out.credits);
}

}  // namespace oskel::engine
