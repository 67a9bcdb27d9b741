/*
 * Picks a few members out of a JSON object by walking its bytes, without building a tree. The walk
 * decodes wanted members and steps over the others, and a nested object comes back as a byte range
 * that can be walked in turn. Separate helpers check session ids, tell a missing path from an
 * unreadable one, and rotate a list of names so that work resumes after the last one handled.
 */
#include "engine/sources/kimi/kimi_shared.h"

#include <cerrno>
#include <charconv>
#include <cmath>

#include "base/json.h"
#include "base/json_bytes.h"
#include "base/utf8.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace KimiJSONScan {
namespace {

constexpr std::size_t kMaxNumberBytes = 32;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipSpace(std::string_view bytes, std::size_t& i, std::size_t end) {
  while (i < end && isSpace(bytes[i])) ++i;
}

// Whether the bytes between two quotes may be taken as they are: short, no
// escapes, no control bytes.
bool isPlainText(std::string_view text, const Dialect& dialect) {
  if (text.size() > dialect.maxStringBytes) return false;
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be taken for control bytes.
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// A member name to match against the wanted names: the raw bytes when plain
// (wanted names are plain ASCII, so that is matching the decoded name), the
// decoded text in `scratch` when the dialect decodes escapes; nothing for a
// name that can never be wanted.
std::optional<std::string_view> memberName(std::string_view bytes, Range range,
                                           const Dialect& dialect, std::string& scratch) {
  const std::string_view raw = bytes.substr(range.begin, range.end - range.begin);
  if (isPlainText(raw, dialect)) return raw;
  if (!dialect.decodesEscapes || raw.find('\\') == std::string_view::npos) return std::nullopt;
  auto text = plainString(bytes, range, dialect);
  if (!text) return std::nullopt;
  // The returned view points into scratch, so it holds until the next escaped name is decoded. The
  // caller is done with it by then.
  scratch = std::move(*text);
  return std::string_view(scratch);
}

// A bare token: runs to whitespace, ",", "]", "}" or the end; at least one byte.
bool skipBare(std::string_view bytes, std::size_t& i, std::size_t end) {
  const std::size_t start = i;
  while (i < end) {
    const char c = bytes[i];
    if (isSpace(c) || c == ',' || c == ']' || c == '}') break;
    ++i;
  }
  return i > start;
}

}  // namespace

std::optional<std::size_t> skipString(std::string_view bytes, std::size_t& i, std::size_t end) {
  return base::JsonBytes::skipString(bytes, i, end);
}

// Expects i on the value's first byte and leaves it just past the value. Bare tokens are not
// checked, so xyz is passed over just like true.
bool skipValue(std::string_view bytes, std::size_t& i, std::size_t end) {
  end = std::min(end, bytes.size());
  if (i >= end) return false;
  const char first = bytes[i];
  if (first == '"') return skipString(bytes, i, end).has_value();
  if (first == '{' || first == '[') return base::JsonBytes::skipContainer(bytes, i, end);
  return skipBare(bytes, i, end);
}

std::optional<std::string> plainString(std::string_view bytes, Range range,
                                       const Dialect& dialect) {
  if (range.end < range.begin || range.end > bytes.size()) return std::nullopt;
  const std::string_view text = bytes.substr(range.begin, range.end - range.begin);
  if (text.size() > dialect.maxStringBytes) return std::nullopt;
  if (text.find('\\') == std::string_view::npos) {
    for (unsigned char c : text) {
      if (c < 0x20) return std::nullopt;
    }
    return base::sanitizeUtf8(text);
  }
  if (!dialect.decodesEscapes) return std::nullopt;
  auto parsed = base::parseJson("\"" + std::string(text) + "\"",
                                base::JsonLimits{2 * dialect.maxStringBytes, 2});
  if (!parsed || !parsed.value().is_string()) return std::nullopt;
  return parsed.value().get<std::string>();
}

// Nothing means the bytes are broken and the caller gives up the object. A value of kind other
// means its end was found but its content is not usable here: an array, true, null, an overlong
// string or a number that does not parse.
std::optional<Value> readValue(std::string_view bytes, std::size_t& i, std::size_t end,
                               const Dialect& dialect) {
  end = std::min(end, bytes.size());
  if (i >= end) return std::nullopt;
  const std::size_t start = i;
  const char first = bytes[i];
  if (first == '{') {
    if (!skipValue(bytes, i, end)) return std::nullopt;
    return Value::ofObject(Range{start, i});
  }
  if (first == '"') {
    const auto close = skipString(bytes, i, end);
    if (!close) return std::nullopt;
    auto text = plainString(bytes, Range{start + 1, *close}, dialect);
    if (!text) return Value::ofOther();
    return Value::ofString(std::move(*text));
  }
  if (first == '-' || (first >= '0' && first <= '9')) {
    if (!skipBare(bytes, i, end)) return std::nullopt;
    const std::string_view token = bytes.substr(start, i - start);
    if (token.size() > kMaxNumberBytes) return Value::ofOther();
    double number = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
    // The whole token has to be a number: 12abc stops early and 1e999 is out of range. The finite
    // check is for -inf, which from_chars accepts.
    if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(number))
      return Value::ofOther();
    return Value::ofNumber(number);
  }
  if (!skipValue(bytes, i, end)) return std::nullopt;
  return Value::ofOther();
}

