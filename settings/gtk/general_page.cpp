/*
 * Builds the page's widgets once, then lets a presenter fill them. The constructor lays out the
 * login, agents and About sections from a model with fixed inputs and creates the presenter last,
 * with this page as its view. User input goes to the presenter; its updates arrive through the
 * Show methods, which change widgets in place or rebuild the agents list and the product button.
 * Close ends the presenter but leaves the widgets, so the handlers check the pointer before use.
 */
#include "settings/gtk/general_page.h"

#include <gtk/gtk.h>

#include "common/install/app_version.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/agents/agents_source.h"
#include "settings/logic/program.h"
#include "settings/logic/updates/updaters.h"

namespace oskel::settings::gtk {
namespace {

// Removing a child makes its next sibling the first, so the loop ends with an empty box. A child
// that nobody else references is destroyed here, and pointers kept to it go stale.
void clear(GtkWidget* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

}  // namespace

GtkGeneralPage::GtkGeneralPage(Context context) : context_(std::move(context)) {
  // The sections' titles and the credits are fixed for the page's life.
  GeneralPageModel::Inputs fixed;
  fixed.Version = common::AppVersionInfo::Version();
  fixed.Licences = ThirdPartySoftware::In(Program::ProgramFolder());
  auto model = GeneralPageModel::Build(fixed);

  auto [viewer, body] = Ui::Page(model.Title, GeneralPageLayout::kMaxContentWidth);
  root_ = viewer;
  // Takes a reference of the page's own, so the widgets outlive removal from their window until
  // the destructor lets go.
  g_object_ref_sink(root_);
  gtk_box_set_spacing(GTK_BOX(body), static_cast<int>(GeneralPageLayout::kSectionSpacing));
  gtk_widget_set_margin_top(body, static_cast<int>(GeneralPageLayout::kPaddingTop));

  // Open at login: the switch has no on/off words; its name is the title.
  loginSwitch_ = Ui::Switch(false, model.Login.Title);
  g_signal_connect(
      loginSwitch_, "notify::active", G_CALLBACK(+[](GObject* widget, GParamSpec*, gpointer self) {
        auto* page = static_cast<GtkGeneralPage*>(self);
        // Two changes are not the user's to report: ShowLogin setting the switch itself, and a
        // change while there is no presenter, before the constructor's end or after Close.
        if (page->setting_ || !page->presenter_) return;
        bool on = gtk_switch_get_active(GTK_SWITCH(widget));
        UiGuard::Call("login switch", [page, on] { page->presenter_->LoginToggled(on); });
      }),
      this);
  login_ = Ui::MakeCard(model.Login.Title, std::nullopt, loginSwitch_);
  gtk_box_append(GTK_BOX(body), Ui::Section(std::nullopt, {login_.Root}));

  // The agents seen on this computer: rebuilt whole on each change.
  agents_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(body), Ui::Section(model.Agents.Title, {agents_}));

  // About: the product with its update button, the demonstration, credits.
  productSlot_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  product_ = Ui::MakeCard(model.AboutSection.Product.Title, std::nullopt, productSlot_);
  demoButton_ = Ui::Button("", false, [this] {
    if (presenter_) presenter_->ToggleDemo();
  });
  Looks::Glass(demoButton_, 32);
  demo_ = Ui::MakeCard(model.AboutSection.Demo.Row.Title, std::nullopt, demoButton_);
  const auto& credits = model.AboutSection.Credits;
  GtkWidget* list =
      gtk_box_new(GTK_ORIENTATION_VERTICAL, static_cast<int>(GeneralPageLayout::kLicencesSpacing));
  gtk_widget_set_margin_top(list, static_cast<int>(GeneralPageLayout::kLicencesPadding[1]));
  gtk_widget_set_margin_bottom(list, static_cast<int>(GeneralPageLayout::kLicencesPadding[3]));
  gtk_box_append(GTK_BOX(list), Ui::Secondary(credits.Line));
  gtk_box_append(GTK_BOX(list), Ui::Secondary(credits.PhotoCredit));
  for (const auto& [name, licence] : credits.Rows) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL,
                                 static_cast<int>(GeneralPageLayout::kLicenceColumnSpacing));
    // Long names and licences wrap: the column keeps its width when the
    // list unfolds, so nothing moves under the pointer.
    GtkWidget* left = gtk_label_new(name.c_str());
    gtk_label_set_xalign(GTK_LABEL(left), 0);
    gtk_label_set_wrap(GTK_LABEL(left), TRUE);
    gtk_widget_set_hexpand(left, TRUE);
    gtk_widget_add_css_class(left, Looks::kBody);
    gtk_box_append(GTK_BOX(row), left);
    GtkWidget* right = Ui::Quiet(licence);
    gtk_label_set_wrap(GTK_LABEL(right), TRUE);
    gtk_label_set_xalign(GTK_LABEL(right), 1);
    gtk_label_set_justify(GTK_LABEL(right), GTK_JUSTIFY_RIGHT);
    gtk_box_append(GTK_BOX(row), right);
    gtk_box_append(GTK_BOX(list), row);
  }
  licences_ = gtk_expander_new(credits.Title.c_str());
  Ui::Name(licences_, credits.Title);
  gtk_widget_set_size_request(licences_, -1,
                              static_cast<int>(GeneralPageLayout::kLicencesHeaderMinHeight));
  gtk_expander_set_child(GTK_EXPANDER(licences_), list);
  gtk_box_append(GTK_BOX(body),
                 Ui::Section(model.AboutSection.Title, {product_.Root, demo_.Root, licences_}));

  GeneralPagePresenter::Seams seams;
  // Link may be missing and is followed only when present, whereas Queue is dereferenced below
  // without a check and so must be set in the context.
  if (context_.Link) GeneralPagePresenter::UseLink(seams, *context_.Link);
  seams.Agents = context_.Agents;
  seams.Updater = context_.Updater;
  seams.Demonstration = context_.Demonstration;
  seams.Version = fixed.Version;
  seams.ProgramFolder = Program::ProgramFolder();
  // Made last because it receives this page as its view: the widgets that the Show methods write
  // to must exist by then.
  presenter_ = std::make_unique<GeneralPagePresenter>(std::move(seams), *context_.Queue, *this);
}

