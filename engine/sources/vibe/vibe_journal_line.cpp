/*
 * Classifies one journal record by its fixed byte layout, without building the whole document.
 * parse checks the start of the line, lets trailer read version, sequence, type and the payload's
 * end from the back, and then hands the payload to the reader for that type. With whole set, tail
 * is the complete line and payloads are walked from offset 11; otherwise a delta is read backwards
 * from its end. A line that is not recognised gives nothing, while a known type whose content
 * can't be established gives one of the unreadable kinds.
 */
#include "engine/sources/vibe/vibe_journal_line.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace oskel::engine {
namespace {

using Kind = VibeJournalLine::Kind;
using VibeJSON::Members;
using VibeJSON::Value;

// These keys carry the punctuation around them, so they match only the exact member order and a
// text without spaces. The closing brace or bracket at the front of some belongs to the value
// before the key, which is how the offsets below are found.
constexpr std::string_view kPayloadHead = R"({"payload":)";
constexpr std::string_view kPreviousKey = R"(},"previous_record_sha256":)";
constexpr std::string_view kVersionKey = R"(,"recovery_journal_record_version":)";
constexpr std::string_view kSequenceKey = R"(,"sequence":)";
constexpr std::string_view kTypeKey = R"(,"type":")";
constexpr std::string_view kWatermarkKey = R"(,"watermark":)";
constexpr std::string_view kSessionAPIKey = R"(],"session_api":)";
constexpr std::string_view kDeltaKey = R"({"delta":)";
constexpr std::string_view kEnvelopeOp = R"({"op":"set_envelope","state":)";
// Endings of the operations that change entries and leave the envelope alone.
constexpr std::array<std::string_view, 4> kEntryOps{
    R"("op":"append_entry"})", R"("op":"replace_entry"})", R"("op":"remove_entry"})",
    R"("op":"set_history_entries"})"};
constexpr std::string_view kCallbackHead = R"({"payload":{"callback_id":")";
constexpr std::string_view kSnapshotHead = R"({"payload":{"snapshot":)";
constexpr std::array<std::string_view, 3> kDeltaMembers{"delta", "session_api", "watermark"};
// Types that are accepted but carry nothing used here. A type in neither this list nor the
// branches of parse makes the whole line unrecognised.
constexpr std::array<std::string_view, 9> kOtherTypes{"command_reserved",
                                                      "core_input",
                                                      "action_intent",
                                                      "action_result",
                                                      "process_operation_dispatched",
                                                      "process_state_changed",
                                                      "process_notification_submitted",
                                                      "receipt_succeeded",
                                                      "receipt_failed"};

constexpr std::size_t kPayloadStart = kPayloadHead.size();  // 11

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// type is a view into the parsed text and lives only as long as that text. payloadEnd is an offset
// in the same text, one past the payload's closing brace.
struct Trailer {
  std::int64_t version = 0;
  std::int64_t sequence = 0;
  std::string_view type;
  std::size_t payloadEnd = 0;
};

// 1 to 17 digits at `pos`, followed by `next`.
std::optional<std::int64_t> digitsBefore(std::string_view t, std::size_t& pos,
                                         std::string_view next) {
  const std::size_t start = pos;
  std::int64_t value = 0;
  // Seventeen digits always fit the integer. With an eighteenth, the loop stops before it and the
  // check for `next` fails.
  while (pos < t.size() && isDigit(t[pos]) && pos - start < 17) {
    value = value * 10 + (t[pos] - '0');
    ++pos;
  }
  if (pos == start || !VibeJSON::hasPrefix(t, pos, t.size(), next)) return std::nullopt;
  pos += next.size();
  return value;
}

