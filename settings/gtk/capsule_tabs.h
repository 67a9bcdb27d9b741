#pragma once
// The segmented control over GTK's toggle buttons: a rounded capsule whose
// chosen tab is raised as its thumb. Its state is `CapsuleTabsModel`'s.

#include <functional>
#include <string>
#include <vector>

#include "settings/logic/capsule_tabs.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

class CapsuleTabs {
 public:
  CapsuleTabs(const std::vector<std::string>& labels, bool compact);
  ~CapsuleTabs();
  CapsuleTabs(const CapsuleTabs&) = delete;
  CapsuleTabs& operator=(const CapsuleTabs&) = delete;

  GtkWidget* Widget() const { return box_; }
  std::int32_t SelectedIndex() const { return model_.SelectedIndex(); }
  // Raises nothing.
  void SetSelectedIndex(std::int32_t index);
  // Called with the index when the user picks another tab.
  std::function<void(std::int32_t)> Chosen;

  GtkWidget* Tab(std::size_t i) const { return tabs_.at(i); }
  const CapsuleTabsModel& Model() const { return model_; }
  // What the tabs show now: "Appearance* General" (the chosen one starred).
  std::string Describe() const;

 private:
  void Paint();
  void Clicked(std::size_t index);

  CapsuleTabsModel model_;
  GtkWidget* box_ = nullptr;
  std::vector<GtkWidget*> tabs_;
  std::vector<unsigned long> handlers_;
  std::vector<std::string> labels_;
  bool painting_ = false;
};

}  // namespace oskel::settings::gtk
