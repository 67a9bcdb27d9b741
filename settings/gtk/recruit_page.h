#pragma once
// The Recruit page on GTK: every pack of the catalogue as a card with a
// strip of its characters, and one pack staged as a team photo with its
// pill of actions (wear, try on, take off, hire, try again, bring back)
// and, when the pack has something to say, a speech bubble. It reads and
// acts through the pack actions and redraws when they announce a change;
// what it decides lives in `RecruitPageModel`.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/gtk/figure_host.h"
#include "settings/gtk/pages.h"
#include "settings/gtk/recruit_layout.h"
#include "settings/logic/recruit/recruit_page_model.h"

namespace oskel::settings::gtk {

class GtkRecruitPage final : public IPage {
 public:
  // `compositor`: the window's, for live characters (none: stills and
  // discs only).
  explicit GtkRecruitPage(Context context, rig::comp::Compositor* compositor = nullptr);
  ~GtkRecruitPage() override;

  GtkWidget* Root() override { return root_; }
  GtkWidget* Scroller() override { return root_; }
  void Refresh() override { Refresh(false); }
  void Refresh(bool scaleChanged);
  // Stages this pack and scrolls to the top.
  void Reveal(const std::string& id);
  void Close() override;
  std::string Describe() override;

  // For tests: the staged pack, the cards and the actors.
  std::optional<std::string> Staged() const { return stagedId_; }
  GtkWidget* CardsGrid() const { return cards_; }
  GtkWidget* Stage() const { return stage_; }
  GtkWidget* Pill() const { return pill_; }
  GtkWidget* Bubble() const { return bubble_; }
  // The words the stage shows when its characters could not be drawn;
  // empty while it shows none.
  // The card's words, by pack id, as last drawn.
  std::map<std::string, std::string> CardWords() const { return cardWords_; }
  std::string Notice() const;
  std::size_t Actors() const { return actors_.size(); }
  int CardsDrawn() const { return cardsDrawn_; }
  bool Animates() const;
  // Whether a walk-in or a hop is under way on the frame clock.
  bool Moving() const { return tick_ != 0; }
  // The decoded widths of the stage's pictures so far (pixels).
  std::vector<int> DecodedWidths() const;
  // Runs an action as a click on the pill's button does.
  void Act(const common::PackInfo& row, PackAction action);
  // The stage's canvas was laid out (its layout's call).
  void Allocated(GtkWidget* canvas, int width, int height);
  // Takes the scroller's height as the first screen's, after its layout.
  void ColumnLater();
  // Runs `work` on the UI queue after what runs now (while the page lives).
  void Later(std::function<void()> work);

  // One character drawing: its handle goes before its host.
  struct Drawing {
    std::unique_ptr<FigureHost> Host;
    std::unique_ptr<PreviewHandle> Handle;
  };
  struct Actor;
  struct Strip;

 private:
  struct Now {
    std::vector<RecruitPageModel::RowState> Rows;
    std::string Price;
  };
  Now Take();
  void DrawCards(const Now& now, std::optional<std::size_t> selected);
  GtkWidget* Card(const RecruitPageModel::RowState& row, const std::string& price, bool selected);
  // What the drawing check told of a pack's characters: whether it can be
  // worn, and the card's words on a refusal or on poses drawn as their rest
  // drawing. A shop pack is checked once for each folder it is installed
  // in, a pack of ours when it is worn or tried on; of any other the page
  // takes what a program of ours was told (refusals logged once).
  struct Told {
    bool Drawable = true;
    std::string Words;
  };
  Told Verdict(const std::string& id, const std::string& name, bool worn);
  void DrawStage(const Now& now, bool force);
  void PlaceActors(bool animate);
  void OrderActors();
  void Select(const std::string& id);
  void Turn();
  void StartTicking();
  bool Tick(double now);
  GtkWidget* PillFor(const common::PackInfo& row, const PackState& state, const PackRow& present);
  GtkWidget* BubbleFor(const std::string& line);
  void SayUndrawn();
  std::unique_ptr<Drawing> Draw(const std::string& pack, int index, double size, bool mine);

  Context context_;
  rig::comp::Compositor* compositor_ = nullptr;
  std::string region_;
  GtkWidget* root_ = nullptr;
  std::unique_ptr<RecruitLayout> layout_;
  GtkWidget* stage_ = nullptr;
  GtkWidget* canvas_ = nullptr;
  GtkWidget* header_ = nullptr;
  GtkWidget* cards_ = nullptr;
  GtkWidget* pill_ = nullptr;
  GtkWidget* bubble_ = nullptr;
  GtkWidget* notice_ = nullptr;

  std::optional<std::string> revealed_;
  std::optional<std::string> cardsKey_;
  std::optional<std::string> stageKey_;
  std::optional<std::string> stagedId_;
  int cardsDrawn_ = 0;
  std::map<std::string, GtkWidget*> cardBorders_;
  // What the check told of each pack, by its cache name.
  std::map<std::string, Told> drawable_;
  std::map<std::string, std::string> cardWords_;
  std::vector<std::unique_ptr<Strip>> strips_;
  std::vector<std::unique_ptr<Actor>> actors_;
  double bodyFill_ = 1.0;
  std::int64_t turn_ = 0;
  std::shared_ptr<common::DispatcherQueueTimer> turnTimer_;
  unsigned tick_ = 0;
  double stageWidth_ = 0, stageHeight_ = 0;
  ChangedEvent::Token changed_ = 0;
  bool closed_ = false;
  bool columnPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings::gtk
