#pragma once
// The agent products recognised from process data by a rule of their own:
// one row each, in ascending kind order. Only the brand catalogue reads them.

#include <string>
#include <vector>

#include "engine/core/detection/brand_recognition.h"

namespace oskel::engine::AgentBrandCatalog {

struct L1Entry {
  std::string name;   // display name
  std::string label;  // two upper-case letters
  BrandRecognition recognition;
  InventorySpec inventory;
};

// The 22 rows; their order is the rule order every detection table indexes by.
const std::vector<L1Entry>& l1();

}  // namespace oskel::engine::AgentBrandCatalog
