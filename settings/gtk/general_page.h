#pragma once
// The General page on GTK: it renders what the General page's presenter
// hands it (open at login, the agents seen here, About with the update row,
// the demonstration and the credits) and passes the user's clicks back.

#include <memory>

#include "settings/gtk/pages.h"
#include "settings/logic/general/general_page_model.h"

namespace oskel::settings::gtk {

class GtkGeneralPage final : public IPage, public GeneralPageView {
 public:
  explicit GtkGeneralPage(Context context);
  ~GtkGeneralPage() override;

  GtkWidget* Root() override { return root_; }
  GtkWidget* Scroller() override { return root_; }
  void Refresh() override;
  void Close() override;
  std::string Describe() override;
  bool ShowsDemonstrationPlaying() const override;
  void Unfold() override;

  void ShowLogin(const GeneralPageModel::LoginCard& card) override;
  void ShowAgents(const GeneralPageModel::AgentsSection& section) override;
  void ShowProduct(const GeneralPageModel::ProductCard& card) override;
  void ShowDemo(const GeneralPageModel::DemoCard& card) override;

  GeneralPagePresenter* Presenter() const { return presenter_.get(); }
  GtkWidget* LoginSwitch() const { return loginSwitch_; }
  // The login row last shown (also after `Close`).
  const common::LoginRow& LoginRowShown() const { return loginShown_; }

 private:
  Context context_;
  GtkWidget* root_ = nullptr;
  Card login_;
  GtkWidget* loginSwitch_ = nullptr;
  GtkWidget* agents_ = nullptr;
  Card product_;
  GtkWidget* productButton_ = nullptr;
  GtkWidget* productSlot_ = nullptr;
  Card demo_;
  GtkWidget* demoButton_ = nullptr;
  GtkWidget* licences_ = nullptr;
  bool setting_ = false;
  common::LoginRow loginShown_;
  UpdateAction action_ = UpdateAction::None;
  std::unique_ptr<GeneralPagePresenter> presenter_;
};

}  // namespace oskel::settings::gtk
