/*
 * Compiles the recognition rules into lookup buckets and answers path and word questions from
 * them. The constructor checks the rule data, then files names by length and folder markers by the
 * byte after their leading slash, in rule order, so at equal bytes the lower rule comes first. A
 * path is tried by its file name first; if that gives no identity or server name, the known
 * folders in it are visited from left to right and what follows them is compared with the rule's
 * entries. The lookups return rule indexes, which also index the rules and brandStems vectors.
 */
#include "engine/core/detection/brand_token_table.h"

#include <algorithm>
#include <set>

#include "engine/core/detection/ascii_probe.h"
#include "engine/core/detection/detection_fault.h"
#include "engine/core/detection/windows_process_shape.h"

namespace oskel::engine {
namespace {

constexpr std::string_view nodeModules = "/node_modules/";

// The matchers fold the text but not the pattern, so a capital letter in rule data could not match
// anything.
bool lowerAscii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= 'A' && b <= 'Z');
  });
}

// The length limit also keeps the size a valid index into namesByLength.
void checkName(std::string_view name) {
  if (name.size() > BrandTokenTable::kLongestName || !lowerAscii(name)) {
    detectionDataFault("recognition name \"" + std::string(name) + "\"");
  }
}

// Three bytes is the shortest fragment with something between its slashes, such as "/a/". The
// constructor reads the second byte as the bucket number and firstMarker compares from the third
// on, so both rely on this check.
void checkFragment(std::string_view fragment) {
  if (fragment.size() < 3 || fragment.front() != '/' || fragment.back() != '/' ||
      !lowerAscii(fragment)) {
    detectionDataFault("package or install folder \"" + std::string(fragment) + "\"");
  }
}

// The leading slash makes a suffix match begin at a whole path component; a trailing one would
// name a folder, not an executable.
void checkNodeModeExecutable(std::string_view suffix) {
  if (suffix.size() < 3 || suffix.front() != '/' || suffix.back() == '/' || !lowerAscii(suffix)) {
    detectionDataFault("runtime-embedding executable \"" + std::string(suffix) + "\"");
  }
}

// "versions/*/index.js" is exact "versions", any, exact "index.js";
// "downloads/grok-*" is exact "downloads", prefix "grok-".
BrandTokenTable::Pattern patternOf(std::string_view entry) {
  using C = BrandTokenTable::Component;
  BrandTokenTable::Pattern pattern;
  std::size_t start = 0;
  // Empty pieces are dropped, so a doubled or trailing slash in an entry adds no component, and an
  // empty entry gives an empty pattern, which matches nothing.
  while (start <= entry.size()) {
    const std::size_t slash = entry.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? entry.size() : slash;
    const std::string_view piece = entry.substr(start, end - start);
    if (piece == "*") {
      pattern.push_back({C::Case::any, {}});
    } else if (!piece.empty() && piece.back() == '*') {
      pattern.push_back({C::Case::prefix, std::string(piece.substr(0, piece.size() - 1))});
    } else if (!piece.empty()) {
      pattern.push_back({C::Case::exact, std::string(piece)});
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pattern;
}

std::vector<BrandTokenTable::Pattern> patternsOf(const TextMap<TextList>& map,
                                                 const std::string& key) {
  std::vector<BrandTokenTable::Pattern> patterns;
  const auto found = map.find(key);
  // A key known only from the other map gives an empty list, not an error.
  if (found == map.end()) return patterns;
  for (const std::string& entry : found->second) patterns.push_back(patternOf(entry));
  return patterns;
}

std::string_view baseOf(std::string_view path) {
  return ASCIIProbe::lastComponent(path);
}

}  // namespace

BrandTokenTable::BrandTokenTable(std::vector<BrandRecognition> rulesIn)
    : rules(std::move(rulesIn)) {
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const BrandRecognition& rule = rules[r];

    // Pushed once per rule, in rule order, so that brandStems[r] belongs to rules[r].
    std::vector<std::string> stems = rule.names;
    stems.insert(stems.end(), rule.genericNames.begin(), rule.genericNames.end());
    brandStems.push_back(std::move(stems));

    auto addNames = [&](const TextList& names, Role role) {
      for (const std::string& n : names) {
        checkName(n);
        namesByLength[n.size()].push_back({n, r, role});
      }
    };
    addNames(rule.names, Role::identity);
    addNames(rule.genericNames, Role::generic);
    addNames(rule.serverNames, Role::server);

    std::set<std::string> keys;  // ascending byte order, each once
    for (const auto& [key, _] : rule.packages) keys.insert(key);
    for (const auto& [key, _] : rule.serverPackages) keys.insert(key);
    for (const std::string& key : keys) {
      checkFragment(key);
      // The entries are set here even when the list is empty; brand tells a package key from an
      // install marker by their presence.
      markersByByte[static_cast<unsigned char>(key[1])].push_back(
          {key, r, patternsOf(rule.packages, key), patternsOf(rule.serverPackages, key)});
    }
    for (const std::string& marker : rule.installMarkers) {
      checkFragment(marker);
      markersByByte[static_cast<unsigned char>(marker[1])].push_back({marker, r, std::nullopt, {}});
    }
    for (const std::string& suffix : rule.nodeModeExecutables) {
      checkNodeModeExecutable(suffix);
      nodeModeExecutables.push_back({suffix, r});
    }
  }
}

// Returns the first entry of the bucket with these bytes, whatever its role, so an earlier generic
// name hides a later identity name. The pointer refers into the table and lasts as long as its
// buckets stay unchanged.
const BrandTokenTable::Name* BrandTokenTable::name(std::string_view bytes) const {
  if (bytes.empty() || bytes.size() > kLongestName) return nullptr;
  for (const Name& n : namesByLength[bytes.size()]) {
    if (ASCIIProbe::equal(bytes, n.bytes)) return &n;
  }
  return nullptr;
}

