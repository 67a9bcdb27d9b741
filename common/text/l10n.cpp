/*
 * Turns the embedded JSON into a text table, answers lookups from it, picks the display language
 * and fills numbered patterns. UseSystemLanguage gathers the inputs, Choose runs them through
 * Judge, and the result lands in one process-wide atomic. Lookups take their language as an
 * argument and do not read that atomic, so a caller that wants the current language passes it in.
 */
#include "common/text/l10n.h"

#include <atomic>
#include <stdexcept>

#include "base/json.h"
#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/resources/embedded_resources.h"
#include "common/text/system_languages.h"

namespace oskel::common {
namespace {

// Relaxed access is enough, because the value stands alone: no other data is published through it.
std::atomic<Language> g_current{Language::English};

// A missing member and one that is not a string both read as empty, which is what lets the lookup
// fall back to English.
std::string TextMember(const base::Json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

enum class Verdict { Skip, English, Chinese };

// Case, outer white space and the choice of "_" or "-" do not matter: " zh_CN " is judged as
// "zh-cn". Skip means that the next candidate gets its turn, not that English is chosen.
Verdict Judge(std::string_view candidate) {
  std::string tag = base::asciiLowercased(base::trimWhitespaceAndNewlines(candidate));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  if (tag.empty()) return Verdict::Skip;
  if (tag == "en" || tag.starts_with("en-")) return Verdict::English;
  if (tag != "zh" && !tag.starts_with("zh-")) return Verdict::Skip;
  std::vector<std::string_view> parts;
  std::string_view rest = tag;
  while (true) {
    std::size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  // Script subtags are checked before regions, over all parts: "zh-hans-hk" is Chinese although
  // "hk" alone would skip it.
  for (std::string_view part : parts) {
    if (part == "hant") return Verdict::Skip;
  }
  for (std::string_view part : parts) {
    if (part == "hans") return Verdict::Chinese;
  }
  for (std::string_view part : parts) {
    if (part == "tw" || part == "hk" || part == "mo") return Verdict::Skip;
  }
  return Verdict::Chinese;
}

}  // namespace

L10n::Table L10n::Table::Parse(std::string_view json) {
  base::Expected<base::Json> parsed = base::parseJson(json);
  if (!parsed) throw std::invalid_argument("strings.json: " + parsed.error().message);
  if (!parsed->is_object()) throw std::invalid_argument("strings.json: the root is not an object");
  Table table;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_object()) continue;
    table.entries_.insert_or_assign(key,
                                    Entry{TextMember(value, "en"), TextMember(value, "zh-Hans")});
  }
  return table;
}

// The pointer leads into the table itself and is good only while the table lives.
const L10n::Entry* L10n::Table::Find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string_view L10n::Table::T(std::string_view key, Language language) const {
  const Entry* entry = Find(key);
  if (entry == nullptr) return key;
  const std::string& text =
      language == Language::SimplifiedChinese ? entry->Chinese : entry->English;
  // An entry whose English is empty too gives an empty text; the key stands in only when there is
  // no entry.
  return text.empty() ? std::string_view(entry->English) : std::string_view(text);
}

const L10n::Table& L10n::Builtin() {
  // Never destroyed, so a lookup from a thread that outlives main stays safe.
  static const Table* table = [] {
    // A throw in here leaves the static uninitialised, so the next call tries the load again.
    std::optional<std::string_view> bytes = EmbeddedResources::Find("strings.json");
    if (!bytes) throw std::logic_error("strings.json is not embedded");
    return new Table(Table::Parse(*bytes));
  }();
  return *table;
}

std::string_view L10n::T(std::string_view key, Language language) {
  return Builtin().T(key, language);
}

Language L10n::Current() {
  return g_current.load(std::memory_order_relaxed);
}

void L10n::SetCurrent(Language language) {
  g_current.store(language, std::memory_order_relaxed);
}

Language L10n::Choose(std::optional<std::string_view> override,
                      std::optional<std::string_view> oskelLang,
                      const std::vector<std::string>& preferred) {
  // An override that is present but empty still hides OSKEL_LANG, and the preferred list decides.
  // A blank one such as "   " is not empty: it becomes the sole candidate, is skipped, and English
  // results.
  std::string_view first = override ? *override : oskelLang.value_or(std::string_view());
  std::vector<std::string_view> candidates;
  if (!first.empty()) {
    candidates.push_back(first);
  } else {
    candidates.assign(preferred.begin(), preferred.end());
  }
  for (std::string_view candidate : candidates) {
    switch (Judge(candidate)) {
      case Verdict::English:
        return Language::English;
      case Verdict::Chinese:
        return Language::SimplifiedChinese;
      case Verdict::Skip:
        break;
    }
  }
  return Language::English;
}

Language L10n::UseSystemLanguage(std::optional<std::string_view> override) {
  std::optional<std::string> oskelLang;
  if (!override) oskelLang = ProcessEnvironment("OSKEL_LANG");
  std::optional<std::string_view> oskelLangView;
  if (oskelLang) oskelLangView = *oskelLang;
  Language language = Choose(override, oskelLangView, SystemPreferredLanguages());
  SetCurrent(language);
  return language;
}

std::string L10n::Format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c == '{') {
      std::size_t close = pattern.find('}', i + 1);
      // Allows one to three digits between the braces, so the index stays at 999 or below and
      // cannot overflow. For "{12}" the distance is 3 and the index grows from 1 to 12.
      if (close != std::string_view::npos && close > i + 1 && close - i <= 4) {
        std::size_t index = 0;
        bool digits = true;
        for (std::size_t j = i + 1; j < close; ++j) {
          char d = pattern[j];
          if (d < '0' || d > '9') {
            digits = false;
            break;
          }
          index = index * 10 + static_cast<std::size_t>(d - '0');
        }
        if (digits && index < args.size()) {
          // The argument is copied as it is and not scanned again, so braces inside it stay
          // literal.
          out += *(args.begin() + index);
          i = close;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

}  // namespace oskel::common
