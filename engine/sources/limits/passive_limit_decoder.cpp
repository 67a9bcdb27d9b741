/*
 * Turns one line of a rollout log into an observation of rate windows, individual spend, credits
 * and plan. codexLine filters the line by a text search, decodes it against a fixed schema, checks
 * the event types and the timestamp, and then fills an account through window. The value helpers
 * return nothing for input they can't accept, so one bad field is left out while the rest of the
 * line is still used.
 */
#include "engine/sources/limits/passive_limit_decoder.h"

#include <cmath>

#include "base/internet_date_time.h"
#include "base/time.h"
#include "engine/core/limits/limit_identity.h"

namespace oskel::engine {
namespace {

using Schema = LimitJSONSchema;

// Built once, on the first call, and shared afterwards. It lists each member that codexLine looks
// up, so the two must be changed together.
const Schema& codexSchema() {
  static const Schema schema = [] {
    const Schema window = Schema::object({{"used_percent", Schema::scalar()},
                                          {"window_minutes", Schema::scalar()},
                                          {"resets_at", Schema::scalar()}});
    const Schema bucket = Schema::object(
        {{"limit_id", Schema::scalar()},
         {"primary", window},
         {"secondary", window},
         {"plan_type", Schema::scalar()},
         {"credits",
          Schema::object({{"balance", Schema::scalar()}, {"unlimited", Schema::scalar()}})},
         {"individual_limit", Schema::object({{"remaining_percent", Schema::scalar()},
                                              {"resets_at", Schema::scalar()}})}});
    return Schema::object(
        {{"timestamp", Schema::scalar()},
         {"type", Schema::scalar()},
         {"payload", Schema::object({{"type", Schema::scalar()}, {"rate_limits", bucket}})}});
  }();
  return schema;
}

// The quotes are part of the marker, so the bare words in running text don't match.
constexpr std::string_view kRateLimitsMarker = "\"rate_limits\"";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The caller must make sure that at + count lies within the text. Signs and spaces are refused,
// and with the four digits at most used here the int can't overflow.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Keeps absence as absence, so a missing value never turns into an observed default.
template <class T>
std::optional<Observed<T>> observedIf(const std::optional<T>& value, const Evidence& evidence) {
  if (!value) return std::nullopt;
  return Observed<T>{*value, evidence};
}

}  // namespace

// Accepts 1 to 128 ASCII letters, digits and the four marks below. One other character rejects the
// whole text instead of being stripped, since a shortened name could collide with another.
std::optional<std::string> PassiveLimitDecoder::identifier(const LimitJSONValue* value) {
  if (!value) return std::nullopt;
  const auto text = value->string();
  if (!text || text->empty() || text->size() > 128) return std::nullopt;
  for (char c : *text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' ||
                    c == '.' || c == '_' || c == '/';
    if (!ok) return std::nullopt;
  }
  return std::string(*text);
}

// Handles just the forms "2027-01-15T08:00:00Z" (20 characters) and "2027-01-15T08:00:00.000Z"
// (24). An empty result means only that this path can't read the text, and date then tries the
// general parser.
std::optional<Instant> PassiveLimitDecoder::fastDate(std::string_view t) {
  if (t.size() != 20 && t.size() != 24) return std::nullopt;
  // The length test above keeps these fixed positions in range, so it has to come first.
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t.back() != 'Z')
    return std::nullopt;
  const auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  const auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  int millis = 0;
  if (t.size() == 24) {
    if (t[19] != '.') return std::nullopt;
    const auto ms = digits(t, 20, 3);
    if (!ms) return std::nullopt;
    millis = *ms;
  }
  // The month must be checked before it indexes kDays below. A leap second, written as 60, is
  // refused here.
  if (*year < 1970 || *month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  // Century years are leap years only when divisible by 400: 2000 is one, 2100 is not.
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int monthDays = *month == 2 && leap ? 29 : kDays[*month - 1];
  if (*day < 1 || *day > monthDays) return std::nullopt;
  const std::int64_t days =
      base::daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // For 2027-01-15T08:00:00Z, days is 20833, which gives 1800000000000. days is 64 bits wide and
  // comes first, so the sums are not done in int.
  const std::int64_t millisSinceEpoch = ((days * 24 + *hour) * 60 + *minute) * 60 * 1000 +
                                        static_cast<std::int64_t>(*second) * 1000 + millis;
  return Instant::fromUnixMillis(millisSinceEpoch);
}

// A number counts as Unix time, in seconds or milliseconds as the flag says. The flag has no
// effect on text.
std::optional<Instant> PassiveLimitDecoder::date(const LimitJSONValue* value, bool milliseconds) {
  if (!value) return std::nullopt;
  if (const auto n = value->number()) {
    const double seconds = milliseconds ? *n / 1000 : *n;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(seconds >= 0 && seconds < kLatestUnixSeconds)) return std::nullopt;
    return Instant::fromUnixSeconds(seconds);
  }
  const auto text = value->string();
  if (!text || text->size() > 64) return std::nullopt;
  if (auto t = fastDate(*text)) return t;
  return base::parseInternetDateTimeEither(*text);
}

