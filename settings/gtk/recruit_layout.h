#pragma once
// The Recruit page's layout manager: the photo stage on top, then the
// header, then the grid of pack cards, with the stage taking whatever
// height the page's first screen leaves beside them, within limits.

#include "settings/logic/recruit/recruit_photo_layout.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

class RecruitLayout {
 public:
  // The three children, in this order; the layout's widget holds them.
  RecruitLayout(GtkWidget* stage, GtkWidget* header, GtkWidget* cards);
  ~RecruitLayout();
  RecruitLayout(const RecruitLayout&) = delete;
  RecruitLayout& operator=(const RecruitLayout&) = delete;

  GtkWidget* Widget() const { return widget_; }
  // The height the first screen offers; a change of more than half a DIP
  // lays the page out again.
  void SetColumn(double column);
  double Column() const { return column_.Column(); }
  double StageHeight(double rest) const { return column_.StageHeight(rest); }

 private:
  GtkWidget* widget_ = nullptr;
  RecruitColumn column_;
};

}  // namespace oskel::settings::gtk
