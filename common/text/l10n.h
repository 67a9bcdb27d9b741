#pragma once
// The text table of the windowed programs: every text they show, in English
// and Simplified Chinese, looked up by key. The table is the embedded
// "strings.json"; the display language is chosen once per process.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oskel::common {

enum class Language { English = 0, SimplifiedChinese = 1 };

class L10n {
 public:
  struct Entry {
    std::string English;
    std::string Chinese;
    bool operator==(const Entry&) const = default;
  };

  // A parsed table. Every member of the root whose value is an object is one
  // entry; other members are skipped; a later duplicate key wins.
  class Table {
   public:
    // Throws std::invalid_argument when the text is not JSON or its root is
    // not an object.
    static Table Parse(std::string_view json);

    // The entry's text for the language, English when that is empty, and the
    // key itself when the table has no such key. The view lives as long as the
    // table, or as `key` for an unknown key.
    std::string_view T(std::string_view key, Language language) const;
    const Entry* Find(std::string_view key) const;
    std::size_t Size() const { return entries_.size(); }

   private:
    struct Hash {
      using is_transparent = void;
      std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
      }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
  };

  // The embedded table, loaded on first use (thread-safe) and kept for the
  // life of the process. Throws std::logic_error("strings.json is not
  // embedded") when the program carries no table.
  static const Table& Builtin();

  // Lookup in the embedded table; no formatting. See `Table::T`.
  static std::string_view T(std::string_view key, Language language);

  // The process-wide language, English until set.
  static Language Current();
  static void SetCurrent(Language language);

  // Chooses the display language, stores it in `Current` and returns it.
  // `override` is a language tag (the settings program's --lang); without
  // one, OSKEL_LANG stands in; only when that is empty too do the user's
  // preferred languages decide.
  static Language UseSystemLanguage(std::optional<std::string_view> override = std::nullopt);

  // The choice itself, with its inputs given: `override` as above,
  // `oskelLang` the value of OSKEL_LANG, `preferred` the user's languages in
  // order. A candidate decides when it is English or Chinese other than
  // Traditional (Hant, or the regions TW, HK and MO without Hans).
  static Language Choose(std::optional<std::string_view> override,
                         std::optional<std::string_view> oskelLang,
                         const std::vector<std::string>& preferred);

  // Fills the numbered placeholders "{0}", "{1}" ... of a composite pattern;
  // "{{" and "}}" stand for single braces. A placeholder without an argument
  // is left as it stands.
  static std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args);
};

}  // namespace oskel::common
