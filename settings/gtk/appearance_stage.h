#pragma once
// The large picture at the top of the Appearance page: a mock-up of the
// user's screen drawn in one composition view (a camera over the desktop,
// its picture, a taskbar strip and the island preview standing where the
// island stands at its size), with GTK widgets laid over it for what the
// user touches: the place marks, the corner words inked for the picture
// under them, the style arrows and the board editor with its outlines,
// capsule, side pulls and drag ghost. Its numbers and decisions are
// `StageNumbers`' and `BoardEditor`'s; the stage never writes settings.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rig/comp/retained_tree.h"
#include "settings/gtk/animation_setting.h"
#include "settings/gtk/composition_view.h"
#include "settings/gtk/glib_queue.h"
#include "settings/gtk/pages.h"
#include "settings/gtk/preview_stage.h"
#include "settings/logic/appearance/board_editor.h"
#include "settings/logic/appearance/island_preview.h"
#include "settings/logic/appearance/stage_numbers.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkTexture GdkTexture;

namespace oskel::settings::gtk {

class CapsuleTabs;

class AppearanceStage final : public IBoardEditorHost {
 public:
  AppearanceStage(const Context& context, GlibQueue& queue);
  ~AppearanceStage() override;
  AppearanceStage(const AppearanceStage&) = delete;
  AppearanceStage& operator=(const AppearanceStage&) = delete;

  GtkWidget* Element() const { return element_; }
  // The ghost that follows a dragged widget: the page lays it over
  // everything, at `GhostAt` in its own coordinates, while it is visible.
  GtkWidget* Ghost() const { return ghost_; }
  std::pair<double, double> GhostAt() const { return ghostAt_; }
  void SetGhostHost(GtkWidget* host) { ghostHost_ = host; }

  IslandPreview* Preview() { return preview_.get(); }
  CompositionView& View() { return *view_; }
  IslandPreviewStage* PreviewStage() { return island_.get(); }
  const IslandPreviewLook& ShownLook() const { return shownLook_; }
  double DesktopWidth() const { return numbers_.DesktopWidth(); }
  double DesktopHeight() const { return numbers_.DesktopHeight(); }
  const StageNumbers& Numbers() const { return numbers_; }
  // The picture that stands for the desktop on the page's swatches and
  // tiles, 720 pixels wide, in the desktop's proportions.
  const rig::comp::Pixels& Wall();
  // The desktop shows the drawn sample, not the user's wallpaper.
  bool SamplePicture() const { return sample_; }

  void Show(const StageView& view, bool instant);
  std::string Describe() const;
  std::string DescribeEditor() const { return editor_.Describe(); }
  // The keyboard's places over the board's outlines, in board order; only
  // those over a shown outline are visible.
  const std::vector<GtkWidget*>& OutlineTargets() const { return outlineTargets_; }
  // The five corner words' labels (title, line, two tip lines, caption);
  // one shows when its parent (its shadow's wrapper) does.
  const std::vector<GtkWidget*>& WordLabels() const { return wordLabels_; }
  std::optional<std::int32_t> Hovered() const { return editor_.Hovered(); }
  void Dispose();

  std::function<void(std::optional<common::ScreenEdge>)> PlaceChosen;
  std::function<void(int)> Step;
  std::function<void(const common::BoardStyle&)> BoardEdited;

  // The widget tray's drag, from the page: points in the stage's and in
  // the ghost host's coordinates.
  void BeginTrayDrag(common::WidgetKind kind);
  void DragTo(double stageX, double stageY, double hostX, double hostY);
  void EndDrag();
  void CancelDrag();
  void ReviewHover(std::size_t index);
  void ReviewDrag(common::WidgetKind kind, double fx, double fy);

  // IBoardEditorHost.
  std::optional<common::BoardStyle> Editable() const override;
  bool Ready() const override;
  std::vector<motion::BoardSlot> IslandSlots() const override;
  std::optional<motion::Box> IslandPanel() const override;
  motion::Box ToStage(const motion::Box& islandBox) const override;
  motion::Vec ToIsland(motion::Vec stagePoint) const override;
  double Zoom() const override { return numbers_.Zoom(); }
  std::optional<common::ScreenEdge> Edge() const override { return numbers_.LastEdge(); }
  void Edited(const common::BoardStyle& board) override;
  void ShowWorking(const std::optional<common::BoardStyle>& board,
                   std::optional<std::int32_t> faint) override;
  void SetFaint(std::optional<std::int32_t> faint) override;

  // Layout, called by the element's layout manager.
  void Allocate(int width, int height);
  void MeasureSize(int orientation, int* minimum, int* natural) const;

