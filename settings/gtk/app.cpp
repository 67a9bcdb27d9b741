#include "settings/gtk/app.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/displays/desktop_theme.h"
#include "common/install/direct_install.h"
#include "common/pictures/preview_cache.h"
#include "common/settings/oskel_settings.h"
#include "common/text/system_languages.h"
#include "rig/comp/retained_tree.h"
#include "rig/drawing_check.h"
#include "rig/gfx/work_limit.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/desktop_session.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/main_window.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/island_control.h"
#include "settings/logic/live/live_state_reader.h"
#include "settings/logic/previews/picture_preview.h"
#include "settings/logic/process_memory.h"
#include "settings/logic/program.h"
#include "settings/logic/renderer_choice.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/state_notices.h"
#include "settings/logic/today/today_fixtures.h"
#include "settings/logic/window_instance.h"

namespace oskel::settings::gtk {
namespace {

struct Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ~Loop() { g_main_loop_unref(loop); }
  void Quit() { g_main_loop_quit(loop); }
};

// The name of the GL renderer a window of this display would draw with
// (GL_RENDERER), none when GL cannot be made here.
std::optional<std::string> GlRendererName() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  std::optional<std::string> name;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  if (context) g_object_unref(context);
  return name;
}

// The user's GSK_RENDERER, read before GTK starts. The variable is made
// then, while no thread of GTK's reads the environment: adding a variable
// later may move the whole environment under such a thread (the font
// setup's reads crashed so), while giving one that is there another value,
// or taking it away, leaves the rest in place.
std::optional<std::string> ReserveRenderer() {
  const char* set = g_getenv("GSK_RENDERER");
  if (set) return std::string(set);
  g_setenv("GSK_RENDERER", "cairo", TRUE);
  return std::nullopt;
}

// Chooses the renderer before the first window makes one: GTK reads
// GSK_RENDERER once, when it first needs a renderer.
void ChooseRenderer(const std::optional<std::string>& user) {
  auto choice = RendererChoice::For(user, user && !user->empty() ? std::nullopt : GlRendererName());
  if (choice.Ask)
    g_setenv("GSK_RENDERER", choice.Ask->c_str(), TRUE);
  else if (!user)
    g_unsetenv("GSK_RENDERER");  // GTK's own choice
  Log::Line(choice.Reason);
  DesktopPicture::DrawWithCairo(g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0);
}

}  // namespace

