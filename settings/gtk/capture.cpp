#include "settings/gtk/capture.h"

#include <gtk/gtk.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/file_io.h"
#include "common/text/l10n.h"
#include "motion/vocabulary/geometry.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/main_window.h"
#include "settings/gtk/today_page.h"
#include "settings/gtk/ui_guard.h"
#include "settings/gtk/x_window.h"
#include "settings/logic/capture_plan.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/today/today_fixtures.h"
#include "settings/logic/ui_dumps.h"

namespace oskel::settings::gtk {
namespace {

void putBigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::string sizeText(const rig::gfx::Pixels& p) {
  return std::to_string(p.Width) + " x " + std::to_string(p.Height);
}

}  // namespace

base::Expected<rig::gfx::Pixels> CapturePictures::Render(GtkWidget* widget) {
  int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  GtkNative* native = gtk_widget_get_native(widget);
  if (width <= 0 || height <= 0 || !native) return base::Error{"the element is not laid out"};
  GskRenderer* renderer = gtk_native_get_renderer(native);
  if (!renderer) return base::Error{"the window has no renderer"};
  // The paintable shows what lies within the widget's bounds, at the size
  // it is asked for. A window's bounds take in the border it is resized by,
  // where its frame is drawn: asked for the window's own size, it would
  // shrink all of that into it and blur every pixel. It is drawn at the
  // size of its bounds, pixel for pixel.
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(widget, widget, &bounds) || !(bounds.size.width >= 1) ||
      !(bounds.size.height >= 1))
    bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  const int w = static_cast<int>(std::ceil(bounds.size.width)),
            h = static_cast<int>(std::ceil(bounds.size.height));
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gtk_snapshot_scale(snapshot, static_cast<float>(scale), static_cast<float>(scale));
  gdk_paintable_snapshot(paintable, snapshot, bounds.size.width, bounds.size.height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return base::Error{"the window has not drawn the element since its last change"};
  auto pixels = rig::gfx::Pixels::Make(w * scale, h * scale);
  graphene_rect_t viewport =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w * scale), static_cast<float>(h * scale));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_render_node_unref(node);
  if (!texture) return base::Error{"the renderer gave no texture"};
  // GDK's default download is premultiplied B, G, R, A bytes: our layout.
  gdk_texture_download(texture, pixels.Bgra->data(), static_cast<gsize>(pixels.Width) * 4);
  g_object_unref(texture);
  return pixels;
}

namespace {

// One wait of WhenDrawn: it ends at the first of the window's next paint,
// the widget's unmap and the bound, once.
struct DrawnWait {
  GtkWidget* widget = nullptr;  // both held until the wait ends
  GdkFrameClock* clock = nullptr;
  gulong painted = 0, unmapped = 0;
  guint bound = 0;
  std::function<void()> then;

  static void End(DrawnWait* w) {
    g_signal_handler_disconnect(w->clock, w->painted);
    g_signal_handler_disconnect(w->widget, w->unmapped);
    if (w->bound) g_source_remove(w->bound);
    GtkWidget* widget = w->widget;
    GdkFrameClock* clock = w->clock;
    auto then = std::move(w->then);
    delete w;
    UiGuard::Call("drawn", then);
    g_object_unref(clock);
    g_object_unref(widget);
  }
};

}  // namespace

