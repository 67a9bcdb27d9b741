#include "island/pictures/board_pictures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "base/file_io.h"
#include "base/json.h"
#include "common/kernel/named_objects.h"
#include "common/link/island_tracker.h"
#include "common/pictures/preview_cache.h"
#include "common/supervision/engine_process.h"
#include "island/pictures/picture.h"
#include "island/pictures/still.h"
#include "island/stage/island_cast.h"
#include "island/stage/island_sample.h"
#include "island/stage/island_stage.h"
#include "motion/stage/stage.h"
#include "rig/comp/retained_tree.h"
#include "rig/drawing_check.h"
#include "rig/gfx/work_limit.h"
#include "rig/rig_context.h"
#include "rig/text_measure_pango.h"
#include "rig/traced/scene_memory.h"

namespace oskel::island::BoardPictures {

namespace {

namespace comp = rig::comp;
using common::BoardPictureCache;
using common::PreviewCache;

constexpr double kWindowWidth = 760, kWindowHeight = 640;
constexpr double kWidgetFactor = 150.0 / 356.0;
constexpr double kPoseTime = 3.6;

std::shared_ptr<const motion::ITextMeasure> MeasureFor(common::Language language) {
  const motion::ITextMeasure& m = language == common::Language::SimplifiedChinese
                                      ? rig::PangoTextMeasure::Chinese()
                                      : rig::PangoTextMeasure::English();
  return std::shared_ptr<const motion::ITextMeasure>(&m, [](const motion::ITextMeasure*) {});
}

std::string Shortest(double v) {
  return PreviewCache::FormatNumber(v);
}

}  // namespace

std::vector<SheetJob> Sheets(const std::optional<common::BoardStyle>& style,
                             const std::optional<std::string>& part, bool cards,
                             const std::vector<std::string>& first) {
  std::vector<SheetJob> sheets;
  if (style) {
    sheets.push_back({{Entry{"style", style, false}}, "done.txt", 0.2});
    return sheets;
  }
  if (!part || *part == "styles") {
    SheetJob styles{{Entry{"classic", std::nullopt, false}}, "styles.done", 0.2};
    for (const common::ReadyBoard& ready : common::ReadyBoards::All()) {
      std::optional<common::BoardStyle> s = ready.Style;
      if (s) s = common::BoardStyle::With(*s, cards);
      styles.Entries.push_back({ready.Id, s, false});
    }
    auto named = [&first](const Entry& e) {
      return std::find(first.begin(), first.end(), e.Name) != first.end();
    };
    SheetJob soon{{}, "", styles.Factor};
    std::copy_if(styles.Entries.begin(), styles.Entries.end(), std::back_inserter(soon.Entries),
                 named);
    if (!soon.Entries.empty() && soon.Entries.size() < styles.Entries.size()) {
      std::erase_if(styles.Entries, named);
      sheets.push_back(std::move(soon));
    }
    sheets.push_back(std::move(styles));
  }
  if (!part || *part == "widgets") {
    SheetJob widgets{{}, "widgets.done", kWidgetFactor};
    for (int k = 0; k < common::BoardWidgets::kKindCount; ++k) {
      auto kind = static_cast<common::WidgetKind>(k);
      auto sizes = common::BoardWidgets::Sizes(kind);
      common::WidgetSize size =
          std::find(sizes.begin(), sizes.end(), common::WidgetSize::M) != sizes.end()
              ? common::WidgetSize::M
              : common::BoardWidgets::DefaultSize(kind);
      common::BoardStyle board;
      board.Items = {common::BoardItem{kind, size}};
      board.Width = common::BoardWidth::Small;
      board.Cards = false;
      widgets.Entries.push_back(
          {"widget-" + std::string(common::BoardWidgets::Raw(kind)), board, true});
    }
    sheets.push_back(std::move(widgets));
  }
  return sheets;
}

namespace {

struct Cut {
  int X = 0, Y = 0, Width = 1, Height = 1;
};

// What a sheet made is kept for the life of the process: the run ends by
// ending the process rather than by taking the tree apart. The stages of an
// island already drawn are disposed first, which lets go of its characters.
std::vector<std::shared_ptr<void>>& Kept() {
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  return *kept;
}

// Ticks a sheet waits after its first islands are posed before it takes
// their picture, and after each later group of them: the compositor has
// produced frames of the first by then, and the later ones are posed alike.
constexpr int kFirstTicks = 14;
constexpr int kLaterTicks = 2;

// A sheet is drawn a group of islands at a time, as many as the process's
// scenes have room for beside one another (one at least), each group's
// pictures cut and its stages let go before the next is posed: a board
// island keeps a character for every figure it shows, and the sheet's
// islands together would keep more than any one program shows at once.
struct SheetRun : std::enable_shared_from_this<SheetRun> {
  comp::Compositor* compositor = nullptr;
  common::DispatcherQueue* queue = nullptr;
  std::shared_ptr<IslandCast> cast;
  std::optional<LeftOut> leftOut;                    // what the cast's rig did not draw
  std::vector<std::shared_ptr<IslandStage>> stages;  // the group posed now
  std::vector<comp::ObjectRef> cells;                // and their cells
  comp::ObjectRef root, sprite;
  std::unique_ptr<Still::Grab> grab;
  std::shared_ptr<common::DispatcherQueueTimer> timer;
  std::vector<Entry> entries;
  std::vector<Cut> cuts;
  double factor = 0.2, u = 0.2;
  common::Language language = common::Language::English;
  std::string folder;
  int ticks = 0, wait = kFirstTicks;
  // The entries of the group posed now: [first, next).
  std::size_t first = 0, next = 0;
  int groups = 0;
  std::size_t widest = 0;  // the most islands posed at once
  std::size_t island = 0;  // the most one island took from the account
  std::int64_t now = 0;    // the sample's time
  long long posedMs = 0;
  std::chrono::steady_clock::time_point started;
  std::function<void(const std::string&)> say;
  std::function<void(bool)> done;

