#pragma once
// Inputs for the panel's tests and a golden-text check: the expected text
// lives in testdata/<name>.txt; with OSKEL_UPDATE_GOLDEN=1 the test writes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "motion/panel/panel_input.h"
#include "motion/panel/panel_plan.h"
#include "motion/vocabulary/pack_info.h"

namespace oskel::motion::testing {

// 2026-03-05T14:03:09Z
inline constexpr std::int64_t kNow = 1772719389000;
inline constexpr std::int64_t kMinute = 60000;
inline constexpr std::int64_t kHour = 3600000;

inline PanelProject project(std::string id, std::string name, std::optional<std::int32_t> ordinal) {
  return PanelProject{std::move(id), std::move(name), std::nullopt, ordinal};
}

inline PanelAgent agent(std::string id, std::string projectId, std::string client = "claude") {
  PanelAgent a;
  a.Id = std::move(id);
  a.ProjectId = std::move(projectId);
  a.Client = std::move(client);
  return a;
}

inline PanelInput input(std::vector<PanelProject> projects, std::vector<PanelAgent> agents) {
  PanelInput in;
  in.Now = kNow;
  in.Running = static_cast<std::int32_t>(agents.size());
  in.Projects = shareList(std::move(projects));
  in.Agents = shareList(std::move(agents));
  in.Zone = base::TimeZone::Fixed("UTC", 0);
  return in;
}

inline std::string golden(const std::string& name) {
  return std::string(OSKEL_TESTDATA_DIR) + "/panel/testdata/" + name + ".txt";
}

// Compares `text` with the golden file, or writes it when asked to.
inline void expectGolden(const std::string& name, const std::string& text) {
  const char* update = std::getenv("OSKEL_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(golden(name), std::ios::binary) << text << "\n";
    return;
  }
  std::ifstream file(golden(name), std::ios::binary);
  ASSERT_TRUE(file.good()) << "missing golden " << golden(name);
  std::stringstream expected;
  expected << file.rdbuf();
  EXPECT_EQ(text + "\n", expected.str()) << "golden " << name;
}

// A pack of `count` drawings.
inline PackInfo packOf(int count) {
  PackInfo pack = PackInfo::Default();
  pack.Count = count;
  return pack;
}

// The scene's bands, badges, hatches, blocks and glow, then its description.
inline std::string dump(const PanelScene& scene) {
  std::string out = "tab " + std::string(toString(scene.Tab)) + " height " +
                    formatNumber(scene.Height) + " head " + formatNumber(scene.HeadHeight) +
                    " footer " + formatNumber(scene.FooterY) + "\n";
  for (const PanelBadge& badge : itemsOf(scene.Badges))
    out += "badge " + std::to_string(badge.Count) + " " + badge.Frame.toString() + "\n";
  for (const PanelHatch& hatch : itemsOf(scene.Hatches))
    out += "hatch " + hatch.Frame.toString() + "\n";
  for (const PanelBlock& block : itemsOf(scene.Blocks))
    out += "block " + block.Frame.toString() + " " + formatNumber(block.Opacity) + "\n";
  if (scene.Glow)
    out += "glow " + formatNumber(scene.Glow->X) + "," + formatNumber(scene.Glow->Y) + "\n";
  return out + scene.Describe();
}

// The classic panel for one tab, in English and Chinese, against testdata/<name>.en and .zh.
inline void expectBoth(const std::string& name, const PanelInput& in, PanelTab tab) {
  static const ApproximateMeasure measure;
  expectGolden(name + ".en", dump(PanelPlan::Make(in, tab, common::Language::English, measure)));
  expectGolden(name + ".zh",
               dump(PanelPlan::Make(in, tab, common::Language::SimplifiedChinese, measure)));
}

}  // namespace oskel::motion::testing