// The object must fill the range apart from whitespace, or the result is nothing, even if wanted
// members were already found. The early stop on type is the exception.
std::optional<Fields> fields(std::string_view bytes, Range range, const Names& wanted,
                             const Names* stopUnlessType, const Dialect& dialect) {
  const std::size_t end = std::min(range.end, bytes.size());
  std::size_t i = range.begin;
  if (i >= end) return std::nullopt;
  skipSpace(bytes, i, end);
  if (i >= end || bytes[i] != '{') return std::nullopt;
  ++i;
  skipSpace(bytes, i, end);
  if (i >= end) return std::nullopt;
  Fields found;
  if (bytes[i] == '}') {
    if (!dialect.emptyObjectFillsRange) return found;  // what follows is not examined
    ++i;
    skipSpace(bytes, i, end);
    if (i != end) return std::nullopt;
    return found;
  }
  std::string scratch;
  while (true) {
    skipSpace(bytes, i, end);
    if (i >= end || bytes[i] != '"') return std::nullopt;
    const std::size_t nameStart = i + 1;
    const auto nameClose = skipString(bytes, i, end);
    if (!nameClose) return std::nullopt;
    const auto name = memberName(bytes, Range{nameStart, *nameClose}, dialect, scratch);
    skipSpace(bytes, i, end);
    if (i >= end || bytes[i] != ':') return std::nullopt;
    ++i;
    skipSpace(bytes, i, end);
    if (i >= end) return std::nullopt;

    if (name && wanted.contains(*name)) {
      auto value = readValue(bytes, i, end, dialect);
      if (!value) return std::nullopt;
      // A repeated name overwrites the earlier value: {"a":1,"a":2} gives 2.
      auto& slot = found[std::string(*name)];
      slot = std::move(*value);
      // Lets a caller drop a record of no interest cheaply. The rest is neither read nor checked,
      // so members after type are absent from the result. It works only if type is among the
      // wanted names.
      if (*name == "type" && stopUnlessType != nullptr &&
          (slot.kind != Value::Kind::string || !stopUnlessType->contains(slot.text))) {
        return found;
      }
    } else if (!skipValue(bytes, i, end)) {
      return std::nullopt;
    }

    skipSpace(bytes, i, end);
    if (i >= end) return std::nullopt;
    // The next round demands a quote, so a trailing comma fails the object.
    if (bytes[i] == ',') {
      ++i;
      continue;
    }
    if (bytes[i] != '}') return std::nullopt;
    ++i;
    skipSpace(bytes, i, end);
    if (i != end) return std::nullopt;
    return found;
  }
}

// A member of another type looks the same as an absent one. The pointer is good as long as the map
// entry lives.
const std::string* stringField(const Fields& fields, std::string_view name) {
  const auto it = fields.find(name);
  if (it == fields.end() || it->second.kind != Value::Kind::string) return nullptr;
  return &it->second.text;
}

std::optional<double> numberField(const Fields& fields, std::string_view name) {
  const auto it = fields.find(name);
  if (it == fields.end() || it->second.kind != Value::Kind::number) return std::nullopt;
  return it->second.number;
}

}  // namespace KimiJSONScan

// With no separators allowed and the two dot names refused, an accepted id is a single path
// component.
bool isSessionID(std::string_view text) {
  if (text.empty() || text.size() > 128 || text == "." || text == "..") return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

KimiPathStat KimiPathStat::read(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(path, true, st) == 0)
    return KimiPathStat{Kind::present, RuntimeFileStamp::of(st)};
  // Read at once, before another call can change errno. A parent that is a file counts as missing
  // too; other errors, such as denied access, are unreadable.
  const int error = errno;
  if (error == WinPosix::kENoEnt || error == WinPosix::kENotDir)
    return KimiPathStat{Kind::missing, std::nullopt};
  return KimiPathStat{Kind::unreadable, std::nullopt};
}

// Names must be sorted. With a, b, c and after b the result is c, a, b, even if b itself has gone
// from the list. After c, no name is greater and the order starts again at a.
std::vector<std::string> rotated(std::vector<std::string> names,
                                 const std::optional<std::string>& after) {
  if (!after || names.empty()) return names;
  const auto first =
      std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n > *after; });
  if (first == names.end()) return names;
  std::rotate(names.begin(), first, names.end());
  return names;
}

}  // namespace oskel::engine
