// The panel's labels measured with the text engine that draws them: a
// label's box holds its text at the weight it is drawn in.
#include <gtest/gtest.h>

#include "motion/panel/panel_plan.h"
#include "rig/gfx/canvas.h"
#include "rig/text_measure_pango.h"

namespace oskel::island {
namespace {
using namespace motion;

constexpr std::int64_t kNow = 1772719389000;

PanelInput oneAgent(std::optional<std::string> title, bool perAgent) {
  PanelInput in;
  in.Now = kNow;
  in.Running = 1;
  in.Projects = shareList(
      std::vector<PanelProject>{PanelProject{"p", "a-rather-long-project-name", std::nullopt, 0}});
  PanelAgent a;
  a.Id = "a0";
  a.ProjectId = "p";
  a.Client = "claude";
  a.Task = std::move(title);
  if (!a.Task) a.Activity = PanelActivity::Command;
  a.StartedAt = kNow - 60000;
  in.Agents = shareList(std::vector<PanelAgent>{a});
  in.Zone = base::TimeZone::Fixed("UTC", 0);
  if (!perAgent) return in;
  base::TextMap<PanelFace> faces;
  faces.emplace("a0", PanelFace{0, std::nullopt});
  return in.WithFaces(std::make_shared<const base::TextMap<PanelFace>>(std::move(faces)));
}

double drawnWidth(const PanelLabel& label) {
  rig::gfx::TextStyle style;
  style.Size = label.Size;
  style.Weight = WeightOf(label.Font);
  style.Language = "en-us";
  return rig::gfx::TextMetrics::Width(label.Text, style);
}

TEST(PanelTitles, ATitleOfThirtyCharactersFitsItsRoomUncut) {
  const std::string title = "Synthetic title of thirty char";
  ASSERT_EQ(title.size(), 30u);
  for (bool perAgent : {true, false}) {
    SCOPED_TRACE(perAgent ? "per agent" : "per team");
    PanelScene scene = PanelPlan::Make(oneAgent(title, perAgent), PanelTab::List,
                                       common::Language::English, rig::PangoTextMeasure::English());
    for (const std::string& text : {title, std::string("a-rather-long-project-name")}) {
      const PanelLabel* found = nullptr;
      for (const PanelLabel& label : *scene.Labels)
        if (label.Text == text) found = &label;
      if (!found) continue;  // a team row shows the title on its second line
      EXPECT_GE(found->Frame.Width, drawnWidth(*found)) << text << " is cut";
      if (text == title && perAgent) {
        EXPECT_GE(found->Frame.Width, 350) << "its room";
      }
    }
  }
}

// A Claude Code session without a title, running a command, as Linux shows
// it: its row's title is what it does. Set in a bold face where the measure
// took the regular one, "Running" lost three letters to the ellipsis.
TEST(PanelTitles, AnUntitledRowRunningACommandShowsItsWordWhole) {
  PanelScene scene = PanelPlan::Make(oneAgent(std::nullopt, true), PanelTab::List,
                                     common::Language::English, rig::PangoTextMeasure::English());
  const PanelLabel* found = nullptr;
  for (const PanelLabel& label : *scene.Labels)
    if (label.Text == "Running") found = &label;
  ASSERT_NE(found, nullptr) << scene.Describe();
  EXPECT_EQ(found->Font, PanelFont::Semibold);
  EXPECT_GE(found->Frame.Width, drawnWidth(*found)) << "cut";
}

}  // namespace
}  // namespace oskel::island