// All three parts must be valid or there is no amount at all. 500 with exponent 2 and USD stands
// for 5.00 USD.
std::optional<Money> PassiveLimitDecoder::moneyValue(const LimitJSONValue* value) {
  if (!value) return std::nullopt;
  const LimitJSONValue* amount = (*value)["amount_minor"];
  const LimitJSONValue* exponent = (*value)["exponent"];
  const auto minor = amount ? amount->integer() : std::nullopt;
  const auto exp = exponent ? exponent->number() : std::nullopt;
  const auto currency = identifier((*value)["currency"]);
  // An exponent of 2.0 passes and 2.5 does not. NaN is caught by the last comparison, as it never
  // equals itself, so the cast below is exact.
  if (!minor || *minor < 0 || !exp || *exp < 0 || *exp > 9 || std::trunc(*exp) != *exp)
    return std::nullopt;
  if (!currency || currency->size() != 3) return std::nullopt;
  return Money{*minor, *currency, static_cast<std::int64_t>(*exp)};
}

// Checks the form without converting the number: an optional sign, digits, an optional fraction
// and an optional exponent. "-1.50e3" passes, while ".5", "1." and "1e" fail because each part
// needs at least one digit.
bool PassiveLimitDecoder::isDecimalText(std::string_view t) {
  if (t.empty() || t.size() > 128) return false;
  std::size_t i = 0;
  const auto run = [&] {
    const std::size_t from = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > from;
  };
  if (t[i] == '+' || t[i] == '-') ++i;
  if (!run()) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!run()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!run()) return false;
  }
  // Leftover characters, as in "12 USD", make the text invalid.
  return i == t.size();
}

Evidence PassiveLimitDecoder::evidence(EvidenceKind kind, const std::string& root, Instant at) {
  return Evidence{kind, LimitIdentity::source(root), std::nullopt, at};
}

// The id is derived from account, bucket, slot, model and surface, so a new label leaves it alone
// while a new slot name changes it. The window is returned even when no figure in the reading was
// usable.
LimitWindow PassiveLimitDecoder::window(const AccountID& account, const Evidence& evidence,
                                        const WindowReading& r) {
  LimitWindow w;
  w.id = LimitIdentity::window(account, r.bucket, r.slot, r.model, r.surface);
  w.kind = r.kind;
  w.label = r.label;
  w.scope = LimitScope{r.bucket, r.model, r.surface};
  // 40 percent becomes a share of 0.4. Values above 100 are kept, so 120 becomes 1.2.
  if (r.percent && std::isfinite(*r.percent) && *r.percent >= 0) {
    const double share = *r.percent / 100;
    // A tiny positive percent can underflow to zero when divided. It is dropped then, so that a
    // share of 0 means a reported 0.
    if (*r.percent == 0 || share > 0) w.usedShare = Observed<double>{share, evidence};
  }
  w.resetsAt = observedIf(r.reset, evidence);
  if (r.duration && std::isfinite(*r.duration) && *r.duration > 0 &&
      *r.duration <= kMaxWindowSeconds)
    w.durationSeconds = Observed<double>{*r.duration, evidence};
  w.spendUsed = observedIf(r.used, evidence);
  w.spendCap = observedIf(r.cap, evidence);
  w.isActive = observedIf(r.active, evidence);
  // No age is compared here, so each window starts out as stale.
  w.freshness = LimitFreshness::stale;
  return w;
}

