#include <cstdlib>
#include <string_view>

#include "common/text/system_languages.h"

namespace oskel::common {
namespace {

// "zh_CN.UTF-8@latin" -> "zh_CN": the codeset and modifier say nothing about
// the language.
std::string LanguageOf(std::string_view locale) {
  std::size_t end = locale.find_first_of(".@");
  return std::string(locale.substr(0, end));
}

bool IsPlainLocale(std::string_view language) {
  return language.empty() || language == "C" || language == "POSIX";
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// As gettext reads them: the locale for messages is the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; LANGUAGE, a colon-separated
// list of preferences, counts only when that locale is not the plain C one.
std::vector<std::string> SystemPreferredLanguages(const EnvironmentLookup& environment) {
  std::string messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) {
      messages = LanguageOf(*value);
      break;
    }
  }
  std::vector<std::string> languages;
  if (IsPlainLocale(messages)) return languages;
  if (std::optional<std::string> list = environment("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string item = LanguageOf(rest.substr(0, colon));
      if (!IsPlainLocale(item)) languages.push_back(std::move(item));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  languages.push_back(messages);
  return languages;
}

}  // namespace oskel::common