  void Say(const std::string& line) const {
    if (say) say(line);
  }

  long long Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  }

  int Width() const { return static_cast<int>(std::ceil(kWindowWidth * u)) + 8; }
  int Height() const { return static_cast<int>(std::ceil(kWindowHeight * u)) + 8; }

  // Lets go of the islands posed now: their characters give their room back.
  void LetGo() {
    for (auto& s : stages) {
      s->Dispose();
      Kept().push_back(s);
    }
    for (auto& c : cells) {
      root->Remove(c);
      Kept().push_back(c);
    }
    stages.clear();
    cells.clear();
  }

  void Finish(bool ok) {
    EndTimer(*timer);
    if (grab) grab->Dispose();
    LetGo();
    Kept().push_back(cast);
    Kept().push_back(root);
    if (auto d = std::move(done)) d(ok);
  }

  // Poses entry i in its cell of the sheet.
  void PoseOne(std::size_t i) {
    const Entry& entry = entries[i];
    const int w = Width(), h = Height();
    const float cellX = static_cast<float>((static_cast<int>(i) % 6) * w + 8),
                cellY = static_cast<float>((static_cast<int>(i) / 6) * h + 8);
    comp::ObjectRef cell = compositor->Create(comp::ObjectKind::ContainerVisual);
    cell->Set(comp::prop::Size,
              comp::Vector2{static_cast<float>(kWindowWidth), static_cast<float>(kWindowHeight)});
    cell->Set(comp::prop::Scale, comp::Vector3{static_cast<float>(u), static_cast<float>(u), 1});
    cell->Set(comp::prop::Offset, comp::Vector3{cellX, cellY, 0});
    root->InsertAtBottom(cell);
    cells.push_back(cell);

    auto host = std::make_shared<IslandStage>(
        *compositor, cell, *queue, *cast, [](const std::vector<HitTarget>&) {}, say,
        [] { return 0.0; });
    stages.push_back(host);
    host->Binding().NoShadows = true;
    host->Configure([&](const motion::StageSettings& s) {
      motion::StageSettings c = s;
      c.WindowWidth = kWindowWidth;
      c.WindowHeight = kWindowHeight;
      c.ScreenWidth = kWindowWidth;
      c.Board = entry.Style;
      c.Motion = motion::MotionLevel::Still;
      c.Language = language;
      c.Measure = MeasureFor(language);
      c.Names = false;
      c.Visible = true;
      c.PerAgent = true;
      return c;
    });
    host->SetGround(Ground{GroundKind::Black, false, 0}, std::nullopt);
    host->SetPanelTransparency(0);
    host->BeginFilm();

    motion::Stage stage(host->Settings());
    stage.PanelSource([at = now](std::int64_t) { return IslandSample::Panel(at, false); });
    common::IslandTracker tracker;
    if (auto update = tracker.Apply(IslandSample::Frame(1, now, true, false), 1))
      stage.Apply(*update, 0);
    stage.OpenPanel(1);
    motion::StageFrame frame = stage.Sample(kPoseTime);
    host->Pose(frame, kPoseTime);

    motion::Box panel = frame.Panel ? frame.Panel->Frame : motion::Box{};
    const double top = entry.Widget ? 28 : 0;
    const double ph = entry.Widget ? 72 / factor : std::min(panel.Height, 86 / factor);
    Cut& cut = cuts[i];
    cut.X = static_cast<int>(std::nearbyint((panel.X + kWindowWidth / 2) * u + cellX));
    cut.Y = static_cast<int>(std::nearbyint((panel.Y + top) * u + cellY));
    cut.Width = std::max(1, static_cast<int>(std::nearbyint(panel.Width * u)));
    cut.Height = std::max(1, static_cast<int>(std::nearbyint(ph * u)));
  }