std::optional<BrandTokenTable::Found> BrandTokenTable::firstMarker(std::string_view bytes,
                                                                   std::size_t from) const {
  // Stops one byte early because the byte after the slash picks the bucket.
  for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '/') continue;
    for (const Marker& marker : markersByByte[ASCIIProbe::fold(bytes[i + 1])]) {
      const std::size_t m = marker.bytes.size();
      if (i + m > bytes.size()) continue;
      // The slash and the bucket byte have matched already, so the comparison starts at the third
      // byte.
      if (ASCIIProbe::equalFolded(bytes.data() + i + 2, marker.bytes.data() + 2, m - 2))
        return Found{&marker, i + m};
    }
  }
  return std::nullopt;
}

// Compares the path after a marker with one entry, component by component. Both must end together:
// with the entry "b/x.js", the rest "b/x.js" matches, while "b/x.js/y" and "b" do not.
bool BrandTokenTable::matches(std::string_view rest, const Pattern& pattern) {
  if (pattern.empty()) return false;
  std::size_t start = 0;
  for (std::size_t c = 0; c < pattern.size(); ++c) {
    const bool last = c + 1 == pattern.size();
    if (start > rest.size()) return false;  // components remain but the path has ended
    const std::size_t slash = rest.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? rest.size() : slash;
    const std::string_view segment = rest.substr(start, end - start);
    // A doubled or trailing slash in the path leaves an empty segment, which not even "*" accepts.
    if (segment.empty()) return false;
    const Component& component = pattern[c];
    switch (component.kind) {
      case Component::Case::exact: {
        bool ok = ASCIIProbe::equal(segment, component.bytes);
        if (!ok && last) {
          // The last component also matches with an ".exe" ending.
          const auto bare = WindowsProcessShape::withoutExe(segment);
          ok = bare && ASCIIProbe::equal(*bare, component.bytes);
        }
        if (!ok) return false;
        break;
      }
      case Component::Case::prefix:
        if (!ASCIIProbe::hasPrefix(segment, component.bytes)) return false;
        break;
      case Component::Case::any:
        break;
    }
    // A slash after the last component means the path goes deeper than the entry.
    if (last) return end == rest.size();
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
  return false;
}

std::optional<BrandTokenTable::Hit> BrandTokenTable::brand(std::string_view path) const {
  if (path.empty()) return std::nullopt;
  const std::string_view base = baseOf(path);
  // Cut at the first dot, so "GEMINI.CMD" gives "GEMINI", but "grok-0.9.1" gives "grok-0", which
  // must then be recognised by its folder.
  const std::string_view stem = base.substr(0, base.find('.'));

  const Name* n = name(base);
  if (n == nullptr) n = name(stem);
  // A generic name is too weak to decide alone, so the search goes on to the folders.
  if (n != nullptr && n->role != Role::generic) return Hit{n->rule, n->role == Role::server};

  std::size_t from = 0;
  while (const std::optional<Found> found = firstMarker(path, from)) {
    const Marker& marker = *found->marker;
    if (marker.entries) {
      const std::string_view rest = path.substr(found->end);
      // Server entries come first, so a path that fits both lists is reported as a server.
      for (const Pattern& p : marker.serverEntries) {
        if (matches(rest, p)) return Hit{marker.rule, true};
      }
      for (const Pattern& p : *marker.entries) {
        if (matches(rest, p)) return Hit{marker.rule, false};
      }
    } else if (!ASCIIProbe::contains(path.substr(found->end - 1), nodeModules)) {
      // Below an install folder the file name must be one of the rule's names, alone or followed
      // by "-" or ".": "goose-cli" passes, "gooseberry" does not. Paths with a node_modules folder
      // further down are excluded above; that test starts at the marker's closing slash so that a
      // node_modules folder right after it counts.
      for (const std::string& s : brandStems[marker.rule]) {
        if (!ASCIIProbe::hasPrefix(base, s)) continue;
        if (base.size() == s.size() || base[s.size()] == '-' || base[s.size()] == '.') {
          return Hit{marker.rule, false};
        }
      }
    }
    // Resume at the marker's closing slash, since it can open the next marker: in "/a/b/" both
    // "/a/" and "/b/" are seen. Markers have at least three bytes, so the position moves forward
    // and the loop ends.
    from = found->end - 1;
  }
  return std::nullopt;
}

// Scans the bucket itself instead of calling name(), which would stop at an identity entry with
// the same bytes and miss a generic one behind it.
bool BrandTokenTable::isGenericName(std::string_view word) const {
  if (word.empty() || word.size() > kLongestName) return false;
  for (const Name& n : namesByLength[word.size()]) {
    if (n.role == Role::generic && ASCIIProbe::equal(word, n.bytes)) return true;
  }
  return false;
}

bool BrandTokenTable::hasName(std::string_view word) const {
  return name(word) != nullptr;
}

bool BrandTokenTable::hasMarker(std::string_view path) const {
  return firstMarker(path, 0).has_value();
}

std::optional<std::size_t> BrandTokenTable::nodeModeRule(std::string_view path) const {
  if (nodeModeExecutables.empty() || path.empty()) return std::nullopt;
  for (const NodeModeExecutable& e : nodeModeExecutables) {
    // The first rule in table order with a fitting suffix wins.
    if (ASCIIProbe::hasSuffix(path, e.suffix)) return e.rule;
  }
  return std::nullopt;
}

}  // namespace oskel::engine