std::optional<Trailer> trailer(std::string_view t) {
  const std::size_t n = t.size();
  if (n < 3 || t[n - 2] != '"' || t[n - 1] != '}') return std::nullopt;
  // Searched from the back within the last 512 bytes, because the payload could contain the same
  // text; the last match is the record's own.
  const std::optional<std::size_t> v =
      VibeJSON::lastIndex(kVersionKey, t, ByteRange{n > 512 ? n - 512 : 0, n});
  if (!v) return std::nullopt;
  Trailer out;
  std::size_t pos = *v + kVersionKey.size();
  const std::optional<std::int64_t> version = digitsBefore(t, pos, kSequenceKey);
  if (!version) return std::nullopt;
  const std::optional<std::int64_t> sequence = digitsBefore(t, pos, kTypeKey);
  if (!sequence) return std::nullopt;
  // At least one character has to remain between the opening quote and the final quote and brace,
  // so an empty type is refused.
  if (pos >= n - 2) return std::nullopt;
  const std::string_view type = t.substr(pos, n - 2 - pos);
  for (char c : type) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
  }
  // The hash of the previous record stands between this key and the version, so 256 bytes back
  // from the version are searched.
  const std::optional<std::size_t> prev =
      VibeJSON::lastIndex(kPreviousKey, t, ByteRange{*v > 256 ? *v - 256 : 0, *v});
  if (!prev) return std::nullopt;
  out.version = *version;
  out.sequence = *sequence;
  out.type = type;
  // The key begins with the payload's closing brace; one past it is the end of the payload.
  out.payloadEnd = *prev + 1;
  return out;
}

// With no backslash and no control character, the raw bytes are the string's value and need no
// unescaping.
bool plainText(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\\' || c < 0x20) return false;
  }
  return true;
}

// The callback identifier right after the head's fixed start, and the
// offset of its closing quote.
std::optional<std::pair<std::string, std::size_t>> callbackIDAt(std::string_view head) {
  if (head.size() <= kCallbackHead.size() ||
      !VibeJSON::hasPrefix(head, 0, head.size(), kCallbackHead)) {
    return std::nullopt;
  }
  const std::size_t start = kCallbackHead.size();
  // Room for 256 bytes and the closing quote; a longer identifier finds no quote and is refused.
  const std::size_t limit = std::min(head.size(), start + 257);
  const std::size_t close = head.substr(0, limit).find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view id = head.substr(start, close - start);
  if (!plainText(id)) return std::nullopt;
  return std::make_pair(base::sanitizeUtf8(id), close);
}

// Skips the payload at offset 11; true when it ends exactly at `payloadEnd`.
bool payloadEndsAt(std::string_view line, std::size_t payloadEnd) {
  std::size_t pos = kPayloadStart;
  return payloadEnd <= line.size() && VibeJSON::skipValue(line, pos, payloadEnd) &&
         pos == payloadEnd;
}

// Judges a delta by its last operation alone, with `c` the offset of the list's closing bracket.
// An empty list or a final entry operation gives a projection without an envelope, even if an
// earlier operation set one. Otherwise the last operation has to be a set_envelope that can be
// read to its end.
Kind lastEnvelope(std::string_view bytes, ByteRange window, std::size_t c) {
  if (window.lower >= c) return VibeJournalLine::ProjectionUnreadable{};
  if (bytes[c - 1] == '[') return VibeJournalLine::Projection{};
  for (std::string_view op : kEntryOps) {
    if (VibeJSON::hasSuffix(bytes, 0, c, op)) return VibeJournalLine::Projection{};
  }
  const std::optional<std::size_t> op = VibeJSON::lastIndex(kEnvelopeOp, bytes, window);
  if (!op || *op >= c) return VibeJournalLine::ProjectionUnreadable{};
  std::size_t pos = *op;
  // The text of the operation could also occur deeper inside another value. Requiring the value
  // found to end exactly at the bracket makes sure that it is the list's last element.
  if (!VibeJSON::skipValue(bytes, pos, c) || pos != c)
    return VibeJournalLine::ProjectionUnreadable{};
  const std::size_t stateStart = *op + kEnvelopeOp.size();
  pos = stateStart;
  // The operation's own closing brace is at c - 1, so the state has to end just before it.
  if (!VibeJSON::skipValue(bytes, pos, c - 1) || pos != c - 1)
    return VibeJournalLine::ProjectionUnreadable{};
  std::optional<VibeEnvelope> envelope = VibeEnvelope::parse(bytes, ByteRange{stateStart, c - 1});
  if (!envelope) return VibeJournalLine::ProjectionUnreadable{};
  return VibeJournalLine::Projection{std::move(envelope)};
}

