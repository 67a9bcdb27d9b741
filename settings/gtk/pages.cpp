#include "settings/gtk/pages.h"

#include <gtk/gtk.h>

#include "common/text/l10n.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings::gtk {
namespace {

std::string tx(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

}  // namespace

EmptyPage::EmptyPage(const std::string& name) {
  root_ = Ui::Page(name, 680).first;
  g_object_ref_sink(root_);
}

EmptyPage::~EmptyPage() {
  g_object_unref(root_);
}

GeneralPage::GeneralPage(Context context) : context_(std::move(context)) {
  auto [viewer, body] = Ui::Page(tx("nav.general"), 680);
  root_ = viewer;
  g_object_ref_sink(root_);
  auto row = DemonstrationRow::For(false);
  demoButton_ = Ui::Button(row.Button, false, [this] {
    if (!context_.Demonstration) return;
    if (playing_) {
      context_.Demonstration->End();
      watch_ = {};
    } else if (context_.Demonstration->Play()) {
      watch_.Pending = true;
      watch_.Since = std::chrono::system_clock::now();
    }
    Paint();
  });
  demo_ = Ui::MakeCard(row.Title, row.Detail, demoButton_);
  gtk_box_append(GTK_BOX(body), Ui::Section(std::nullopt, {demo_.Root}));
  Paint();
}

GeneralPage::~GeneralPage() {
  g_object_unref(root_);
}

void GeneralPage::Refresh() {
  Paint();
}

void GeneralPage::Close() {}

void GeneralPage::Paint() {
  bool island = context_.Demonstration && context_.Demonstration->Playing();
  playing_ = watch_.Playing(island, std::chrono::system_clock::now());
  auto row = DemonstrationRow::For(playing_);
  gtk_label_set_text(GTK_LABEL(demo_.Header), row.Title.c_str());
  demo_.SetDetail(row.Detail);
  gtk_button_set_label(GTK_BUTTON(demoButton_), row.Button.c_str());
  Ui::Name(demoButton_, row.Button);
}

std::string GeneralPage::Describe() {
  return Ui::Describe(demo_, demoButton_);
}

}  // namespace oskel::settings::gtk
