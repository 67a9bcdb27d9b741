#include "engine/sources/kimi/kimi_shared.h"

#include <cerrno>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace KimiJSONScan {
namespace {

constexpr std::size_t kMaxStringBytes = 256;
constexpr std::size_t kMaxNumberBytes = 32;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipSpace(std::string_view bytes, std::size_t& i, std::size_t end) {
  while (i < end && isSpace(bytes[i])) ++i;
}

// Whether the bytes between two quotes may be taken as they are: short, no
// escapes, no control bytes.
bool isPlainText(std::string_view text) {
  if (text.size() > kMaxStringBytes) return false;
  for (char c : text) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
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
  end = std::min(end, bytes.size());
  ++i;  // the opening quote
  while (i < end) {
    const char c = bytes[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '"') {
      const std::size_t close = i;
      ++i;
      return close;
    }
    ++i;
  }
  return std::nullopt;
}

bool skipValue(std::string_view bytes, std::size_t& i, std::size_t end) {
  end = std::min(end, bytes.size());
  if (i >= end) return false;
  const char first = bytes[i];
  if (first == '"') return skipString(bytes, i, end).has_value();
  if (first == '{' || first == '[') {
    // Kinds are not paired: one count for braces and brackets alike.
    std::size_t depth = 0;
    while (i < end) {
      const char c = bytes[i];
      if (c == '"') {
        if (!skipString(bytes, i, end)) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        --depth;
        if (depth == 0) {
          ++i;
          return true;
        }
      }
      ++i;
    }
    return false;
  }
  return skipBare(bytes, i, end);
}

std::optional<Value> readValue(std::string_view bytes, std::size_t& i, std::size_t end) {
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
    const std::string_view text = bytes.substr(start + 1, *close - start - 1);
    if (!isPlainText(text)) return Value::ofOther();
    return Value::ofString(base::sanitizeUtf8(text));
  }
  if (first == '-' || (first >= '0' && first <= '9')) {
    if (!skipBare(bytes, i, end)) return std::nullopt;
    const std::string_view token = bytes.substr(start, i - start);
    if (token.size() > kMaxNumberBytes) return Value::ofOther();
    double number = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(number)) return Value::ofOther();
    return Value::ofNumber(number);
  }
  if (!skipValue(bytes, i, end)) return std::nullopt;
  return Value::ofOther();
}

std::optional<Fields> fields(std::string_view bytes, Range range, const Names& wanted, const Names* stopUnlessType) {
  const std::size_t end = std::min(range.end, bytes.size());
  std::size_t i = range.begin;
  if (i >= end) return std::nullopt;
  skipSpace(bytes, i, end);
  if (i >= end || bytes[i] != '{') return std::nullopt;
  ++i;
  skipSpace(bytes, i, end);
  if (i >= end) return std::nullopt;
  Fields found;
  if (bytes[i] == '}') return found;  // what follows is not examined
  while (true) {
    skipSpace(bytes, i, end);
    if (i >= end || bytes[i] != '"') return std::nullopt;
    const std::size_t nameStart = i + 1;
    const auto nameClose = skipString(bytes, i, end);
    if (!nameClose) return std::nullopt;
    const std::string_view name = bytes.substr(nameStart, *nameClose - nameStart);
    skipSpace(bytes, i, end);
    if (i >= end || bytes[i] != ':') return std::nullopt;
    ++i;
    skipSpace(bytes, i, end);
    if (i >= end) return std::nullopt;

    // A wanted name is plain ASCII, so matching the raw bytes is matching
    // the decoded name; an escaped or over-long name is never wanted.
    if (isPlainText(name) && wanted.contains(name)) {
      auto value = readValue(bytes, i, end);
      if (!value) return std::nullopt;
      auto& slot = found[std::string(name)];
      slot = std::move(*value);
      if (name == "type" && stopUnlessType != nullptr &&
          (slot.kind != Value::Kind::string || !stopUnlessType->contains(slot.text))) {
        return found;
      }
    } else if (!skipValue(bytes, i, end)) {
      return std::nullopt;
    }

    skipSpace(bytes, i, end);
    if (i >= end) return std::nullopt;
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

bool isSessionID(std::string_view text) {
  if (text.empty() || text.size() > 128 || text == "." || text == "..") return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

KimiPathStat KimiPathStat::read(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(path, true, st) == 0) return KimiPathStat{Kind::present, RuntimeFileStamp::of(st)};
  const int error = errno;
  if (error == WinPosix::kENoEnt || error == WinPosix::kENotDir) return KimiPathStat{Kind::missing, std::nullopt};
  return KimiPathStat{Kind::unreadable, std::nullopt};
}

std::vector<std::string> rotated(std::vector<std::string> names, const std::optional<std::string>& after) {
  if (!after || names.empty()) return names;
  const auto first = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n > *after; });
  if (first == names.end()) return names;
  std::rotate(names.begin(), first, names.end());
  return names;
}

}  // namespace oskel::engine