 private:
  struct Mark;
  void EnsureComposition();
  void PaintWallpaper();
  // The desktop picture at width × height pixels: the user's wallpaper
  // covering it, else the drawn sample (`log`: say which, once per size).
  rig::comp::Pixels DesktopAt(int width, int height, bool log);
  void Apply(const IslandPreviewLook& look, const StageView& view);
  void Arrive();
  void Layout(bool animate);
  // Hands the preview a look with the board's names at the size in effect.
  void ShowLook(IslandPreviewLook look);
  void Move(const StageCamera& camera, bool animate);
  // Rounds the desktop's corners while the camera shows one (or moves from
  // `from`, which did).
  void RoundCorners(const StageCamera& camera, const std::optional<StageCamera>& from);
  static constexpr double kCameraMoveSeconds = 0.75;
  void PlaceMarks();
  void PlaceWords(double width, double height);
  // One line, or a word cut short by the stage's content that wraps.
  void WrapWord(std::size_t index, int lines);
  void ShowEditor();
  void SyncEditor();
  void PlaceCapsule();
  void SyncOutlineTargets();
  bool OutlineTargetKey(std::size_t place, unsigned key, bool control);
  void ShowGhost(const std::optional<EditorGhost>& ghost, double hostX, double hostY);
  void HideGhost();
  StageSystem System() const;
  bool Animations() const;
  motion::Vec RootAt() const;
  void DrawEditor(void* cairo, int width, int height);
  void EditorPress(double x, double y);
  void EditorDragged(double x, double y);
  void EditorReleased();

  Context context_;
  GlibQueue& queue_;
  bool capture_ = false;
  rig::comp::RetainedCompositor compositor_;
  std::unique_ptr<CompositionView> view_;
  std::unique_ptr<IslandPreviewStage> island_;
  std::unique_ptr<IslandPreview> preview_;
  StageNumbers numbers_;
  BoardEditor editor_{*this};
  EditorLayout editorShown_;
  bool editorOn_ = false;
  bool markWordsMeasured_ = false;
  std::optional<StageView> current_;
  std::string pack_;
  bool sampled_ = false;
  IslandPreviewLook shownLook_;
  double boardLeastText_ = 0;  // island units; 0: the board's own sizes
  bool disposed_ = false;

  rig::comp::ObjectRef root_, camera_, desktop_, clipGeometry_, wallpaper_, taskbar_;
  double pictureWidth_ = 0, pictureHeight_ = 0;
  int pictureDrawn_ = 0;
  rig::comp::Pixels wall_;
  bool wallpaperChecked_ = false;
  std::optional<std::string> wallpaperPath_;
  rig::comp::Pixels wallpaperDecoded_;
  bool sample_ = true;
  double wallWidth_ = 0, wallHeight_ = 0;

  GtkWidget* element_ = nullptr;
  std::vector<std::unique_ptr<Mark>> marks_;
  std::vector<GtkWidget*> words_, wordLabels_;
  std::vector<void*> wordCss_;
  std::vector<StageWord> wordsShown_;
  GtkWidget* previous_ = nullptr;
  GtkWidget* next_ = nullptr;
  GtkWidget* canvas_ = nullptr;
  GtkWidget* capsule_ = nullptr;
  // One focusable place per outline, so Tab reaches each widget of the
  // board; made as outlines come and never fewer, as the outlines.
  std::vector<GtkWidget*> outlineTargets_;
  std::unique_ptr<CapsuleTabs> sizes_;
  // The tabs a rebuild replaced: choosing a size rebuilds the capsule from
  // inside the old tabs' own handler, so they are let go one rebuild later.
  std::unique_ptr<CapsuleTabs> replacedSizes_;
  std::optional<std::int32_t> capsuleFor_;
  std::string capsuleBoard_;
  motion::Box capsuleRect_;
  GtkWidget* ghost_ = nullptr;
  GtkWidget* ghostName_ = nullptr;
  GtkWidget* ghostNote_ = nullptr;
  GtkWidget* ghostHost_ = nullptr;
  std::pair<double, double> ghostAt_{0, 0};
  int width_ = 0, height_ = 0;
  bool pressedOnEditor_ = false;
  double pressX_ = 0, pressY_ = 0;

  std::shared_ptr<common::DispatcherQueueTimer> arrival_;
  std::shared_ptr<common::DispatcherQueueTimer> corners_;
  bool cornersRound_ = true;  // as the desktop's clip is made
  std::shared_ptr<common::DispatcherQueueTimer> editorTimer_;
  mutable std::optional<StageSystem> system_;
  GtkAnimationSetting animations_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings::gtk