void CapturePictures::WhenDrawn(GtkWidget* widget, std::function<void()> then,
                                double boundSeconds) {
  GdkFrameClock* clock =
      gtk_widget_get_mapped(widget) ? gtk_widget_get_frame_clock(widget) : nullptr;
  if (!clock) return then();
  auto* w = new DrawnWait{widget, clock, 0, 0, 0, std::move(then)};
  g_object_ref(widget);
  g_object_ref(clock);
  // After the paint, every widget the frame drew holds its drawing; what
  // runs next (an input event, a timer of the pages) may queue a change and
  // let go of it again, so `then` runs right here.
  w->painted = g_signal_connect_swapped(
      clock, "after-paint", G_CALLBACK(+[](DrawnWait* wait) { DrawnWait::End(wait); }), w);
  w->unmapped = g_signal_connect_swapped(
      widget, "unmap", G_CALLBACK(+[](DrawnWait* wait) { DrawnWait::End(wait); }), w);
  w->bound = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max(0.0, boundSeconds) * 1000),
      +[](gpointer data) -> gboolean {
        auto* wait = static_cast<DrawnWait*>(data);
        wait->bound = 0;  // this source ends as it returns
        DrawnWait::End(wait);
        return G_SOURCE_REMOVE;
      },
      w, nullptr);
  gtk_widget_queue_draw(widget);
}

