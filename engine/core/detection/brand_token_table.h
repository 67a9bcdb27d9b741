#pragma once
// The recognition rules compiled into byte tables for the path and word
// questions detection asks for every process: which rule does this
// executable or script path belong to (and does it run the product as a
// server), is this word a generic name, does the process carry any known
// name or install folder at all, is this an executable that embeds a
// JavaScript runtime. Matching works on UTF-8 bytes in place, folds only the
// text's letters A to Z, and treats "/" as the only path separator.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/detection/brand_recognition.h"

namespace oskel::engine {

struct BrandTokenTable {
  enum class Role { identity, generic, server };

  struct Name {
    std::string bytes;
    std::size_t rule = 0;
    Role role = Role::identity;
  };

  struct Component {
    enum class Case { exact, prefix, any };
    Case kind = Case::any;
    std::string bytes;
  };
  using Pattern = std::vector<Component>;

  struct Marker {
    std::string bytes;  // leading and trailing "/" included
    std::size_t rule = 0;
    std::optional<std::vector<Pattern>> entries;  // absent for an install marker
    std::vector<Pattern> serverEntries;
  };

  struct NodeModeExecutable {
    std::string suffix;
    std::size_t rule = 0;
  };

  struct Hit {
    std::size_t rule = 0;
    bool server = false;
    bool operator==(const Hit&) const = default;
  };

  static constexpr std::size_t kLongestName = 48;

  // Stops the program when a rule breaks the byte rules of names, package
  // keys, install markers or runtime-embedding executables.
  explicit BrandTokenTable(std::vector<BrandRecognition> rules);

  std::optional<Hit> brand(std::string_view forPath) const;
  bool isGenericName(std::string_view word) const;
  bool hasName(std::string_view word) const;
  bool hasMarker(std::string_view path) const;
  std::optional<std::size_t> nodeModeRule(std::string_view forExecutable) const;

  std::array<std::vector<Name>, kLongestName + 1> namesByLength;
  std::array<std::vector<Marker>, 256> markersByByte;
  std::vector<NodeModeExecutable> nodeModeExecutables;
  std::vector<BrandRecognition> rules;
  std::vector<std::vector<std::string>> brandStems;  // per rule: names, then generic names

 private:
  struct Found {
    const Marker* marker;
    std::size_t end;  // just past the marker's trailing "/"
  };

  const Name* name(std::string_view bytes) const;
  std::optional<Found> firstMarker(std::string_view bytes, std::size_t from) const;
  static bool matches(std::string_view rest, const Pattern& pattern);
};

}  // namespace oskel::engine
