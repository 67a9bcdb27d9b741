#pragma once
// The segmented control over GTK's toggle buttons: a rounded capsule with a
// raised thumb behind the row of tabs that slides under the chosen one. Its
// state is `CapsuleTabsModel`'s.

#include <cstdint>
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
  GtkWidget* ThumbWidget() const { return thumb_; }
  // True while the thumb slides toward its place.
  bool Sliding() const { return tick_ != 0; }
  const CapsuleTabsModel& Model() const { return model_; }
  // What the tabs show now: "Appearance* General" (the chosen one starred).
  std::string Describe() const;

  // The capsule's layout, for GTK: the row fills it, the thumb goes under the
  // chosen tab (or on its way there).
  static void Measure(GtkWidget* capsule, int orientation, int forSize, int* minimum, int* natural,
                      int* minimumBaseline, int* naturalBaseline);
  static void Allocate(GtkWidget* capsule, int width, int height, int baseline);

 private:
  void Paint();
  void Clicked(std::size_t index);
  void Allocated(int width, int height);
  void Slide(const CapsuleTabsModel::Thumb& to);
  void StopSliding();

  CapsuleTabsModel model_;
  GtkWidget* box_ = nullptr;
  GtkWidget* thumb_ = nullptr;
  GtkWidget* row_ = nullptr;
  // Where the thumb is drawn now, and the slide from `from_` to the model's
  // place that started at `start_` (monotonic microseconds).
  CapsuleTabsModel::Thumb shown_, from_;
  std::int64_t start_ = -1;
  unsigned tick_ = 0;
  std::vector<GtkWidget*> tabs_;
  std::vector<unsigned long> handlers_;
  std::vector<std::string> labels_;
  bool painting_ = false;
};

}  // namespace oskel::settings::gtk