Kind wholeProjectionDelta(std::string_view line, std::size_t payloadEnd) {
  // A full walk first confirms the end that trailer found by searching, before any member is
  // trusted.
  if (!payloadEndsAt(line, payloadEnd)) return VibeJournalLine::ProjectionUnreadable{};
  const std::optional<Members> m =
      VibeJSON::object(line, ByteRange{kPayloadStart, payloadEnd}, kDeltaMembers, true);
  if (!m) return VibeJournalLine::ProjectionUnreadable{};
  const Value* delta = VibeJSON::member(*m, "delta");
  if (delta == nullptr || delta->kind != Value::Kind::array)
    return VibeJournalLine::ProjectionUnreadable{};
  if (!VibeJSON::integer(*m, "watermark")) return VibeJournalLine::ProjectionUnreadable{};
  // session_api may be absent, but if present it has to be an object.
  const Value* api = VibeJSON::member(*m, "session_api");
  if (api != nullptr && api->kind != Value::Kind::object)
    return VibeJournalLine::ProjectionUnreadable{};
  const std::size_t close = delta->range.upper - 1;
  // The window starts at the opening bracket itself, so an empty list still reaches the check for
  // it in lastEnvelope.
  return lastEnvelope(line, ByteRange{delta->range.lower, close}, close);
}

// Works from the end towards the front, since the start of the payload may not be in `tail`: first
// the watermark, then the optional session_api object, then the end of the delta list. What it
// reads is confirmed by stepping forward again over the same bytes.
Kind projectionDelta(std::string_view tail, std::size_t payloadEnd) {
  const std::optional<std::size_t> w = VibeJSON::lastIndex(
      kWatermarkKey, tail, ByteRange{payloadEnd > 40 ? payloadEnd - 40 : 0, payloadEnd});
  if (!w || *w < 1) return VibeJournalLine::ProjectionUnreadable{};
  const std::size_t digitsStart = *w + kWatermarkKey.size();
  // The last payload byte is the closing brace, so only what lies between the key and that brace
  // has to be digits.
  const std::size_t digitsEnd = payloadEnd - 1;
  if (digitsStart >= digitsEnd) return VibeJournalLine::ProjectionUnreadable{};
  for (std::size_t i = digitsStart; i < digitsEnd; ++i) {
    if (!isDigit(tail[i])) return VibeJournalLine::ProjectionUnreadable{};
  }
  std::size_t p = 0;
  const char before = tail[*w - 1];
  // A brace before the watermark means that a session_api object stands between it and the list; a
  // bracket means that the list ends right there.
  if (before == '}') {
    const std::optional<std::size_t> s = VibeJSON::containerStart(tail, *w - 1, 0);
    if (!s || *s >= *w) return VibeJournalLine::ProjectionUnreadable{};
    std::size_t pos = *s;
    if (!VibeJSON::skipValue(tail, pos, *w) || pos != *w)
      return VibeJournalLine::ProjectionUnreadable{};
    if (!VibeJSON::hasSuffix(tail, 0, *s, kSessionAPIKey))
      return VibeJournalLine::ProjectionUnreadable{};
    // The key begins with the list's closing bracket, so going back its full length lands on that
    // bracket.
    p = *s - kSessionAPIKey.size();
  } else if (before == ']') {
    p = *w - 1;
  } else {
    return VibeJournalLine::ProjectionUnreadable{};
  }
  const std::optional<std::size_t> open = VibeJSON::containerStart(tail, p, 0);
  // If the list's opening is found, it has to follow the delta key directly. If it isn't, this
  // check is skipped and the last operation is still read from the bytes at hand.
  if (open && !VibeJSON::hasSuffix(tail, 0, *open, kDeltaKey))
    return VibeJournalLine::ProjectionUnreadable{};
  return lastEnvelope(tail, ByteRange{0, p}, p);
}

Kind relocated(std::string_view line, std::size_t payloadEnd) {
  if (!payloadEndsAt(line, payloadEnd)) return VibeJournalLine::ProjectionUnreadable{};
  static constexpr std::array<std::string_view, 1> keys{"delta"};
  const std::optional<Members> m =
      VibeJSON::object(line, ByteRange{kPayloadStart, payloadEnd}, keys, false);
  if (!m) return VibeJournalLine::ProjectionUnreadable{};
  const Value* delta = VibeJSON::member(*m, "delta");
  if (delta == nullptr || delta->kind != Value::Kind::array)
    return VibeJournalLine::ProjectionUnreadable{};
  const std::size_t close = delta->range.upper - 1;
  // The window starts after the opening bracket, so an empty list gives an empty window, which
  // lastEnvelope reports as unreadable; wholeProjectionDelta treats the same list as a projection
  // without an envelope.
  return lastEnvelope(line, ByteRange{delta->range.lower + 1, close}, close);
}

