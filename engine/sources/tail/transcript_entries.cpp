/*
 * Accumulates the steps of a session and supplies the text rules for showing them. append puts an
 * entry at the end and notes in callIndex which entry a tool call made; attachResult later finds
 * that entry through the index and completes it once. append and removeAll also clear the index of
 * ids whose entries they remove, so a late result for such an entry finds nothing. The name tables
 * turn kinds and icons into text and back.
 */
#include "engine/sources/tail/transcript_entries.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/internet_date_time.h"
#include "base/utf8.h"

namespace oskel::engine {

namespace {

// The position in each table is the enumerator's value, and toString indexes without a range
// check. A new enumerator needs its name at the same place and a larger array.
constexpr std::array<std::string_view, 5> kKindNames{"prompt", "user", "agent", "tool", "notice"};
constexpr std::array<std::string_view, 9> kIconNames{"read",  "edit", "run",   "search", "web",
                                                     "agent", "todo", "image", "tool"};

// A letter or a decimal digit of any script, as tag names may hold.
bool isLetterOrDigit(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

TranscriptEntry::TranscriptEntry(std::string id, Kind kind, std::optional<base::Instant> at,
                                 std::string text, std::optional<Icon> icon,
                                 std::optional<std::string> detail)
    : id(std::move(id)),
      kind(kind),
      at(at),
      text(std::move(text)),
      icon(icon),
      detail(std::move(detail)) {}

std::string_view toString(TranscriptEntry::Kind v) {
  return kKindNames[static_cast<std::size_t>(v)];
}
std::optional<TranscriptEntry::Kind> parseTranscriptEntryKind(std::string_view text) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == text) return static_cast<TranscriptEntry::Kind>(i);
  return std::nullopt;
}
std::string_view toString(TranscriptEntry::Icon v) {
  return kIconNames[static_cast<std::size_t>(v)];
}
std::optional<TranscriptEntry::Icon> parseTranscriptEntryIcon(std::string_view text) {
  for (std::size_t i = 0; i < kIconNames.size(); ++i)
    if (kIconNames[i] == text) return static_cast<TranscriptEntry::Icon>(i);
  return std::nullopt;
}

std::vector<TranscriptEntry> TranscriptSnapshot::recentSteps(std::size_t n) const {
  std::vector<TranscriptEntry> steps;
  for (const auto& e : entries)
    if (e.kind == TranscriptEntry::Kind::agent || e.kind == TranscriptEntry::Kind::tool)
      steps.push_back(e);
  // With five steps and n of 2 the first three are erased; n of 0 leaves none.
  if (steps.size() > n) steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(n));
  return steps;
}

void TranscriptBuilder::setTaskIfMissing(const TranscriptEntry& entry) {
  if (!task) task = entry;
}

void TranscriptBuilder::append(TranscriptEntry entry, const std::optional<std::string>& callID) {
  // The id is copied before the entry is moved from. A call id seen again points to the newer
  // entry from then on.
  if (callID) callIndex[*callID] = entry.id;
  entries.push_back(std::move(entry));
  if (entries.size() <= maxEntries) return;
  const std::size_t excess = entries.size() - maxEntries;
  std::unordered_set<std::string> removed;
  for (std::size_t i = 0; i < excess; ++i) removed.insert(entries[i].id);
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(excess));
  std::erase_if(callIndex, [&](const auto& pair) { return removed.count(pair.second) > 0; });
  dropped = true;
}

void TranscriptBuilder::attachResult(const std::string& callID,
                                     const std::optional<std::string>& text, bool isError,
                                     std::optional<double> duration) {
  auto it = callIndex.find(callID);
  if (it == callIndex.end()) return;
  // The id is copied because the erase destroys the pair that holds it. Erasing here is also what
  // makes a second result for the same call find nothing.
  const std::string entryID = it->second;
  callIndex.erase(it);
  auto entry = std::find_if(entries.rbegin(), entries.rend(),
                            [&](const auto& e) { return e.id == entryID; });
  if (entry == entries.rend()) return;
  entry->hasResult = true;
  entry->isError = isError;
  if (duration) entry->duration = duration;
  // Without a text the step still counts as having a result, while result and resultLines stay as
  // they were. The lines are counted in the whole text, not the cut one.
  if (text) {
    entry->result = truncated(*text, kResultLimit);
    entry->resultLines = lineCount(*text);
  }
}