  // Lets go of the island posed last.
  void DropLast() {
    stages.back()->Dispose();
    Kept().push_back(stages.back());
    stages.pop_back();
    root->Remove(cells.back());
    Kept().push_back(cells.back());
    cells.pop_back();
  }

  // Poses the next group: islands one after another while the account has
  // room for one more as large as the largest so far. One with more figures
  // than those before may not fit beside them after all: what the rig could
  // not draw of it is not said, the island is let go of at once and posed
  // first in the next group, where it has the room an island alone has.
  void PoseGroup() {
    rig::traced::SceneMemory& memory = rig::traced::SceneMemory::Process();
    first = next;
    while (next < entries.size()) {
      const std::size_t before = memory.Held();
      if (next > first && before + island > memory.Budget()) break;
      std::optional<rig::RigContext::Trial> trial;
      if (next > first && cast->Rig()) trial.emplace(*cast->Rig());
      PoseOne(next);
      const std::size_t after = memory.Held();
      island = std::max(island, after > before ? after - before : 0);
      if (trial && trial->Missed() > 0) {
        DropLast();
        break;
      }
      ++next;
    }
    widest = std::max(widest, next - first);
    ++groups;
    ticks = 0;
  }

  void Tick() {
    ++ticks;
    // The sprite flickers below visibility so that every tick is a new frame.
    sprite->Set(comp::prop::Opacity, ticks % 2 ? 0.008 : 0.004);
    // A figure left out of an island is an empty place in its picture.
    if (auto why = leftOut->Why()) {
      Say("not drawn (" + *why + ")");
      Finish(false);
      return;
    }
    if (ticks < wait) return;
    try {
      if (auto* retained = dynamic_cast<comp::RetainedCompositor*>(compositor))
        retained->SetTime(queue->Now());
      // The picture is an island's frame for each of the boards posed.
      rig::gfx::FramesAtOnce sheet(static_cast<double>(next - first));
      std::optional<Pixels> picture = grab->Latest();
      if (!picture && ticks < 100) return;
      if (!picture) {
        Say("no frame arrived");
        Finish(false);
        return;
      }
      // A picture cut at its budget is drawn again once the rig has dropped
      // the drawing it was cut in.
      if (grab->Cut()) {
        if (ticks < 100) return;
        Say("not drawn (its frames run out of their processor budget)");
        Finish(false);
        return;
      }
      // Each board is cut, then made straight: a straight copy of the whole
      // sheet beside the frame took the boards at scale 4 past 256 MB.
      for (std::size_t i = first; i < next; ++i) {
        const Cut& c = cuts[i];
        Picture::SavePng(
            Picture::Straight(Picture::Crop(*picture, c.X, c.Y, c.Width, c.Height, Rgb{})),
            (std::filesystem::path(folder) / (entries[i].Name + ".png")).string());
      }
      if (next < entries.size()) {
        LetGo();
        PoseGroup();
        wait = kLaterTicks;
        return;
      }
      char f[32];
      std::snprintf(f, sizeof f, "%.3f", factor);
      std::string factorText = f;
      while (factorText.back() == '0') factorText.pop_back();
      if (factorText.back() == '.') factorText.pop_back();
      Say(std::to_string(entries.size()) + " pictures at " + factorText + " (" +
          std::to_string(cuts[0].Width) + " x " + std::to_string(cuts[0].Height) +
          " px first): posed in " + std::to_string(posedMs) + " ms, written at " +
          std::to_string(Elapsed()) + " ms" +
          (groups > 1 ? ", " + std::to_string(groups) + " groups of at most " +
                            std::to_string(widest) + " islands"
                      : std::string()));
      Finish(true);
    } catch (const std::exception& e) {
      Say(std::string("not drawn (") + typeid(e).name() + ": " + e.what() + ")");
      Finish(false);
    }
  }
};

}  // namespace