// There are three outcomes: a failure for a marked line that is too long or can't be decoded, an
// empty result for a line that is no usable limit event, and otherwise an observation.
PassiveLimitDecoder::Result PassiveLimitDecoder::codexLine(std::string_view line,
                                                           const std::string& root, Instant now) {
  // This test comes before the size check so that a huge line about something else is skipped, not
  // reported as a failure.
  if (line.find(kRateLimitsMarker) == std::string_view::npos)
    return std::optional<PassiveLimitObservation>();
  if (line.size() > kMaxInputBytes) return LimitJSON::Failure::bound;
  LimitJSON json{line};
  auto decoded = json.decode(codexSchema());
  if (!decoded) return decoded.error();
  // The result has two layers: the outer one holds a decoding failure, the inner one may be empty
  // even on success.
  if (!*decoded) return std::optional<PassiveLimitObservation>();
  const LimitJSONValue& top = **decoded;
  const LimitJSONValue* type = top["type"];
  const LimitJSONValue* payload = top["payload"];
  // A type that is not a string compares unequal to the text and so is skipped as well.
  if (!type || type->string() != "event_msg" || !payload)
    return std::optional<PassiveLimitObservation>();
  const LimitJSONValue* payloadType = (*payload)["type"];
  const LimitJSONValue* limits = (*payload)["rate_limits"];
  if (!payloadType || payloadType->string() != "token_count" || !limits ||
      limits->kind != LimitJSONValue::Kind::object)
    return std::optional<PassiveLimitObservation>();
  const auto at = date(top["timestamp"], false);
  // Without a usable time the figures can't be placed, and a time after now is not believed. A
  // time equal to now is accepted.
  if (!at || *at > now) return std::optional<PassiveLimitObservation>();

  // The evidence bears the time of the line, not of this read, so an old line stays recognisably
  // old.
  const Evidence ev = evidence(EvidenceKind::usageLog, root, *at);
  PassiveLimitObservation o;
  o.sourceRoot = root;
  o.observedAt = *at;
  LimitAccount& account = o.account;
  // No account id is passed on, so the identity rests on the client and the root folder.
  account.id = LimitIdentity::account(ClientKind::codex, root, std::nullopt);
  account.client = ClientKind::codex;
  account.binding = AccountBinding::localRootEpoch;
  account.displayName = "Codex local source";
  // A missing or unacceptable limit_id falls back to "codex". The bucket goes into the window ids
  // below.
  const std::string bucket = identifier((*limits)["limit_id"]).value_or("codex");
  for (const auto& [slot, label] :
       {std::pair<std::string, std::string>{"primary", "Primary"}, {"secondary", "Secondary"}}) {
    const LimitJSONValue* w = (*limits)[slot];
    if (!w || w->kind != LimitJSONValue::Kind::object) continue;
    WindowReading r;
    r.kind = LimitKind::rate;
    r.bucket = bucket;
    r.slot = slot;
    r.label = label;
    if (const LimitJSONValue* p = (*w)["used_percent"]) r.percent = p->number();
    // 300 minutes become 18000 seconds. Zero and small negative values get through here and are
    // dropped by window.
    if (const LimitJSONValue* m = (*w)["window_minutes"]) {
      if (const auto minutes = m->integer(); minutes && std::abs(*minutes) < INT64_MAX / 60)
        r.duration = static_cast<double>(*minutes * 60);
    }
    r.reset = date((*w)["resets_at"], false);
    account.windows.push_back(window(account.id, ev, r));
  }
  if (const LimitJSONValue* individual = (*limits)["individual_limit"];
      individual && individual->kind == LimitJSONValue::Kind::object) {
    WindowReading r;
    r.kind = LimitKind::spend;
    r.bucket = bucket;
    r.slot = "individual_limit";
    r.label = "Individual spend";
    if (const LimitJSONValue* rest = (*individual)["remaining_percent"]) {
      // The log gives what is left, whereas a window holds what is used: 75 remaining becomes 25
      // percent and a share of 0.25. More than 100 remaining turns negative, which window leaves
      // out.
      if (const auto remaining = rest->number()) r.percent = 100 - *remaining;
    }
    r.reset = date((*individual)["resets_at"], false);
    account.windows.push_back(window(account.id, ev, r));
  }
  if (const LimitJSONValue* credits = (*limits)["credits"];
      credits && credits->kind == LimitJSONValue::Kind::object) {
    // A credits object sets account.credits even if neither member is readable, which keeps it
    // apart from a line without credits.
    Credits c;
    if (const LimitJSONValue* balance = (*credits)["balance"]) {
      // The balance stays text, so no digits are lost to floating point.
      if (const auto text = balance->string(); text && isDecimalText(*text))
        c.balance = Observed<std::string>{std::string(*text), ev};
    }
    if (const LimitJSONValue* unlimited = (*credits)["unlimited"];
        unlimited && unlimited->kind == LimitJSONValue::Kind::boolean)
      c.unlimited = Observed<bool>{unlimited->boolean, ev};
    account.credits = c;
  }
  if (auto plan = identifier((*limits)["plan_type"]))
    account.plan = Observed<std::string>{*plan, ev};
  // account refers into o, so it must not be used after this move.
  return std::optional<PassiveLimitObservation>(std::move(o));
}

}  // namespace oskel::engine
