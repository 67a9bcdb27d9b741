// The composition view on a private X server: live characters draw on the
// frame clock, still ones draw once and then cost nothing.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "rig/character_test_support.h"
#include "settings/gtk/composition_view.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/glib_queue.h"
#include "settings/logic/ui_queue.h"

// Last: it brings Xlib, whose macros clash with our names.
#include "settings/gtk/display_linux_test_support.h"

namespace oskel::settings::gtk {
namespace {

using testing::Display;

struct Stage {
  rig::testing::SmallPack pack{"gradient", "gradient", 8};
  common::PackShelf shelf{"/nonexistent"};
  GlibQueue queue;
  rig::comp::RetainedCompositor compositor;
  CompositionView view{compositor, queue};
  GtkWidget* window = gtk_window_new();
  std::vector<std::unique_ptr<IPreviewHost>> slots;
  std::vector<std::unique_ptr<PreviewHandle>> handles;

  Stage() {
    shelf.SetOverlay({{"gradient", pack.dir.path()}});
    gtk_widget_set_size_request(view.Widget(), 8 * 96, 100);
    gtk_window_set_child(GTK_WINDOW(window), view.Widget());
    gtk_window_present(GTK_WINDOW(window));
  }
  ~Stage() {
    handles.clear();
    slots.clear();
    gtk_window_destroy(GTK_WINDOW(window));
  }
  void Draw(RigCharacterPreview& preview) {
    for (int i = 0; i < 8; ++i) {
      slots.push_back(view.Slot(i * 96, 4, 92));
      handles.push_back(preview.Draw("gradient", i, 92, true, *slots.back()));
    }
    Display::Until([&] { return preview.Settled(); });
  }
};

// One thinking character in a slot at the stage's top left.
struct OneCharacter {
  std::unique_ptr<rig::RigContext> context;
  std::unique_ptr<rig::Character> character;
  explicit OneCharacter(Stage& stage)
      : context(rig::RigContext::Create(stage.compositor, stage.queue)) {
    stage.compositor.SetTime(stage.queue.Now());
    stage.slots.push_back(stage.view.Slot(4, 4, 92));
    character = context->CreateCharacter(stage.pack.Load(), 0, rig::CharacterState::Think, 92,
                                         rig::MotionLevel::Full);
    stage.slots.back()->Show(character->Visual());
  }
  ~OneCharacter() {
    character->Dispose();
    context->Dispose();
  }
};

TEST(CompositionView, LiveCharactersDrawOnTheFrameClockStillOnesRest) {
  OSKEL_NEED_DISPLAY();
  {
    // Eight characters in full motion: drawn on the frame clock.
    Stage stage;
    auto context = rig::RigContext::Create(stage.compositor, stage.queue);
    std::vector<std::unique_ptr<rig::Character>> cast;
    stage.compositor.SetTime(stage.queue.Now());
    for (int i = 0; i < 8; ++i) {
      stage.slots.push_back(stage.view.Slot(i * 96, 4, 92));
      cast.push_back(context->CreateCharacter(stage.pack.Load(), i, rig::CharacterState::Think, 92,
                                              rig::MotionLevel::Full));
      stage.slots.back()->Show(cast.back()->Visual());
    }
    ASSERT_TRUE(Display::Until([&] { return stage.view.Frames() > 0; }));
    long before = stage.view.Frames();
    double spent = stage.view.DrawSeconds();
    const gint64 start = g_get_monotonic_time();
    // However slowly the machine draws them, the frames keep coming.
    Display::Until([&] { return stage.view.Frames() - before > 5; });
    long frames = stage.view.Frames() - before;
    EXPECT_GT(frames, 5) << "moving characters keep the frame clock going";
    std::printf("8 live characters: %ld frames in %.2f s, %.2f ms of UI thread per frame\n", frames,
                static_cast<double>(g_get_monotonic_time() - start) / 1e6,
                (stage.view.DrawSeconds() - spent) * 1000 / std::max(1L, frames));
    for (auto& c : cast) c->Dispose();
    context->Dispose();
  }
  {
    Stage stage;
    RigCharacterPreview still(stage.shelf, stage.compositor, stage.queue, 1,
                              rig::MotionLevel::Still, [](const std::string&) {});
    stage.Draw(still);
    EXPECT_EQ(still.Count().Built, 8);
    ASSERT_TRUE(Display::Until([&] { return stage.view.Frames() > 0 && !stage.view.Ticking(); }));
    long rested = stage.view.Frames();
    Display::RunFor(10000);
    EXPECT_EQ(stage.view.Frames(), rested) << "nothing moves: nothing is drawn in 10 s";
    // A change (here: work posted to the queue) draws once more, then rests.
    UiQueue::Post(stage.queue, [&] { stage.handles.pop_back(); });
    ASSERT_TRUE(Display::Until([&] { return stage.view.Frames() > rested; }));
    EXPECT_TRUE(Display::Until([&] { return !stage.view.Ticking(); }));
  }
}

// One character in the first of six tiles: its frames hand GTK that tile
// alone, and a view out of sight draws nothing and arms nothing.
TEST(CompositionView, AMovingCharacterSendsOnlyItsTileAndAHiddenViewRests) {
  OSKEL_NEED_DISPLAY();
  Stage stage;
  OneCharacter one(stage);
  ASSERT_TRUE(Display::Until([&] { return stage.view.Frames() > 0; }));
  EXPECT_EQ(stage.view.Tiles(), 6u);  // 768 × 100 DIPs in tiles of 128
  long frames = stage.view.Frames(), replaced = stage.view.TilesReplaced();
  ASSERT_TRUE(Display::Until([&] { return stage.view.Frames() > frames + 5; }));
  EXPECT_LE(stage.view.TilesReplaced() - replaced, stage.view.Frames() - frames);
  EXPECT_TRUE(stage.view.Ticking()) << "it moves: its next frame is armed";

  gtk_widget_set_visible(stage.view.Widget(), FALSE);
  EXPECT_FALSE(stage.view.Ticking());
  ASSERT_TRUE(Display::Idle());
  long hidden = stage.view.Frames();
  ASSERT_TRUE(Display::Idle());
  EXPECT_EQ(stage.view.Frames(), hidden);
  EXPECT_FALSE(stage.view.Ticking());
  gtk_widget_set_visible(stage.view.Widget(), TRUE);
  EXPECT_TRUE(Display::Until([&] { return stage.view.Frames() > hidden; }));
}

// A tile takes the bytes of the picture it showed before the one it shows
// once nothing else holds them: a drawing GTK made of the tiles still
// shows, frames later, what it showed when it was made, under either
// renderer.
TEST(CompositionView, ADrawingOfTheTilesKeepsWhatItShowedWhileTheyChange) {
  OSKEL_NEED_DISPLAY();
  struct Restore {
    ~Restore() { DesktopPicture::DrawWithCairo(false); }
  } restore;
  for (bool cairo : {true, false}) {
    SCOPED_TRACE(cairo ? "cairo" : "textures");
    DesktopPicture::DrawWithCairo(cairo);
    Stage stage;
    OneCharacter one(stage);
    ASSERT_TRUE(Display::Until([&] { return stage.view.TilesReplaced() > 0; }));
    // Each tile's drawing now, and what it shows.
    struct Drawn {
      GskRenderNode* Node;
      std::vector<std::uint8_t> Shown;
    };
    constexpr int side = CompositionView::kTile;
    auto draw = [](GskRenderNode* node) {
      cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
      cairo_t* cr = cairo_create(out);
      gsk_render_node_draw(node, cr);
      cairo_destroy(cr);
      cairo_surface_flush(out);
      const auto* data = cairo_image_surface_get_data(out);
      std::vector<std::uint8_t> bytes(data, data + std::size_t{side} * side * 4);
      cairo_surface_destroy(out);
      return bytes;
    };
    std::vector<Drawn> drawn;
    for (GtkWidget* tile = gtk_widget_get_first_child(stage.view.Widget()); tile;
         tile = gtk_widget_get_next_sibling(tile)) {
      GtkSnapshot* snapshot = gtk_snapshot_new();
      gdk_paintable_snapshot(gtk_picture_get_paintable(GTK_PICTURE(tile)), snapshot, side, side);
      GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
      ASSERT_TRUE(node);
      drawn.push_back({node, draw(node)});
    }
    long replaced = stage.view.TilesReplaced();
    ASSERT_TRUE(Display::Until([&] { return stage.view.TilesReplaced() > replaced + 4; }));
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(draw(drawn[i].Node), drawn[i].Shown) << "tile " << i;
      gsk_render_node_unref(drawn[i].Node);
    }
  }
}

}  // namespace
}  // namespace oskel::settings::gtk
