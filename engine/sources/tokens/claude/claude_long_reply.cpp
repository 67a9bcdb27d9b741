#include "engine/sources/tokens/claude/claude_long_reply.h"

#include <algorithm>
#include <vector>

#include "base/owned_fd.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::size_t skipBlanks(std::string_view text, std::size_t i) {
  while (i < text.size() && kBlanks.find(text[i]) != std::string_view::npos) ++i;
  return i;
}

// `text` without blanks around it and without one leading or trailing comma.
std::string_view members(std::string_view text) {
  const auto trim = [](std::string_view t) {
    const std::size_t a = t.find_first_not_of(kBlanks);
    if (a == std::string_view::npos) return std::string_view();
    return t.substr(a, t.find_last_not_of(kBlanks) - a + 1);
  };
  text = trim(text);
  if (!text.empty() && text.front() == ',') text = trim(text.substr(1));
  if (!text.empty() && text.back() == ',') text = trim(text.substr(0, text.size() - 1));
  return text;
}

// Walks JSON bytes from a point outside any string, keeping the nesting:
// calls `onKey(keyStart, keyText, depth)` for each object key it passes and
// `onClose(at, depthAfter)` for each closing bracket. Either may stop the
// walk by answering true.
template <class OnKey, class OnClose>
void walk(std::string_view text, std::size_t from, int depth, OnKey onKey, OnClose onClose) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (i >= text.size()) return;
      const std::size_t after = skipBlanks(text, i + 1);
      if (after < text.size() && text[after] == ':' &&
          onKey(start, text.substr(start + 1, i - start - 1), depth))
        return;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
      if (onClose(i, depth)) return;
    }
  }
}

// The position of the value after the key starting at `keyStart`.
std::size_t valueAfterKey(std::string_view text, std::size_t keyStart) {
  std::size_t i = keyStart + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  i = skipBlanks(text, i + 1);
  return i < text.size() && text[i] == ':' ? skipBlanks(text, i + 1) : std::string_view::npos;
}

struct Head {
  std::string_view top;      // the line's members before "message"
  std::string_view message;  // the message's members before "content"
  bool usage = false;        // those members hold the message's usage
};

std::optional<Head> headOf(std::string_view prefix) {
  const std::size_t open = skipBlanks(prefix, 0);
  if (open >= prefix.size() || prefix[open] != '{') return std::nullopt;
  std::optional<std::size_t> messageKey, contentKey;
  std::size_t messageOpen = 0;
  walk(
      prefix, open + 1, 1,
      [&](std::size_t at, std::string_view key, int depth) {
        if (!messageKey && depth == 1 && key == "message") {
          const std::size_t value = valueAfterKey(prefix, at);
          if (value == std::string_view::npos || prefix[value] != '{') return true;
          messageKey = at;
          messageOpen = value;
        } else if (messageKey && depth == 2 && key == "content") {
          contentKey = at;
          return true;
        }
        return false;
      },
      [&](std::size_t, int depth) { return messageKey && depth < 2; });
  if (!messageKey || !contentKey) return std::nullopt;
  Head head{members(prefix.substr(open + 1, *messageKey - open - 1)),
            members(prefix.substr(messageOpen + 1, *contentKey - messageOpen - 1))};
  walk(
      head.message, 0, 0,
      [&](std::size_t, std::string_view key, int depth) {
        head.usage = depth == 0 && key == "usage";
        return head.usage;
      },
      [](std::size_t, int) { return false; });
  return head;
}

struct Tail {
  std::string_view usage;    // the usage object
  std::string_view message;  // the message's members after it
  std::string_view top;      // the line's members after the message
};

// From a usage key found in the last bytes: the usage object must close
// within the message, and the message within the line, at its very end.
std::optional<Tail> tailAt(std::string_view tail, std::size_t keyStart) {
  const std::size_t value = valueAfterKey(tail, keyStart);
  if (value == std::string_view::npos || tail[value] != '{') return std::nullopt;
  std::optional<std::size_t> usageEnd, messageEnd, lineEnd;
  walk(
      tail, value + 1, 1, [](std::size_t, std::string_view, int) { return false; },
      [&](std::size_t at, int depth) {
        if (depth == 0 && !usageEnd) {
          usageEnd = at;
        } else if (depth == -1 && usageEnd && !messageEnd) {
          messageEnd = at;
        } else if (depth == -2 && messageEnd) {
          lineEnd = at;
          return true;
        } else if (depth < -2) {
          return true;
        }
        return false;
      });
  if (!lineEnd || tail.find_first_not_of(kBlanks, *lineEnd + 1) != std::string_view::npos)
    return std::nullopt;
  return Tail{tail.substr(value, *usageEnd - value + 1),
              members(tail.substr(*usageEnd + 1, *messageEnd - *usageEnd - 1)),
              members(tail.substr(*messageEnd + 1, *lineEnd - *messageEnd - 1))};
}