void Sheet(comp::Compositor& compositor, common::DispatcherQueue& queue, const CastMaker& makeCast,
           const std::vector<Entry>& entries, double factor, double scale,
           common::Language language, const std::string& outputFolder,
           std::function<void(const std::string&)> say, std::function<void(bool)> done) {
  if (entries.empty()) throw std::invalid_argument("a sheet needs at least one board");
  auto run = std::make_shared<SheetRun>();
  run->started = std::chrono::steady_clock::now();
  run->compositor = &compositor;
  run->queue = &queue;
  run->entries = entries;
  run->cuts.resize(entries.size());
  run->factor = factor;
  run->language = language;
  run->folder = outputFolder;
  run->say = std::move(say);
  run->done = std::move(done);
  run->u = scale * factor;
  run->cast = makeCast(run->u);
  if (!run->cast) throw std::runtime_error("no cast");
  run->leftOut.emplace([cast = run->cast.get()] { return cast->Rig(); });

  const int n = static_cast<int>(entries.size()), rows = (n + 5) / 6;
  run->root = compositor.Create(comp::ObjectKind::ContainerVisual);
  run->root->Set(comp::prop::Size, comp::Vector2{static_cast<float>(6 * run->Width() + 8),
                                                 static_cast<float>(rows * run->Height() + 8)});
  run->sprite = compositor.Create(comp::ObjectKind::SpriteVisual);
  auto black = compositor.Create(comp::ObjectKind::ColorBrush);
  black->Set(comp::prop::Color, comp::Color::FromArgb(255, 0, 0, 0));
  run->sprite->Set(comp::prop::Brush, black);
  run->sprite->Set(comp::prop::Size, comp::Vector2{1, 1});
  run->sprite->Set(comp::prop::Opacity, 0.0);
  run->grab = std::make_unique<Still::Grab>(run->root);
  run->grab->OnOverrun([cast = run->cast.get()](const rig::gfx::FrameOverrun& overrun) {
    if (auto* rig = cast->Rig()) rig->FrameOverran(overrun);
  });
  run->now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  run->root->InsertAtTop(run->sprite);
  run->PoseGroup();
  run->posedMs = run->Elapsed();
  run->timer = StartTicking(queue, 0.1, [run] { run->Tick(); });
}

namespace {

std::string LanguageWord(common::Language language) {
  return std::string(BoardPictureCache::LanguageWord(language));
}

}  // namespace