void TranscriptBuilder::removeAll(const std::function<bool(const TranscriptEntry&)>& matches) {
  std::unordered_set<std::string> removed;
  std::erase_if(entries, [&](const TranscriptEntry& e) {
    if (!matches(e)) return false;
    removed.insert(e.id);
    return true;
  });
  if (!removed.empty() && !callIndex.empty())
    std::erase_if(callIndex, [&](const auto& pair) { return removed.count(pair.second) > 0; });
}

std::int64_t TranscriptBuilder::lineCount(std::string_view text) {
  if (text.empty()) return 0;
  // A closing line feed ends the last line and starts no new one: "a\nb\n" has two feeds, gives 3,
  // and is lowered to 2.
  std::int64_t n = 1 + static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() == '\n') --n;
  return std::max<std::int64_t>(n, 1);
}

std::string TranscriptBuilder::firstLine(std::string_view text) {
  // The text is trimmed as a whole, so blanks at the end of the chosen line stay when more lines
  // follow. A blank text gives an empty string.
  std::string_view t = base::trimWhitespaceAndNewlines(text);
  std::size_t start = 0;
  while (start < t.size()) {
    const std::size_t nl = t.find('\n', start);
    const std::string_view piece =
        t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!piece.empty()) return std::string(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::string(t);
}

// "cd /a && cd b; make" loses "cd /a &&" first, then "cd b;", and ends as "make". A ';' is looked
// for only when no "&&" is found, and a cd with nothing after it is kept as the label.
std::string TranscriptBuilder::commandLabel(std::string_view command) {
  std::string line = firstLine(command);
  while (line.starts_with("cd ")) {
    const std::string_view rest = std::string_view(line).substr(3);
    std::size_t cut = rest.find("&&");
    std::size_t width = 2;
    if (cut == std::string_view::npos) {
      cut = rest.find(';');
      width = 1;
    }
    if (cut == std::string_view::npos) break;
    const std::string_view next = trimBlanks(rest.substr(cut + width));
    if (next.empty()) break;
    // next points into line's own buffer, so a copy is made before line changes.
    line = std::string(next);
  }
  return line;
}

bool TranscriptBuilder::isInjectedContext(std::string_view text) {
  const std::string_view t = base::trimWhitespaceAndNewlines(text);
  if (t.empty() || t.starts_with("# AGENTS.md instructions") ||
      t.starts_with("Caveat: The messages below"))
    return true;
  // From here the text counts as injected when it opens with a bare tag of 1 to 48 name
  // characters: "<command-name>x" does with 12, while "<>", "</a>" and "<a b>" do not.
  if (!t.starts_with("<")) return false;
  std::size_t pos = 1;
  int length = 0;
  while (pos < t.size()) {
    const auto scalar = base::decodeUtf8Scalar(t, pos);
    if (scalar.codePoint == '>') return length >= 1;
    if (!(isLetterOrDigit(scalar.codePoint) || scalar.codePoint == '_' || scalar.codePoint == '-'))
      return false;
    if (++length > 48) return false;
    pos += scalar.length;
  }
  return false;
}

std::string TranscriptBuilder::truncated(std::string_view text, std::size_t limit) {
  // A text of exactly limit characters stays whole; a longer one ends up with limit + 1, the
  // ellipsis included.
  if (base::graphemeCount(text) <= limit) return std::string(text);
  return std::string(base::prefixGraphemes(text, limit)) + "\u2026";
}

std::optional<base::Instant> TranscriptTime::parse(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return base::parseInternetDateTimeEither(value->get_ref<const std::string&>());
}

}  // namespace oskel::engine