GtkGeneralPage::~GtkGeneralPage() {
  // The presenter refers to this page, so it goes before the widgets do. After Close it is already
  // null and the reset does nothing.
  presenter_.reset();
  g_object_unref(root_);
}

void GtkGeneralPage::Refresh() {
  if (presenter_) presenter_->Refresh();
}

void GtkGeneralPage::Close() {
  // The demonstration's timer and the seams' followers end with it.
  presenter_.reset();
}

// False after Close, since the answer is read from the presenter's model.
bool GtkGeneralPage::ShowsDemonstrationPlaying() const {
  return presenter_ && presenter_->Model().AboutSection.Demo.Row.Playing;
}

void GtkGeneralPage::Unfold() {
  gtk_expander_set_expanded(GTK_EXPANDER(licences_), TRUE);
}

std::string GtkGeneralPage::Describe() {
  return Ui::Describe(demo_, demoButton_);
}

void GtkGeneralPage::ShowLogin(const GeneralPageModel::LoginCard& card) {
  loginShown_ = card.Row;
  // gtk_switch_set_active emits notify::active before it returns if the value changes. The flag
  // makes the handler ignore that, or the presenter would be told of its own update as though the
  // user had toggled the switch.
  setting_ = true;
  gtk_switch_set_active(GTK_SWITCH(loginSwitch_), card.Row.SwitchOn);
  setting_ = false;
  gtk_widget_set_sensitive(loginSwitch_, card.Row.Enabled);
  login_.SetDetail(card.Row.Detail);
}

void GtkGeneralPage::ShowAgents(const GeneralPageModel::AgentsSection& section) {
  clear(agents_);
  bool first = true;
  // Puts a line before each row but the first: a lead and two rows give lead, line, row, line,
  // row. The footer is appended directly, so no line precedes it.
  auto add = [&](GtkWidget* row) {
    if (!first) gtk_box_append(GTK_BOX(agents_), Ui::Hairline());
    first = false;
    gtk_box_append(GTK_BOX(agents_), row);
  };
  if (section.Lead) add(Ui::MakeCard(section.Lead->Title, section.Lead->Detail, nullptr).Root);
  for (const auto& row : section.Rows)
    add(Ui::MakeCard(row.Name, std::nullopt, Ui::Quiet(row.Status)).Root);
  if (section.Footer) gtk_box_append(GTK_BOX(agents_), Ui::Footer(*section.Footer));
}

void GtkGeneralPage::ShowProduct(const GeneralPageModel::ProductCard& card) {
  gtk_label_set_text(GTK_LABEL(product_.Header), card.Title.c_str());
  product_.SetDetail(card.Detail);
  clear(productSlot_);
  // The old button left with the slot's contents, so the pointer is cleared before the early
  // return; a card without a button leaves it null.
  productButton_ = nullptr;
  if (!card.Button) return;
  action_ = card.Button->Action;
  // The handler reads action_ at the press instead of capturing a copy, so the field has to change
  // together with the button.
  productButton_ = Ui::Button(card.Button->Title, false, [this] {
    if (presenter_) presenter_->UpdatePressed(action_);
  });
  if (card.Button->Accent)
    Looks::Prominent(productButton_, 32);
  else
    Looks::Glass(productButton_, 32);
  gtk_widget_set_sensitive(productButton_, card.Button->Enabled);
  gtk_box_append(GTK_BOX(productSlot_), productButton_);
}

void GtkGeneralPage::ShowDemo(const GeneralPageModel::DemoCard& card) {
  gtk_label_set_text(GTK_LABEL(demo_.Header), card.Row.Title.c_str());
  demo_.SetDetail(card.Row.Detail);
  gtk_button_set_label(GTK_BUTTON(demoButton_), card.Row.Button.c_str());
  Ui::Name(demoButton_, card.Row.Button);
}

}  // namespace oskel::settings::gtk