int Run(const std::vector<std::string>& arguments, const PictureLoop& loop) {
  if (arguments.size() < 2) return kPicturesMissingArguments;
  PictureArguments args = ReadPictureArguments(
      arguments, {"--scale", "--pack", "--lang", "--cards", "--part", "--style", "--first"});
  auto value = [&](const char* name) -> std::optional<std::string> {
    auto it = args.Values.find(name);
    return it == args.Values.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  double scale = 1.5;
  if (auto s = value("--scale")) {
    std::optional<double> v = ReadPictureNumber(*s);
    if (!v) return kPicturesUnreadableArgument;
    scale = std::clamp(*v, 0.5, 4.0);
  }
  std::string pack = value("--pack").value_or("gradient");
  common::Language language = value("--lang") == std::optional<std::string>("zh-Hans")
                                  ? common::Language::SimplifiedChinese
                                  : common::Language::English;
  bool cards = value("--cards") == std::optional<std::string>("1");
  std::optional<std::string> part = value("--part");
  if (part && *part != "styles" && *part != "widgets") part.reset();
  std::optional<common::BoardStyle> style;
  if (auto text = value("--style")) {
    auto json = base::parseJson(*text);
    if (!json) return kPicturesUnreadableArgument;
    if (json->is_object()) style = common::BoardStyle::Read(*json);
  }

  PictureStateFolder stateFolder(args.Folder, "--boards");
  if (auto made = stateFolder.Make(args.Folder); !made) return kPicturesFailed;
  // A pack the island or an earlier run checked is not checked again.
  std::optional<std::string> build = PreviewCache::BuildOf(args.Folder);
  if (build)
    rig::DrawingCheck::KeepVerdictsIn(PreviewCache::VerdictFolder(*build),
                                      stateFolder.Root().value_or(*build));
  // Ended at once when a setup quits the island, waiting for the folder too.
  RunEndWatch endWatch(build);
  auto mutex =
      common::NamedMutex::Open(PreviewCache::RunMutexName(args.Folder + (part ? "|" + *part : "")));
  if (mutex)
    (void)mutex->Wait(
        std::chrono::milliseconds(static_cast<long long>(loop.MutexWaitSeconds * 1000)));

  RenderLog log(
      (std::filesystem::path(args.Folder) / (part ? "render-" + *part + ".log" : "render.log"))
          .string());
  auto say = [&log](const std::string& line) { log.Say(line); };
  auto end = [&](int code) {
    log.Close();
    if (mutex) mutex->Release();
    return code;
  };
  bool drawn = (style || !part) ? BoardPictureCache::Done(args.Folder)
                                : BoardPictureCache::PartDone(args.Folder, *part);
  if (drawn) {
    say("drawn already");
    return end(kPicturesDrawn);
  }
  say("pid " + std::to_string(common::EngineProcess::OwnPid()) + ": " + pack + ", " +
      LanguageWord(language) + ", " + (cards ? "card ground" : "plain") + ", " +
      (style ? "one board" : "the set") + " at " + Shortest(scale) + "x into " + args.Folder);
  common::L10n::SetCurrent(language);

  std::shared_ptr<common::PackShelf> shelf =
      common::PackShelf::Beside(loop.ProgramFolder, loop.Environment);
  shelf->SetOverlay(args.PackDirs);
  if (!shelf->Folder(pack)) {
    say("no art for " + pack);
    return end(kPicturesFailed);
  }

  // The compositor lives as long as the process: the sheets' trees are kept.
  static comp::RetainedCompositor* compositor = new comp::RetainedCompositor();
  CastMaker makeCast = [&, shelf](double pictureScale) {
    common::DispatcherQueue* queue = loop.Queue;
    auto cast = std::make_shared<IslandCast>(
        [queue, say] {
          rig::RigOptions options;
          options.Clock = rig::ClockMode::Compositor;
          options.FrameRate = 30;
          options.LinearLightFilters = true;
          options.BoilLevels = 13;
          options.BodyLight = false;
          std::shared_ptr<rig::RigContext> context =
              rig::RigContext::Create(*compositor, *queue, options);
          // What the rig cannot draw, and a drawing dropped for its frames' cost.
          context->Log = [say](const std::string& line) { say("rig: " + line); };
          return context;
        },
        *shelf, say);
    cast->SetScale(pictureScale);
    cast->Wear(Dress{pack, true}, false);
    Kept().push_back(shelf);
    // A pack the check refuses, or cannot check just now, would leave every
    // figure out, or draw the default pack's in its place.
    if (cast->WornFolder() != shelf->Folder(pack))
      throw std::runtime_error("the pack '" + pack +
                               "' is not worn; the cast's line above says why");
    return cast;
  };

  // "--first a,b": the styles to draw before the others.
  std::vector<std::string> first;
  if (auto names = value("--first"))
    for (std::size_t at = 0; at <= names->size();) {
      std::size_t comma = std::min(names->find(',', at), names->size());
      if (comma > at) first.push_back(names->substr(at, comma - at));
      at = comma + 1;
    }
  std::deque<SheetJob> jobs;
  for (SheetJob& job : Sheets(style, part, cards, first)) jobs.push_back(std::move(job));
  int failures = 0;
  // A part is marked drawn only when all of its sheets were.
  bool partFailed = false;
  auto started = std::chrono::steady_clock::now();
  bool stopped = false;  // the state folder went: the sheets left are not drawn
  std::function<void()> next;
  next = [&] {
    if ((stopped = stateFolder.Gone()) || jobs.empty()) {
      loop.Quit();
      return;
    }
    SheetJob job = std::move(jobs.front());
    jobs.pop_front();
    try {
      Sheet(*compositor, *loop.Queue, makeCast, job.Entries, job.Factor, scale, language,
            args.Folder, say, [&, marker = job.Marker](bool ok) {
              if (!ok) {
                ++failures;
                partFailed = true;
              } else if (!marker.empty() && !partFailed) {
                std::string line = pack + ", " + LanguageWord(language) + ", " +
                                   (cards ? "cards" : "plain") + ", " + Shortest(scale) + "x, " +
                                   LocalRoundTripText();
                if (!base::writeFileAtomically(
                        (std::filesystem::path(args.Folder) / marker).string(), line))
                  ++failures;
              }
              if (!marker.empty()) partFailed = false;
              (void)loop.Queue->TryEnqueue(next);
            });
    } catch (const std::exception& e) {
      say(std::string("sheet: ") + typeid(e).name() + ": " + e.what());
      ++failures;
      partFailed = job.Marker.empty();
      (void)loop.Queue->TryEnqueue(next);
    }
  };
  (void)loop.Queue->TryEnqueue(next);
  loop.Run();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  say("done in " + std::to_string(elapsed.count()) + " ms, " + std::to_string(failures) +
      " sheets failed");
  return end(failures > 0 || stopped ? kPicturesFailed : kPicturesDrawn);
}

}  // namespace oskel::island::BoardPictures
