#pragma once
// The friendly names of project teams, handed out by allocation ordinal.

#include <cstdint>
#include <string>
#include <vector>

namespace oskel::engine {

class ProjectAliasCatalogue {
 public:
  // Empty names are dropped; everything else is kept as given, duplicates too.
  ProjectAliasCatalogue(std::int64_t version, bool approved, std::vector<std::string> names);

  // Version 1, approved: the catalogue the engine uses.
  static const ProjectAliasCatalogue& shipped();
  // Version 0, unapproved. Allocations carrying exactly (0, unapproved) hold
  // its aliases and are moved onto an approved catalogue when one is loaded.
  static const ProjectAliasCatalogue& placeholder();

  std::int64_t version() const { return version_; }
  bool approved() const { return approved_; }
  const std::vector<std::string>& names() const { return names_; }

  // The name at ordinal modulo the count; from the second pass on, a space
  // and the pass number follow ("Clover 2"). No names: "Project".
  std::string alias(std::uint64_t ordinal) const;

  bool operator==(const ProjectAliasCatalogue&) const = default;

 private:
  std::int64_t version_;
  bool approved_;
  std::vector<std::string> names_;
};

}  // namespace oskel::engine
