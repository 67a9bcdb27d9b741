#pragma once
// What the shop reads of a pack folder's descriptor ("pack.json") and traced
// catalog ("Traced-<id>.json"), to refuse a pack that would not load or that
// does not match its signed texts; and the test of archive names against
// the names Windows reserves or refuses.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shop/store/value_formats.h"

namespace oskel::shop {

using RigNames = std::set<std::string>;

struct PackDescriptor {
  std::string Id;
  std::int64_t Version = 0;
  std::string MinApp;
  std::string Rig;
  std::int32_t Characters = 0;
  bool operator==(const PackDescriptor&) const = default;

  static const RigNames& DefaultRigs();
  static std::optional<PackDescriptor> Read(std::string_view bytes, const RigNames& rigs);
  // The "rig" string of an otherwise unchecked descriptor.
  static std::optional<std::string> RigName(std::string_view bytes);
};

struct TracedCharacter {
  std::map<std::string, std::int64_t> States;
  std::optional<std::map<std::string, std::int64_t>> Signatures;
  bool operator==(const TracedCharacter&) const = default;
};

struct TracedCatalog {
  std::int64_t Version = 0;
  std::optional<bool> Preview;
  std::vector<std::string> Textures;
  std::vector<TracedCharacter> Characters;
  bool operator==(const TracedCatalog&) const = default;

  static const std::vector<std::string>& StateNames();
  static std::optional<TracedCatalog> Read(std::string_view bytes);
  static std::optional<std::map<std::string, std::int64_t>> ReadCounts(const JsonValue& element);
};

class UnknownRigException : public std::runtime_error {
 public:
  explicit UnknownRigException(const std::string& rig)
      : std::runtime_error("unknown rig " + rig), Rig(rig) {}
  std::string Rig;
};

struct WindowsNames {
  static bool Reserved(std::string_view name);
  // Every "/"-separated segment (empty ones included) is a safe name.
  static bool Safe(std::string_view path);
  static bool SafeSegment(std::string_view segment);
};

}  // namespace oskel::shop