base::Expected<std::string> CapturePictures::Png(const rig::gfx::Pixels& pixels, double dpi) {
  auto png = rig::gfx::EncodePng(pixels);
  if (!png) return png.error();
  // The signature (8) and IHDR (4 + 4 + 13 + 4) come first; pHYs goes
  // right after, before the picture data.
  constexpr std::size_t kAfterHeader = 33;
  if (png->size() < kAfterHeader || png->compare(12, 4, "IHDR") != 0)
    return base::Error{"png: no header chunk"};
  auto perMetre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
  std::string chunk;
  putBigEndian(chunk, 9);
  std::string body = "pHYs";
  putBigEndian(body, perMetre);
  putBigEndian(body, perMetre);
  body.push_back(1);  // the unit is the metre
  chunk += body;
  putBigEndian(chunk,
               static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
  png->insert(kAfterHeader, chunk);
  return png;
}

base::Status CapturePictures::Write(const rig::gfx::Pixels& pixels, double dpi,
                                    const std::string& path) {
  auto png = Png(pixels, dpi);
  if (!png) return png.error();
  return base::writeFileAtomically(path, *png);
}

// The capture run: a list of steps, each after its wait, on the UI thread;
// the pages keep drawing between them.
struct MainWindow::Capture : std::enable_shared_from_this<MainWindow::Capture> {
  std::vector<std::pair<int, std::function<void()>>> steps;
  std::size_t next = 0;
  std::shared_ptr<common::DispatcherQueueTimer> timer;
  // Looks whether the window manager has maximised the window yet.
  std::shared_ptr<common::DispatcherQueueTimer> maximised;
  std::function<void(bool)> done;
  bool finished = false;

  void Finish(bool ok) {
    if (finished) return;
    finished = true;
    if (maximised) maximised->Stop();
    if (done) done(ok);
  }
  // In a catch block: the failure ends the run.
  void Fail() {
    Log::Error("capture", std::current_exception());
    Finish(false);
  }
  void Run() {
    if (next >= steps.size()) return Finish(true);
    timer->SetInterval(steps[next].first / 1000.0);
    timer->SetTick([this] {
      auto step = steps[next++].second;
      try {
        step();
      } catch (...) {
        return Fail();
      }
      if (!held) Run();
    });
    timer->Start();
  }
  // The rest of the step that calls this, run later (from a GTK signal):
  // the next step waits for it, and a failure in it ends the run as one in
  // the step would. Nothing runs once the run has ended or gone.
  std::function<void()> Later(std::function<void()> rest) {
    auto resume = Hold();
    std::weak_ptr<Capture> alive = weak_from_this();
    return [alive, rest = std::move(rest), resume] {
      auto c = alive.lock();
      if (!c || c->finished) return;
      try {
        rest();
      } catch (...) {
        return c->Fail();
      }
      resume();
    };
  }
  // The step that calls this waits for `resume` before the next runs.
  std::function<void()> Hold() {
    held = true;
    auto once = std::make_shared<bool>(false);
    return [this, once] {
      if (*once) return;
      *once = true;
      held = false;
      Run();
    };
  }
  bool held = false;
};

void MainWindow::CaptureAll(const std::string& folder, std::function<void(bool)> done) {
  capture_ = std::make_shared<Capture>();
  auto* c = capture_.get();
  c->timer = queue_.CreateTimer();
  c->timer->SetRepeating(false);
  c->done = std::move(done);
  auto step = [c](int wait, std::function<void()> f) { c->steps.emplace_back(wait, std::move(f)); };

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    Log::Line("error in capture: " + folder + ": " + ec.message());
    return c->Finish(false);
  }
  const std::string lang =
      CapturePlan::LanguageWord(common::L10n::Current() == common::Language::SimplifiedChinese);
  const std::string theme = CapturePlan::ThemeWord(options_.Theme);
  const std::string prefix = CapturePlan::Prefix(options_.CaptureTag);
  const bool screen = options_.Screen || options_.ScreenOnly;
  const bool screenOnly = options_.ScreenOnly;
  auto path = [folder](const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
  };
  auto outer = [this] {
    auto b = XWindow::Bounds(window_);
    return b ? std::to_string(b->Width) + " x " + std::to_string(b->Height) : std::string("0 x 0");
  };
  // A picture that cannot be taken, or one of a window not drawn, ends the
  // run with what was wrong and is not written.
  auto render = [this, path](GtkWidget* widget, const std::string& state, const std::string& name,
                             bool underlay) {
    auto pixels = CapturePictures::Render(widget);
    if (!pixels)
      throw std::runtime_error("capture " + state + ": no picture for " + path(name) +
                               " could be taken: " + pixels.error().message);
    // Before the underlay, which would give a clear picture the ground's colour.
    if (auto why = CapturePlan::NotAPicture(*pixels))
      throw std::runtime_error("capture " + state + ": the picture for " + path(name) +
                               " is none of the page: " + *why + "; it is not written");
    if (underlay) {
      std::uint8_t g = Looks::Dark() ? 32 : 243;
      CapturePlan::Underlay(*pixels, g, g, g);
    }
    auto written = CapturePictures::Write(
        *pixels, 96.0 * std::max(1, gtk_widget_get_scale_factor(widget)), path(name));
    if (!written) throw std::runtime_error(written.error().message);
    Log::Line("rendered " + path(name) + " (" + sizeText(*pixels) + ")");
  };

  if (options_.CaptureMaximised) gtk_window_maximize(GTK_WINDOW(window_));
  step(300, [this, c, outer] {
    BringForward();
    auto start = [this, outer] {
      Log::Line("capture: window " + outer() + " px at scale " + UiDumps::Number(scale_));
    };
    if (!options_.CaptureMaximised) return start();
    auto started = c->Later(start);
    // The window manager maximises the window when it gets to it; the run
    // starts once it has, and the window has been drawn at that size.
    auto since = std::chrono::steady_clock::now();
    c->maximised = queue_.CreateTimer();
    c->maximised->SetInterval(0.05);
    c->maximised->SetRepeating(true);
    c->maximised->SetTick([this, c, started, since] {
      bool there = gtk_window_is_maximized(GTK_WINDOW(window_));
      if (!there && std::chrono::steady_clock::now() - since < std::chrono::seconds(30)) return;
      c->maximised->Stop();
      if (!there) Log::Line("capture: the window was not maximised within 30 s");
      CapturePictures::WhenDrawn(window_, started);
    });
    c->maximised->Start();
  });
  // The states' own seams, made once from the window's seams now.
  auto made = std::make_shared<std::map<std::string, Seams>>();
  const Seams original = seams_;
  for (const auto& state : CapturePlan::Kept(options_.CapturePanes)) {
    Seams changed = original;
    if (state.Name == "general-demo" || state.Name == "today-demo")
      changed.Demonstration = std::make_shared<FixedDemonstration>(true);
    if (auto live = TodayFixtures::SourceFor(state.Name)) {
      changed.Live = live;
    } else if (state.Name == "general-demo") {
    } else if (state.Name == "general-empty" || state.Name == "general-engine") {
      common::AgentsSnapshot none;
      none.EngineUnavailable = state.Name == "general-engine";
      changed.Agents = std::make_shared<FixedAgentsSource>(none);
      changed.Updater = std::make_shared<NoUpdater>();
    } else {
      continue;
    }
    (*made)[state.Name] = changed;
  }
  // Runs `then` once every picture asked for is drawn: the previews, then
  // the Today cast.
  auto afterPictures = [this](std::function<void()> then) {
    auto cast = [this, then] {
      if (cast_)
        cast_->WhenSettled(then);
      else
        then();
    };
    if (seams_.Preview)
      seams_.Preview->WhenSettled(cast);
    else
      cast();
  };
  auto currentName = std::make_shared<std::string>();
  for (const auto& state : CapturePlan::Kept(options_.CapturePanes)) {
    step(0, [this, state, made, original, currentName] {
      // A state with seams of its own gets fresh pages over them.
      std::string wanted = made->count(state.Name) ? state.Name : "";
      bool panel = state.Name == "today-panel" || state.Name == "today-unmarked-panel";
      if (wanted != *currentName || panel) {
        seams_ = wanted.empty() ? original : made->at(wanted);
        *currentName = wanted;
        Build();
      }
      Navigate(state.Page);
    });
    if (state.Page == "appearance") {
      // The page takes the state's place, part and mode; then its board
      // pictures are awaited, and a moment shown for the states with one.
      step(0, [this, state, c] {
        auto resume = c->Hold();
        PageFor(state.Page)->Review(state.Name);
        PageFor(state.Page)->WhenSettled(resume);
      });
      if (state.Name.ends_with("-hover") || state.Name.ends_with("-drag"))
        step(2200, [this, state] { PageFor(state.Page)->ReviewMoment(state.Name); });
    }
    // The pages with characters: every picture of the state drawn first.
    const bool characters = state.Page == "today" || state.Page == "recruit";
    if (characters) {
      step(900, [this, state] {
        if (state.Name == "today-panel" || state.Name == "today-unmarked-panel")
          if (auto* today = dynamic_cast<TodayPage*>(today_.get())) today->ShowFirstTeam();
      });
      // Every picture of the state drawn: the previews, then the cast.
      step(400, [this, c, afterPictures] {
        auto resume = c->Hold();
        auto limit = queue_.CreateTimer();
        limit->SetInterval(120);
        limit->SetRepeating(false);
        limit->SetTick([resume] {
          Log::Line("capture: the characters did not settle in 120 s");
          resume();
        });
        limit->Start();
        afterPictures([resume, limit] {
          limit->Stop();
          resume();
        });
      });
    }
    step(state.Page == "appearance" ? 2200 : (characters ? (screen ? 1200 : 200) : 900),
         [this, state, outer] {
           Log::Line("capture " + state.Name + ": window " + outer() + " px; title bar " +
                     DescribeTitleBar());
           if (auto text = PageFor(state.Page)->Describe(); !text.empty())
             Log::Line("capture " + state.Name + ": " + text);
         });
    // Each picture is taken right after a frame that drew the window as it
    // is then: between a change (a moving character's next frame, the focus
    // the window was given) and the frame that draws it, GTK holds no
    // drawing of the window to take.
    if (screen)
      step(700, [this, c, state, path, prefix, lang, theme] {
        BringForward();
        CapturePictures::WhenDrawn(window_, c->Later([this, state, path, prefix, lang, theme] {
          auto bounds = XWindow::Bounds(window_);
          auto grab = XWindow::GrabScreen();
          if (!bounds || grab.Pixels.Width == 0) return;
          auto at = CapturePlan::WithinGrab(*bounds, grab.X, grab.Y);
          auto pixels = rig::comp::Pixels::Crop(grab.Pixels, at.X, at.Y, at.Width, at.Height);
          std::string name = CapturePlan::ScreenFile(prefix, state.Name, lang, theme);
          if (auto why = CapturePlan::NotAPicture(pixels))
            throw std::runtime_error("capture " + state.Name + ": the screen grab for " +
                                     path(name) + " is none of the window: " + *why +
                                     "; it is not written");
          auto written = CapturePictures::Write(pixels, 96, path(name));
          if (!written) throw std::runtime_error(written.error().message);
          Log::Line("screen grab " + path(name) + " (" + sizeText(pixels) + ")");
        }));
      });
    if (screenOnly) continue;
    step(100, [this, c, state, render, prefix, lang, theme] {
      CapturePictures::WhenDrawn(window_, c->Later([this, state, render, prefix, lang, theme] {
        render(window_, state.Name, CapturePlan::WindowFile(prefix, state.Name, lang, theme),
               false);
        PageFor(state.Page)->Unfold();
      }));
    });
    step(400, [this, c, state, render, prefix, lang, theme] {
      GtkWidget* scroller = PageFor(state.Page)->Scroller();
      if (scroller && state.FullPicture()) {
        // The scroller's content is laid out at its full height; only its
        // visible part shows, so drawing the content gives the whole page.
        GtkWidget* content = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller));
        if (content && GTK_IS_VIEWPORT(content))
          content = gtk_viewport_get_child(GTK_VIEWPORT(content));
        if (content)
          CapturePictures::WhenDrawn(
              content, c->Later([state, render, content, prefix, lang, theme] {
                render(content, state.Name, CapturePlan::FullFile(prefix, state.Name, lang, theme),
                       true);
              }));
      }
    });
    if (state.Page != "general")
      step(200, [this, state] {
        GtkWidget* scroller = PageFor(state.Page)->Scroller();
        if (scroller) Log::Line("capture " + state.Name + ": tab order " + Ui::TabOrder(scroller));
      });
  }
  step(0, [this, original, currentName] {
    if (currentName->empty()) return;
    seams_ = original;
    currentName->clear();
    Build();
  });
  if (options_.CaptureRescale) {
    // Are the pictures decoded for the scale they are shown at? Each case
    // on fresh pages: the widths at the window's scale, at the asked one,
    // and the window's scale again.
    const double asked = *options_.CaptureRescale;
    auto was = std::make_shared<double>(scale_);
    auto before = std::make_shared<std::string>();
    step(0, [this, was] { *was = scale_; });
    // Waits until nothing is left to draw, then notes the decoded widths.
    auto settle = [this, c, step, afterPictures](std::function<void(const std::string&)> take) {
      step(900, [c, afterPictures] { afterPictures(c->Hold()); });
      step(300, [this, take] {
        gtk_widget_queue_allocate(window_);
        // The page shown: the stack keeps the others beside it.
        take(Ui::DecodedWidths(gtk_stack_get_visible_child(GTK_STACK(host_))));
      });
    };
    for (const char* name : {"appearance", "recruit", "today-teams", "today-empty"}) {
      const std::string page = std::string(name).rfind("today", 0) == 0 ? "today" : name;
      auto live = TodayFixtures::SourceFor(name);
      step(0, [this, page, live, original] {
        seams_ = original;
        if (live) seams_.Live = live;
        Build();
        Navigate(page);
      });
      settle([before](const std::string& widths) { *before = widths; });
      step(0, [this, asked] { SetScale(asked); });
      settle([this, name, was, before, asked](const std::string& widths) {
        Log::Line(std::string("rescale ") + name + ": at scale " + motion::formatDecimals(*was, 2) +
                  " " + *before + "; at scale " + motion::formatDecimals(asked, 2) + " " + widths);
      });
      step(0, [this, was] { SetScale(*was); });
      settle([](const std::string&) {});
    }
    step(0, [this, original] {
      seams_ = original;
      Build();
    });
  }
  c->Run();
}

}  // namespace oskel::settings::gtk
