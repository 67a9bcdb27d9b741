/*
 * Builds the text a new process is started with, its command line and its environment, and starts
 * picture children through the platform's Start. MergeEnvironment gives sorted entries with one
 * entry per name, and EnvironmentBlock joins such a list into a single NUL-separated string. Name
 * comparison and sorting share one upper-casing rule, so they agree on which names are equal.
 */
#include "common/supervision/engine_process.h"

#include <algorithm>
#include <stdexcept>

namespace oskel::common {

namespace {

// ASCII letters only, whatever the locale; bytes of other characters pass unchanged.
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Ordinal order, or ordinal order of the upper-cased names; ties broken
// ordinally so that the order never depends on the input's order.
bool nameLess(std::string_view a, std::string_view b, bool ignoreCase) {
  if (ignoreCase) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      char x = upper(a[i]);
      char y = upper(b[i]);
      // Compared as unsigned, because plain char may be signed and would then put bytes above 127
      // before the letters.
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
  }
  return a < b;
}

// An entry without '=' is all name, and one that starts with '=' has an empty name. The view
// points into the entry and must not outlive it.
std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

bool EngineProcess::SameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  if (!ignoreCase) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::string EngineProcess::Quote(std::string_view text) {
  // Empty text is quoted too, or the argument would vanish from the command line.
  if (!text.empty() && text.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(text);
  std::string quoted = "\"";
  // Backslashes are held back until the next character decides their number. One before a double
  // quote becomes 1 * 2 + 1 = 3, then the quote follows; one before a letter stays one.
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a double quote follows them.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes meet the closing quote, so they are doubled to keep it from being read as
  // an escaped one.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string EngineProcess::CommandLine(const std::string& path,
                                       const std::vector<std::string>& arguments) {
  std::string line = Quote(path);
  for (const auto& argument : arguments) {
    line += ' ';
    line += Quote(argument);
  }
  return line;
}

std::vector<std::string> EngineProcess::MergeEnvironment(
    const std::vector<std::string>& inherited, const std::vector<EnvironmentChange>& changes,
    bool ignoreCase) {
  std::vector<std::string> entries;
  entries.reserve(inherited.size() + changes.size());
  for (const auto& entry : inherited) {
    // Views the inherited entry, not the list being built, so the erase below leaves it valid.
    std::string_view name = nameOf(entry);
    if (name.empty()) continue;
    // Of two inherited entries with one name the later wins, as a map would.
    std::erase_if(entries,
                  [&](const std::string& e) { return SameName(nameOf(e), name, ignoreCase); });
    entries.push_back(entry.find('=') == std::string::npos ? entry + "=" : entry);
  }
  for (const auto& change : changes) {
    // Named, not bound: a lambda may not capture a structured binding (clang 14).
    const auto& name = change.first;
    const auto& value = change.second;
    // A name holding '=' would be read back as a shorter name with a different value.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    std::erase_if(entries,
                  [&](const std::string& e) { return SameName(nameOf(e), name, ignoreCase); });
    // A change without a value only removes. Changes apply in order, so the last one for a name
    // decides.
    if (value) entries.push_back(name + "=" + *value);
  }
  std::sort(entries.begin(), entries.end(), [&](const std::string& a, const std::string& b) {
    return nameLess(nameOf(a), nameOf(b), ignoreCase);
  });
  return entries;
}

std::string EngineProcess::EnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const auto& entry : entries) {
    block += entry;
    block += '\0';
  }
  // An empty list still gives two NULs, while "A=1" alone gives its text, its own NUL and the
  // final one.
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

std::unique_ptr<EngineProcess> EngineProcess::StartPictureChild(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::string& workingFolder) {
  // No job is passed, since Start on Linux refuses one for a process on its own; the empty changes
  // leave the inherited values as they are.
  auto started = Start(path, arguments, {}, workingFolder, nullptr, ChildTie::OnItsOwn);
  if (!started)
    throw std::runtime_error(started.error().Step + ": " + std::to_string(started.error().Code));
  auto process = std::move(started.value());
  // Below normal; a child that already ended cannot be changed, which is fine.
  (void)process->LowerPriority();
  return process;
}

}  // namespace oskel::common