std::optional<int> App::Run(WindowInstance* instance) {
  const auto userRenderer = ReserveRenderer();
  if (!DesktopSession::Open()) return std::nullopt;
  // GTK takes the user's locale; the log's numbers stay invariant.
  std::setlocale(LC_NUMERIC, "C");

  const Options& options = Program::CurrentOptions();
  const common::StateRoot& root = Program::Root();
  ChooseRenderer(userRenderer);

  // The theme: forced by --theme, else the desktop's.
  bool dark = options.Theme == ElementTheme::Dark ||
              (options.Theme == ElementTheme::Default && !common::DesktopTheme::Current().Light);
  Looks::Install(dark);

  // 1. The island link.
  IslandLink link(root, Program::IslandExe(options.OskelExe));
  // The drawing check's passes are kept where the island and its picture
  // children keep theirs, in its build's cache of pictures: a pack the
  // island has checked is not checked again as the window opens, and one
  // the window checks is not checked again at its next run.
  if (std::error_code error;
      !Program::FolderProblem() && std::filesystem::is_regular_file(link.IslandExe(), error))
    rig::DrawingCheck::KeepVerdictsIn(
        common::PreviewCache::VerdictFolder(common::PreviewCache::For(root.Path, link.IslandExe())),
        root.Path);

  // What the window must say about its state folder, found before the first
  // read puts an unusable settings file aside.
  std::vector<StateNotice> notices;
  if (!options.Capture) {
    if (auto unreadable = StateNotices::UnreadableSettings(root.Path))
      notices.push_back(*unreadable);
    if (const auto& problem = Program::FolderProblem())
      notices.push_back(StateNotices::CannotSave(root.Path, *problem));
  }

  // 2. A try-on an earlier window left behind.
  if (!options.Capture) {
    common::SmallRead outcome;
    auto settings = common::OskelSettings::Load(root.Path, outcome);
    if (settings.tryOn) {
      Log::Line("a try-on of " + *settings.tryOn + " was left by an earlier window: ended");
      auto ended = link.Change([](common::OskelSettings& s) { s.tryOn.reset(); }, "try-on");
      // Before the window is there to hear of it: it says so once it is (a
      // refusal for the file's size stands in the link's refusals until it
      // would fit).
      if (ended.Error && !ended.Refused)
        notices.push_back(StateNotices::CannotSave(root.Path, *ended.Error));
    }
  }

  // 3-9. The seams this run has.
  auto log = [](const std::string& line) { Log::Line(line); };
  Seams seams;
  common::EnvironmentLookup environment = common::ProcessEnvironment;
  seams.Shelf = common::PackShelf::Beside(Program::ProgramFolder(), &environment);
  rig::comp::RetainedCompositor compositor;
  seams.Compositor = &compositor;
  // The previews: stills drawn by the island program, or live characters.
  auto mode = rig::CastRules::PreviewModeFor(common::ProcessEnvironment("OSKEL_PREVIEW_MOTION"));
  auto plan = SeamPlan::For(options, mode.Stills);
  if (plan.Agents == "FixedAgentsSource")
    seams.Agents = std::make_shared<FixedAgentsSource>(Demo::Agents());
  else
    seams.Agents = std::make_shared<FileAgentsSource>(root.Path, log);
  auto kind = common::AppPackage::Kind(root.IsTestRoot);
  std::shared_ptr<IslandUpdates> island;
  if (Updaters::AsksIsland(kind, common::DirectInstall::ThisCopy()))
    island = std::make_shared<IslandUpdates>(
        root.Path, [&link](UpdateRequest request) { return link.AskUpdate(request); }, log);
  seams.Updater = Updaters::For(
      kind, options.Demo ? std::optional<common::UpdateState>(Demo::Update()) : std::nullopt,
      island);
  Log::Line("previews: " + mode.Text());
  GlibQueue queue;
  if (mode.Stills)
    seams.Preview = std::make_shared<PictureCharacterPreview>(*seams.Shelf, root.Path,
                                                              link.IslandExe(), queue, log);
  else
    seams.Preview =
        std::make_shared<RigCharacterPreview>(*seams.Shelf, compositor, queue, 1, mode.Motion, log);
  // The pack actions: the island's shop channel, or the settings file alone
  // for a made-up set of owned packs; the channel's packs join the shelf.
  if (plan.Packs == "LocalPackActions") {
    auto shelf = seams.Shelf;
    seams.Packs = std::make_shared<LocalPackActions>(
        root.Path, [&link] { return link.Notify(); }, std::nullopt,
        [shelf](const std::string& id) { return shelf->Art(id); }, options.Owned);
  } else {
    auto channel = std::make_shared<ChannelPackActions>(root.Path, IslandControl::Of(link),
                                                        *seams.Shelf, nullptr, true, log);
    (void)seams.Shelf->SetOverlay(channel->Overlay());
    std::weak_ptr<ChannelPackActions> weak = channel;
    std::weak_ptr<common::PackShelf> shelf = seams.Shelf;
    channel->Changed.Subscribe([weak, shelf] {
      auto c = weak.lock();
      auto s = shelf.lock();
      if (c && s) (void)s->SetOverlay(c->Overlay());
    });
    seams.Packs = channel;
  }
  if (plan.Live == "TodayFixtures.Bench")
    seams.Live =
        std::make_shared<TodayFixtures::Bench>(options.Bench.value_or(0), options.BenchBusy);
  else
    seams.Live = std::make_shared<LiveStateReader>(
        common::StateRoot::InstanceName(root.Path, "island-state"),
        common::StateRoot::InstanceName(root.Path, "island-state.changed"),
        LiveStateReader::Liveness{}, plan.LiveWatching);
  if (plan.Demonstration == "FixedDemonstration")
    seams.Demonstration = std::make_shared<FixedDemonstration>(false);
  else
    seams.Demonstration = std::make_shared<IslandDemonstration>(link);

  int code = Program::kSuccess;
  {
    Loop loop;
    std::shared_ptr<common::DispatcherQueueTimer> bench;
    // The system's request to end, watched before the window is made (its
    // first page may check a pack): the window closes as a click on its
    // close button closes it.
    MainWindow* made = nullptr;
    bool endEarly = false;
    unsigned end = DesktopSession::WatchEnd([&made, &endEarly] {
      UiGuard::Call("SIGTERM", [&made, &endEarly] {
        Log::Line("asked to end (SIGTERM): the window closes");
        if (made)
          made->Close();
        else
          endEarly = true;
      });
    });
    // A pack checked or a frame drawn when the end is asked stops at its
    // next look, so that the close is not kept waiting by a costly pack.
    rig::gfx::StopDrawingWhen([] { return DesktopSession::EndAsked(); });
    // A save that fails but for its size: the window says it once the loop
    // runs. A save the close makes (a try-on it ends) is posted after the
    // loop; it finds no window to tell, whichever turn of the queue runs it.
    // A refusal for the file's size is the window's own to say, while it
    // stands (the link's refusals).
    auto noticed = std::make_shared<MainWindow*>(nullptr);
    if (!options.Capture) {
      auto told = [&queue, noticed, root](const common::OskelSettings::SaveError& error) {
        if (error.Refused) return;
        UiQueue::Post(queue, [noticed, root, error] {
          if (*noticed) (*noticed)->Notice(StateNotices::SaveFailed(root.Path, error));
        });
      };
      link.SaveFailed = told;
      seams.Packs->SaveFailed = told;
    }
    MainWindow window(link, seams, options, queue);
    made = &window;
    *noticed = &window;
    // Heard while the window was made: it closes once the loop runs.
    if (endEarly) UiQueue::Post(queue, [&window] { window.Close(); });
    window.Closed = [&loop] { loop.Quit(); };
    for (const auto& n : notices) window.Notice(n);
    if (!options.Capture) {
      // The built-in pack "gradient" is the one every installation has.
      if (auto missing = StateNotices::MissingIsland(link.IslandExe(),
                                                     seams.Shelf->Folder("gradient").has_value()))
        window.Notice(*missing);
    }
    // The desktop's theme while the window is open (a forced theme stays).
    unsigned theme = 0;
    if (options.Theme == ElementTheme::Default && !options.Capture)
      theme = DesktopSession::WatchTheme(window.Window(), [] {
        UiGuard::Call("theme", [] {
          bool darkNow = !common::DesktopTheme::Current().Light;
          if (darkNow == Looks::Dark()) return;
          Log::Line(std::string("the desktop's theme is now ") + (darkNow ? "dark" : "light"));
          Looks::Install(darkNow);
        });
      });

    if (options.Capture) {
      gtk_window_present(GTK_WINDOW(window.Window()));
      // A capture that failed ends the program with a failure, whatever
      // pictures it wrote before.
      window.CaptureAll(*options.Capture, [&window, &code](bool ok) {
        Log::Line(ok ? "capture: done" : "capture: failed");
        if (!ok) code = Program::kFailed;
        window.Close();
      });
    } else if (options.Bench) {
      // The bench: Today with made-up teams, its memory every 10 s.
      gtk_window_present(GTK_WINDOW(window.Window()));
      window.Navigate("today");
      bench = queue.CreateTimer();
      bench->SetInterval(10);
      bench->SetRepeating(true);
      bench->SetTick([&window] {
        auto memory = ProcessMemory::Now().value_or(ProcessMemory{});
        Log::Line("bench: working set " + ProcessMemory::Mib(memory.WorkingSet) +
                  " MB, private bytes " + ProcessMemory::Mib(memory.Private) + " MB; " +
                  window.PageFor("today")->Describe());
      });
      bench->Start();
    } else {
      if (instance)
        instance->Listen(
            [&queue, &window] {
              UiQueue::Post(queue, [&window] {
                window.BringForward();
                window.TakeRequest();
              });
            },
            [&queue, &window] { UiQueue::Post(queue, [&window] { window.Close(); }); },
            [&queue, &window](const std::string& word) {
              UiQueue::Post(queue, [&window, word] { window.Open(word); });
            });
      window.OpenMaximised();
      window.BringForward();
      window.TakeRequest();
    }
    g_main_loop_run(loop.loop);
    if (bench) bench->Stop();
    DesktopSession::Unwatch(end);
    DesktopSession::Unwatch(theme);
    *noticed = nullptr;
    link.SaveFailed = nullptr;
    seams.Packs->SaveFailed = nullptr;
    // The doorbells post to this queue: they stop before it goes.
    if (instance) instance->Dispose();
    queue.Shutdown();
  }
  // The previews go before the queue their work is posted to.
  if (auto* rigPreview = dynamic_cast<RigCharacterPreview*>(seams.Preview.get()))
    rigPreview->Dispose();
  if (auto* stills = dynamic_cast<PictureCharacterPreview*>(seams.Preview.get())) stills->Dispose();
  // Let GTK finish what the window's end queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return code;
}

}  // namespace oskel::settings::gtk