// Identifier and kind are required and come from the head; without either there is no result. The
// turn identifier is extra: it needs the whole line, and each failure on the way to it returns
// what is known so far.
std::optional<Kind> registered(std::string_view head, std::string_view tail, bool whole,
                               std::size_t payloadEnd) {
  const auto id = callbackIDAt(head);
  if (!id) return std::nullopt;
  constexpr std::string_view kKindKey = R"(,"kind":")";
  // One past the identifier's closing quote, where the kind has to follow directly.
  const std::size_t after = id->second + 1;
  if (!VibeJSON::hasPrefix(head, after, head.size(), kKindKey)) return std::nullopt;
  const std::size_t start = after + kKindKey.size();
  // Room for 64 bytes and the closing quote.
  const std::size_t limit = std::min(head.size(), start + 65);
  const std::size_t close = head.substr(0, limit).find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view kind = head.substr(start, close - start);
  if (!plainText(kind)) return std::nullopt;
  VibeJournalLine::CallbackRegistered out{id->first, base::sanitizeUtf8(kind), std::nullopt};
  if (!whole || !payloadEndsAt(tail, payloadEnd)) return out;
  static constexpr std::array<std::string_view, 1> routingKey{"routing"};
  const std::optional<Members> payload =
      VibeJSON::object(tail, ByteRange{kPayloadStart, payloadEnd}, routingKey, false);
  if (!payload) return out;
  const Value* routing = VibeJSON::member(*payload, "routing");
  if (routing == nullptr || routing->kind != Value::Kind::object) return out;
  static constexpr std::array<std::string_view, 1> turnKey{"turnId"};
  const std::optional<Members> r = VibeJSON::object(tail, routing->range, turnKey, false);
  if (!r) return out;
  if (const std::string* turn = VibeJSON::string(*r, "turnId")) out.turnID = *turn;
  return out;
}

}  // namespace

std::optional<VibeJournalLine> VibeJournalLine::parse(std::string_view head, std::string_view tail,
                                                      bool whole) {
  if (head.size() < kPayloadHead.size() ||
      !VibeJSON::hasPrefix(head, 0, head.size(), kPayloadHead)) {
    return std::nullopt;
  }
  const std::optional<Trailer> t = trailer(tail);
  // Only version 1 of the layout is read; another number makes the line unrecognised.
  if (!t || t->version != 1) return std::nullopt;
  VibeJournalLine out;
  out.sequence = t->sequence;
  const std::string_view type = t->type;
  if (type == "projection_delta") {
    out.kind =
        whole ? wholeProjectionDelta(tail, t->payloadEnd) : projectionDelta(tail, t->payloadEnd);
  } else if (type == "projection_advanced") {
    // Stays in place unless the whole line is at hand and the snapshot parses as an envelope.
    out.kind = ProjectionUnreadable{};
    constexpr std::size_t start = kSnapshotHead.size();
    if (whole && VibeJSON::hasPrefix(tail, 0, tail.size(), kSnapshotHead) &&
        start < t->payloadEnd) {
      std::size_t pos = start;
      // Moves pos to the end of the snapshot, which need not be the end of the payload: other
      // members may follow it.
      if (VibeJSON::skipValue(tail, pos, t->payloadEnd)) {
        if (std::optional<VibeEnvelope> e = VibeEnvelope::parse(tail, ByteRange{start, pos})) {
          out.kind = Projection{std::move(e)};
        }
      }
    }
  } else if (type == "session_relocated") {
    // Without the whole line no backward reading is tried for this type.
    out.kind = whole ? relocated(tail, t->payloadEnd) : Kind{ProjectionUnreadable{}};
  } else if (type == "callback_registered") {
    std::optional<Kind> k = registered(head, tail, whole, t->payloadEnd);
    out.kind = k ? std::move(*k) : Kind{CallbackUnreadable{}};
  } else if (type == "callback_resolved") {
    const auto id = callbackIDAt(head);
    // Without a readable identifier this becomes Other, whereas a registration in the same state
    // is reported as CallbackUnreadable.
    out.kind = id ? Kind{CallbackResolved{id->first}} : Kind{Other{}};
  } else if (std::find(kOtherTypes.begin(), kOtherTypes.end(), type) != kOtherTypes.end()) {
    out.kind = Other{};
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace oskel::engine
