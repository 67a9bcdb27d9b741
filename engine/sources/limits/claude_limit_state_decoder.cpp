// The Claude Code state file as a limit reading: its limit entries, the
// older fixed windows they do not already describe, model-scoped weekly
// windows and spend windows.

#include <set>

#include "engine/core/limits/limit_identity.h"
#include "engine/sources/limits/passive_limit_decoder.h"

namespace oskel::engine {
namespace {

using Schema = LimitJSONSchema;
using Kind = LimitJSONValue::Kind;

// The shape handed to the JSON decoder, built from the inside out so that shared parts such as
// `money` and `legacy` are written once. The static is filled on the first call and shared by
// later ones.
const Schema& claudeSchema() {
  static const Schema schema = [] {
    const auto s = Schema::scalar();
    const Schema money = Schema::object({{"amount_minor", s}, {"currency", s}, {"exponent", s}});
    const Schema scope = Schema::object(
        {{"model", Schema::object({{"id", s}})}, {"surface", Schema::object({{"id", s}})}});
    const Schema window = Schema::object({{"kind", s},
                                          {"group", s},
                                          {"id", s},
                                          {"percent", s},
                                          {"is_active", s},
                                          {"resets_at", s},
                                          {"scope", scope}});
    const Schema legacy = Schema::object({{"utilization", s}, {"resets_at", s}});
    const Schema spend = Schema::object(
        {{"used", money}, {"limit", money}, {"percent", s}, {"is_enabled", s}, {"resets_at", s}});
    const Schema utilization = Schema::object(
        {{"limits", Schema::array(window)},
         {"five_hour", legacy},
         {"seven_day", legacy},
         {"seven_day_opus", legacy},
         {"seven_day_sonnet", legacy},
         {"seven_day_fable", legacy},
         {"model_scoped",
          Schema::array(Schema::object({{"model_id", s}, {"utilization", s}, {"resets_at", s}}))},
         {"spend", spend},
         {"extra_usage",
          Schema::object({{"is_enabled", s}, {"utilization", s}, {"resets_at", s}})}});
    return Schema::object(
        {{"oauthAccount", Schema::object({{"accountUuid", s}})},
         {"cachedUsageUtilization",
          Schema::object({{"accountUuid", s}, {"fetchedAtMs", s}, {"utilization", utilization}})}});
  }();
  return schema;
}

// Translates an entry's "kind" text into the enum, a label and a window length in seconds: 18000
// is 5 hours and 604800 is 7 days.
struct KindRow {
  std::string_view text;
  LimitKind kind;
  std::string_view label;
  std::optional<double> duration;
};
constexpr KindRow kKinds[] = {{"session", LimitKind::session, "5-hour", 18000},
                              {"weekly_all", LimitKind::weeklyAll, "Weekly", 604800},
                              {"weekly_scoped", LimitKind::weeklyScoped, "Weekly scoped", 604800}};

// One older fixed window. `kindName` must be spelled as in `kKinds`, because it goes into the
// coverage key that decides whether a limit entry already describes this window.
struct LegacyRow {
  std::string_view member;
  LimitKind kind;
  std::string_view kindName;
  double duration;
  std::optional<std::string_view> model;
};
constexpr LegacyRow kLegacy[] = {
    {"five_hour", LimitKind::session, "session", 18000, std::nullopt},
    {"seven_day", LimitKind::weeklyAll, "weekly_all", 604800, std::nullopt},
    {"seven_day_opus", LimitKind::weeklyScoped, "weekly_scoped", 604800, "opus"},
    {"seven_day_sonnet", LimitKind::weeklyScoped, "weekly_scoped", 604800, "sonnet"},
    {"seven_day_fable", LimitKind::weeklyScoped, "weekly_scoped", 604800, "fable"},
};

// Names a window by kind, model and surface, for instance "weekly_scoped:opus:" or "session::". An
// absent part and an empty one give the same key.
std::string coverageKey(std::string_view kind, const std::optional<std::string>& model,
                        const std::optional<std::string>& surface) {
  return std::string(kind) + ":" + model.value_or("") + ":" + surface.value_or("");
}

// Like the helpers below, takes the null that a lookup gives for an absent member.
bool isObject(const LimitJSONValue* v) {
  return v && v->kind == Kind::object;
}

std::optional<double> numberOf(const LimitJSONValue* v) {
  return v ? v->number() : std::nullopt;
}

// Keeps an absent or non-boolean member apart from an explicit false.
std::optional<bool> booleanOf(const LimitJSONValue* v) {
  return v && v->kind == Kind::boolean ? std::optional<bool>(v->boolean) : std::nullopt;
}

// Text that is not a UUID gives nothing, just like no text; `claudeState` has to tell those two
// apart on its own.
std::optional<std::string> stampOf(const LimitJSONValue* v) {
  if (!v) return std::nullopt;
  const auto text = v->string();
  return text ? PassiveLimitDecoder::canonicalUUID(*text) : std::nullopt;
}

}  // namespace

// Accepts 36 characters with hyphens at 8, 13, 18 and 23 and hex digits elsewhere, and raises a-f
// to upper case, so that two spellings of one UUID compare equal. Version and variant digits are
// not checked.
std::optional<std::string> PassiveLimitDecoder::canonicalUUID(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return out;
}

// Has three kinds of answer: a failure for input over the bound, undecodable or with clashing
// window ids; an empty optional when there is no usable reading; and an observation, which either
// carries windows or only invalidates the account. The limit entries must be handled before the
// older windows, since they fill the coverage set that the later sections consult.
PassiveLimitDecoder::Result PassiveLimitDecoder::claudeState(std::string_view bytes,
                                                             const std::string& root, Instant now) {
  if (bytes.size() > kMaxInputBytes) return LimitJSON::Failure::bound;
  LimitJSON json{bytes};
  auto decoded = json.decode(claudeSchema());
  if (!decoded) return decoded.error();
  if (!*decoded) return std::optional<PassiveLimitObservation>();
  const LimitJSONValue& top = **decoded;
  const LimitJSONValue* oauth = top["oauthAccount"];
  const LimitJSONValue* cache = top["cachedUsageUtilization"];
  const LimitJSONValue* signedInUuid = oauth ? (*oauth)["accountUuid"] : nullptr;
  const LimitJSONValue* cacheUuid = cache ? (*cache)["accountUuid"] : nullptr;
  const auto signedIn = stampOf(signedInUuid);
  const auto cached = stampOf(cacheUuid);

  PassiveLimitObservation o;
  o.sourceRoot = root;
  // Without a valid signed-in UUID the identity is made without one, and the binding below says
  // so.
  o.account.id = LimitIdentity::account(ClientKind::claude, root, signedIn);
  o.account.client = ClientKind::claude;
  o.account.binding = signedIn ? AccountBinding::verifiedAccount : AccountBinding::localRootEpoch;
  o.account.displayName = "Claude local source";
  o.completeWindows = true;

  // Asks whether the file holds any stamp text at all, not whether the text is valid. A signed-in
  // stamp of "abc" with no cached stamp makes this false, so it cannot pass as a file without
  // stamps.
  const bool noStampTexts =
      !(signedInUuid && signedInUuid->string()) && !(cacheUuid && cacheUuid->string());
  // The cache counts if both UUIDs are valid and equal, or if neither stamp is a string and the
  // cache is an object. Either way `cache` is not null, which the dereferences below depend on.
  const bool trusted =
      (signedIn && cached && *signedIn == *cached) || (noStampTexts && isObject(cache));
  // The cached numbers may belong to another account, so no windows are reported and the time is
  // `now` instead of the cache's own fetch time.
  if (!trusted) {
    o.observedAt = now;
    o.invalidatesAccount = true;
    return std::optional<PassiveLimitObservation>(std::move(o));
  }
  const auto fetched = date((*cache)["fetchedAtMs"], true);
  // A missing or future fetch time yields no reading, but does not invalidate the account.
  if (!fetched || *fetched > now) return std::optional<PassiveLimitObservation>();
  const LimitJSONValue* utilization = (*cache)["utilization"];
  if (!isObject(utilization)) return std::optional<PassiveLimitObservation>();
  o.observedAt = *fetched;
  const Evidence ev = evidence(EvidenceKind::nativeLimitCache, root, *fetched);
  // Refers into `o`, so `o` must not be moved before the last window is added.
  auto& windows = o.account.windows;
  std::set<std::string> coverage;

  if (const LimitJSONValue* limits = (*utilization)["limits"];
      limits && limits->kind == Kind::array) {
    for (const auto& entry : limits->elements) {
      if (entry.kind != Kind::object) continue;
      const auto kindText = identifier(entry["kind"]);
      // The kind text is the fallback for bucket and slot and part of the coverage key, so an
      // entry without it is dropped.
      if (!kindText) continue;
      WindowReading r;
      // A kind that is not in the table is kept under these defaults, with no duration set.
      r.kind = LimitKind::other;
      r.label = "Other limit";
      for (const auto& row : kKinds) {
        if (row.text == *kindText) {
          r.kind = row.kind;
          r.label = std::string(row.label);
          r.duration = row.duration;
        }
      }
      if (const LimitJSONValue* scope = entry["scope"]) {
        if (const LimitJSONValue* model = (*scope)["model"]) r.model = identifier((*model)["id"]);
        if (const LimitJSONValue* surface = (*scope)["surface"])
          r.surface = identifier((*surface)["id"]);
      }
      // An entry of kind "session" with neither group nor id gets "session" for both bucket and
      // slot.
      r.bucket = identifier(entry["group"]).value_or(*kindText);
      r.slot = identifier(entry["id"]).value_or(*kindText);
      r.percent = numberOf(entry["percent"]);
      r.reset = date(entry["resets_at"], false);
      r.active = booleanOf(entry["is_active"]);
      windows.push_back(window(o.account.id, ev, r));
      // Uses the file's own kind text, not the mapped enum, so unknown kinds keep distinct keys.
      coverage.insert(coverageKey(*kindText, r.model, r.surface));
    }
  }
  for (const auto& row : kLegacy) {
    const LimitJSONValue* member = (*utilization)[row.member];
    if (!member) continue;
    const std::optional<std::string> model =
        row.model ? std::optional<std::string>(*row.model) : std::nullopt;
    // An entry for weekly_scoped with model "opus" and no surface replaces "seven_day_opus"; the
    // same entry with a surface has another key, and the older window is still reported.
    if (coverage.count(coverageKey(row.kindName, model, std::nullopt))) continue;
    WindowReading r;
    r.kind = row.kind;
    r.label = row.kind == LimitKind::session ? "5-hour" : "Weekly";
    r.bucket = r.slot = std::string(row.kindName);
    r.duration = row.duration;
    r.model = model;
    r.percent = numberOf((*member)["utilization"]);
    r.reset = date((*member)["resets_at"], false);
    windows.push_back(window(o.account.id, ev, r));
  }
  if (const LimitJSONValue* scoped = (*utilization)["model_scoped"];
      scoped && scoped->kind == Kind::array) {
    for (const auto& entry : scoped->elements) {
      if (entry.kind != Kind::object) continue;
      const auto model = identifier(entry["model_id"]);
      // This literal must stay in step with `coverageKey` for an empty surface.
      if (!model || coverage.count("weekly_scoped:" + *model + ":")) continue;
      WindowReading r;
      r.kind = LimitKind::weeklyScoped;
      r.bucket = r.slot = "weekly_scoped";
      r.label = "Weekly scoped";
      r.duration = 604800;
      r.model = model;
      r.percent = numberOf(entry["utilization"]);
      r.reset = date(entry["resets_at"], false);
      windows.push_back(window(o.account.id, ev, r));
    }
  }
  // The two members keep their percentage under different names. The first element spells out the
  // tuple type so that the list's type can be deduced and the second can be a plain brace list.
  for (const auto& [name, percentMember, label] :
       {std::tuple<std::string_view, std::string_view, std::string_view>{"spend", "percent",
                                                                         "Spend"},
        {"extra_usage", "utilization", "Extra usage"}}) {
    const LimitJSONValue* member = (*utilization)[name];
    if (!member) continue;
    WindowReading r;
    r.kind = LimitKind::spend;
    r.bucket = r.slot = std::string(name);
    r.label = std::string(label);
    r.used = moneyValue((*member)["used"]);
    r.cap = moneyValue((*member)["limit"]);
    r.percent = numberOf((*member)[percentMember]);
    // A reported percentage wins, even 0. Otherwise it is worked out from raw minor units, which
    // compare only under the same currency and exponent: 250 used of 1000 gives 25. The last
    // condition keeps a zero cap out of the division.
    if (!r.percent && r.used && r.cap && r.used->currency == r.cap->currency &&
        r.used->exponent == r.cap->exponent && r.cap->minorUnits > 0)
      r.percent =
          static_cast<double>(r.used->minorUnits) / static_cast<double>(r.cap->minorUnits) * 100;
    r.reset = date((*member)["resets_at"], false);
    r.active = booleanOf((*member)["is_enabled"]);
    windows.push_back(window(o.account.id, ev, r));
  }
  // Ids must be unique across all sections, so this runs last; one repeated id rejects the whole
  // reading instead of dropping a window.
  std::set<std::string> ids;
  for (const auto& w : windows)
    if (!ids.insert(w.id.rawValue).second) return LimitJSON::Failure::malformed;
  return std::optional<PassiveLimitObservation>(std::move(o));
}

}  // namespace oskel::engine
