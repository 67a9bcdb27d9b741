#pragma once
// The engine's constant catalogue of agent brands: one per agent kind and a
// few for products that have no kind, each with its display name, label,
// colour, support level and install inventory, plus the ordered recognition
// rules of the products recognised from process data.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/detection/brand_recognition.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class AgentSupportLevel { full, detected, notYet };

std::string_view toString(AgentSupportLevel level);
std::optional<AgentSupportLevel> parseAgentSupportLevel(std::string_view text);
Json toJson(AgentSupportLevel level);
void fromJson(const Json& j, AgentSupportLevel& out);

struct AgentBrand {
  std::string id;
  std::optional<AgentKind> kind;
  std::string displayName;
  std::string label;   // two characters
  std::string hueHex;  // "RRGGBB", upper case, no "#"
  AgentSupportLevel support = AgentSupportLevel::notYet;
  InventorySpec inventory;
  bool operator==(const AgentBrand&) const = default;
};

namespace AgentBrandCatalog {

inline constexpr std::string_view neutralHue = "8E8E93";

// All 61 brands: the fixed ones, one per known agent row, then the inventory-only ones.
const std::vector<AgentBrand>& all();
// The brands derived from the known agent rows, in row order.
const std::vector<AgentBrand>& l1Brands();
// The known agent rows' rules with the Windows package shapes merged in;
// rule index i belongs to row i.
const std::vector<BrandRecognition>& recognitions();
// Kinds of the `detected` brands, in catalogue order.
const std::vector<AgentKind>& detectedKinds();

// The brand of a kind; the `unknown` brand for a kind without one.
const AgentBrand& brand(AgentKind kind);
// Exact match of the id.
const AgentBrand* brand(std::string_view id);

// The kind index over a brand list; stops the program when two brands share a kind.
std::map<AgentKind, const AgentBrand*> indexByKind(const std::vector<AgentBrand>& brands);

}  // namespace AgentBrandCatalog
}  // namespace oskel::engine