// The line's members after its message, for a reply whose usage stood
// before the content: the message closes at a brace followed by a comma and
// a key, and from there the line's own level runs to its last byte. Quotes
// inside texts are escaped, so a brace, a comma and a quote in a row stand
// outside any text; the nearest such brace to the content wins, and only
// the last few are tried.
std::optional<std::string_view> topAfterMessage(std::string_view tail) {
  constexpr int kTries = 64;
  std::optional<std::string_view> found;
  int tries = 0;
  for (std::size_t at = tail.rfind('}'); at != std::string_view::npos && tries < kTries;
       at = at == 0 ? std::string_view::npos : tail.rfind('}', at - 1)) {
    const std::size_t comma = skipBlanks(tail, at + 1);
    if (comma >= tail.size() || tail[comma] != ',') continue;
    const std::size_t quote = skipBlanks(tail, comma + 1);
    if (quote >= tail.size() || tail[quote] != '"') continue;
    ++tries;
    std::optional<std::size_t> lineEnd;
    bool nested = false;
    walk(
        tail, at + 1, 1, [](std::size_t, std::string_view, int) { return false; },
        [&](std::size_t close, int depth) {
          if (depth == 0) lineEnd = close;
          nested = depth < 0;
          return depth <= 0;
        });
    if (nested || !lineEnd ||
        tail.find_first_not_of(kBlanks, *lineEnd + 1) != std::string_view::npos)
      continue;
    found = members(tail.substr(at + 1, *lineEnd - at - 1));
  }
  return found;
}

void join(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (out.back() != '{') out += ',';
  out += part;
}

}  // namespace

bool ClaudeLongReply::mayBeReply(std::string_view prefix) {
  // Quotes inside texts are escaped, so these match the line's own keys
  // only; a writer may put blanks around the colon.
  constexpr std::string_view kAssistant = "\"assistant\"";
  for (std::size_t at = prefix.find(kAssistant); at != std::string_view::npos;
       at = prefix.find(kAssistant, at + 1)) {
    std::size_t i = at;
    while (i > 0 && kBlanks.find(prefix[i - 1]) != std::string_view::npos) --i;
    if (i == 0 || prefix[i - 1] != ':') continue;
    --i;
    while (i > 0 && kBlanks.find(prefix[i - 1]) != std::string_view::npos) --i;
    const std::string_view before = prefix.substr(0, i);
    if (before.ends_with("\"role\"") || before.ends_with("\"type\"")) return true;
  }
  return false;
}

std::optional<std::string> ClaudeLongReply::rebuild(std::string_view prefix,
                                                    std::string_view tail) {
  const auto head = headOf(prefix);
  if (!head) return std::nullopt;
  // Inside a string every quote is escaped, so a quote after a comma or a
  // brace always begins a key: the last bytes may start anywhere.
  constexpr std::string_view kUsage = "\"usage\"";
  for (std::size_t at = tail.rfind(kUsage); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : tail.rfind(kUsage, at - 1)) {
    const std::size_t before = tail.find_last_not_of(kBlanks, at == 0 ? 0 : at - 1);
    if (at == 0 || before == std::string_view::npos || (tail[before] != ',' && tail[before] != '{'))
      continue;
    const auto found = tailAt(tail, at);
    if (!found) continue;
    std::string message = "{";
    join(message, head->message);
    join(message, "\"usage\":");
    message += found->usage;
    join(message, found->message);
    message += '}';
    std::string line = "{";
    join(line, head->top);
    join(line, found->top);
    join(line, "\"message\":");
    line += message;
    line += '}';
    return line;
  }
  if (head->usage) {
    if (const auto top = topAfterMessage(tail)) {
      std::string line = "{";
      join(line, head->top);
      join(line, *top);
      join(line, "\"message\":{");
      line += head->message;
      line += "}}";
      return line;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ClaudeLongReply::read(const std::string& path,
                                                 const TokenUsageJsonl::Line& line) {
  // The window may reach back into the kept prefix: a usage that starts in
  // the prefix and ends after it is then found whole, as one found further
  // on is.
  const std::int64_t from = std::max<std::int64_t>(line.startOffset, line.endOffset - kTailBytes);
  if (from >= line.endOffset) return std::nullopt;
  base::OwnedFd fd(WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow));
  if (fd.get() < 0) return std::nullopt;
  std::string tail(static_cast<std::size_t>(line.endOffset - from), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const std::int64_t n =
        WinPosix::pread(fd.get(), tail.data() + got, static_cast<std::int64_t>(tail.size() - got),
                        from + static_cast<std::int64_t>(got));
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return rebuild(line.bytes, tail);
}

}  // namespace oskel::engine
