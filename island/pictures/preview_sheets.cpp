#include "island/pictures/preview_sheets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>

#include "base/file_io.h"
#include "common/kernel/named_objects.h"
#include "common/packs/pack_catalogue.h"
#include "common/pictures/preview_cache.h"
#include "common/supervision/engine_process.h"
#include "island/pictures/picture.h"
#include "island/pictures/still.h"
#include "island/stage/island_cast.h"
#include "rig/character.h"
#include "rig/comp/retained_tree.h"
#include "rig/drawing_check.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/work_limit.h"
#include "rig/light_colours.h"
#include "rig/pack.h"
#include "rig/rig_context.h"
#include "rig/traced/scene_memory.h"
#include "rig/working_light.h"

namespace oskel::island::PreviewSheets {

namespace {

namespace comp = rig::comp;
using common::PreviewCache;

std::string Number(double v) {
  return PreviewCache::FormatNumber(v);
}

std::string StateWord(const std::optional<std::string>& state) {
  return state && !state->empty() ? *state : std::string("idle");
}

// The time at which every character of a sheet is drawn: the clip has
// settled by then, and the same job always gives the same pictures.
constexpr double kPoseTime = 1.1;

// The most bytes the picture of one group may take: a group is drawn into
// a picture of its own places only, so that what a sheet takes does not
// grow with its characters (a whole sheet at 256 DIP and four pixels per
// DIP is 35 MB a row of eight), and a group that would need a larger one
// (one that runs on into the next row at that size) ends first.
constexpr std::size_t kGroupPictureBytes = 40u << 20;

// A sheet is drawn a group of characters at a time, at most
// `rig::DrawingCheck::kMostInOneView` and as many as the process's scenes
// have room for beside one another (one at least), each group drawn into a
// picture of its own places, its pictures cut and all it held let go of
// (its characters, their scenes, its picture and the renderer's kept
// pictures of them) before the next is made: the check holds a pack to what
// one view of that many keeps at the boards' sizes, and a sheet's pictures
// may be many times larger. A character is made beside others on trial for
// the room: one that finds none is made again first in the next group,
// with nothing said. A character that shows nothing even alone, or whose
// drawing is dropped before its picture is cut, leaves the sheet undrawn,
// said so, and its job failed: a sheet with an empty place is no picture of
// the pack.
struct SheetRun : std::enable_shared_from_this<SheetRun> {
  comp::Compositor* compositor = nullptr;
  common::DispatcherQueue* queue = nullptr;
  rig::RigContext* rigContext = nullptr;
  std::optional<LeftOut> leftOut;  // what the rig did not draw of this sheet
  std::shared_ptr<rig::Pack> loaded;
  comp::ObjectRef root, scaled;
  std::vector<std::unique_ptr<rig::Character>> characters;  // the group made now
  std::unique_ptr<Still::Grab> grab;                        // of the group made now
  std::shared_ptr<common::DispatcherQueueTimer> timer;
  int ticks = 0, n = 0;
  // The characters of the group made now: [first, next), and where their
  // places lie on the sheet, in its pixels.
  int first = 0, next = 0;
  comp::PixelBox box;
  // The most one character of the sheet has taken from the account so far
  // beside others.
  std::size_t largest = 0;
  // The characters drawn at fewer pixels per DIP than the job's, and the
  // fewest (the rig's scale; the job's scale is the sheet's).
  int fewer = 0;
  double lowest = 0;
  std::string pack, stateText, folder, sizeText;
  double size = 0, scale = 1, characterSize = 0;
  rig::CharacterState pose = rig::CharacterState::Idle;
  bool idle = true;
  std::vector<std::vector<rig::LightColour>> lights;
  std::function<void(const std::string&)> say;
  std::function<void(bool)> done;

  void Say(const std::string& line) const {
    if (say) say(line);
  }

  int Side() const { return static_cast<int>(std::nearbyint(size * scale)); }

  // The place of character i on the sheet, in its pixels.
  comp::PixelBox Place(int i) const {
    const int x = static_cast<int>(std::nearbyint(((i % 8) * (size + 4) + 4) * scale));
    const int y = static_cast<int>(std::nearbyint(((i / 8) * (size + 4) + 4) * scale));
    return {x, y, x + Side(), y + Side()};
  }

  // The places of characters [from, to) together.
  comp::PixelBox Places(int from, int to) const {
    comp::PixelBox out = Place(from);
    for (int i = from + 1; i < to; ++i) {
      comp::PixelBox p = Place(i);
      out = {std::min(out.Left, p.Left), std::min(out.Top, p.Top), std::max(out.Right, p.Right),
             std::max(out.Bottom, p.Bottom)};
    }
    return out;
  }

  static std::size_t Bytes(const comp::PixelBox& b) {
    return static_cast<std::size_t>(b.Right - b.Left) * static_cast<std::size_t>(b.Bottom - b.Top) *
           4;
  }

  void LetGo() {
    if (grab) grab->Dispose();
    grab.reset();
    for (auto& c : characters) {
      scaled->Remove(c->Visual());
      c->Dispose();
    }
    characters.clear();
    rig::gfx::CairoRenderer::ForgetGonePictures();
  }

  void Finish(bool ok) {
    EndTimer(*timer);
    try {
      LetGo();
      // The next sheet is drawn at its job's scale again.
      rigContext->SetScale(scale);
      root->Dispose();
    } catch (const std::exception& e) {
      Say(pack + " " + sizeText + ": " + typeid(e).name() + " while clearing up");
    }
    if (auto d = std::move(done)) d(ok);
  }

  // Why character `index` shows nothing. Larger than the sizes the drawing
  // check measures, the check is asked at this one, once the group has let
  // go of its room, so that the job is refused in its words when it names
  // that character's rest drawing (it tells the first drawing it refuses,
  // and a still sheet may hold a drawing it refuses for a moving frame).
  std::string Undrawn(int index) {
    const rig::DrawingCheck::DrawSize drawn{characterSize, rigContext->Scale()};
    if (!rig::DrawingCheck::Measured(*loaded, drawn)) {
      LetGo();
      try {
        const std::string rest = rig::Pack::FileName(
            loaded->PerformanceFile(index, rig::CharacterState::Idle,
                                    loaded->FirstVariant(index, rig::CharacterState::Idle)));
        if (auto refusal =
                rig::DrawingCheck::Refusal(*loaded, {drawn}, rig::DrawingCheck::Drawings::Rest);
            refusal && refusal->starts_with(rest + ": "))
          return "cannot be drawn: " + *refusal;
      } catch (const std::exception&) {
        // No verdict (the room held, the run ending): the rig's line tells.
      }
    }
    return "character " + std::to_string(index) + " shows nothing at " + Number(characterSize) +
           " × " + Number(rigContext->Scale()) + "; the rig's line above says why";
  }

  // Draws the rest of the sheet at fewer pixels per DIP, by half a pixel
  // at a time, down to the most the drawing check measured the pack at,
  // which every character it accepts is drawn at: a character too large
  // for the account at a display's scale (160 DIP at four pixels per DIP)
  // is drawn as large as it holds and shown larger, its picture keeping
  // its job's side. The scale never rises again within the sheet: a
  // character that needed fewer says its neighbours do too, and each try
  // at a scale the account does not hold is a build refused. Whether it is
  // drawn at fewer now.
  bool Fewer() {
    double measured = 0;
    for (const auto& s : rig::DrawingCheck::Sizes(*loaded))
      measured = std::max(measured, s.Size * s.Scale);
    const double before = rigContext->Scale();
    rigContext->SetScale(std::max(before - 0.5, measured / characterSize));
    largest = 0;
    return rigContext->Scale() < before;
  }

  // Makes the next group: characters one after another while the account
  // has room for one more as large as the largest so far and the group's
  // picture stays within its bytes. One that shows nothing, or less than it
  // asked, beside others is made again first in the next group, alone if
  // need be; one that shows nothing alone ends the group.
  void MakeGroup() {
    rig::traced::SceneMemory& memory = rig::traced::SceneMemory::Process();
    const double d = size + 4;
    first = next;
    for (; next < n && next - first < rig::DrawingCheck::kMostInOneView; ++next) {
      const int i = next;
      const bool beside = next > first;
      const std::size_t before = memory.Held();
      if (beside && (before + largest > memory.Budget() ||
                     Bytes(Places(first, next + 1)) > kGroupPictureBytes))
        break;
      // Made beside others, what the rig cannot draw of it is not said: it
      // is made again first in the next group, alone if need be. Made alone
      // larger than the check measured, it is on trial too: drawn at fewer
      // pixels where it cannot be drawn whole at the job's.
      std::unique_ptr<rig::Character> c;
      for (bool fewest = false;;) {
        const bool beyond =
            !beside && !fewest &&
            !rig::DrawingCheck::Measured(*loaded, {characterSize, rigContext->Scale()});
        std::optional<rig::RigContext::Trial> trial;
        if (beside || beyond) trial.emplace(*rigContext);
        c = rigContext->CreatePosed(loaded, i, pose, characterSize, kPoseTime);
        if (!trial || (c->Scene() && trial->Missed() == 0)) break;
        c->Dispose();
        c.reset();
        if (beside) break;
        trial.reset();
        fewest = !Fewer();
      }
      if (!c) break;
      const bool empty = !c->Scene();
      if (!empty && rigContext->Scale() < scale) {
        ++fewer;
        lowest = rigContext->Scale();
      }
      // The first of a group takes the frame's need as well, which the
      // account holds once for all the scenes alive: the others tell what
      // one more keeps.
      const std::size_t after = memory.Held();
      if (beside) largest = std::max(largest, after > before ? after - before : 0);
      comp::Vector2 cell = c->BoxSize();
      c->Visual()->Set(comp::prop::Offset,
                       comp::Vector3{static_cast<float>((i % 8) * d + 4 + (size - cell.X) / 2),
                                     static_cast<float>((i / 8) * d + 4 + (size - cell.Y) / 2), 0});
      scaled->InsertAtTop(c->Visual());
      characters.push_back(std::move(c));
      // Alone and empty: the sheet is failed for it at the next tick.
      if (empty) {
        ++next;
        break;
      }
    }
    // The group's picture holds its places alone: the sheet moves by whole
    // pixels under it, so each character is drawn as on the whole sheet.
    box = Places(first, next);
    root->Set(comp::prop::Size, comp::Vector2{static_cast<float>(box.Right - box.Left),
                                              static_cast<float>(box.Bottom - box.Top)});
    scaled->Set(comp::prop::Offset,
                comp::Vector3{static_cast<float>(-box.Left), static_cast<float>(-box.Top), 0});
    grab = std::make_unique<Still::Grab>(root);
    grab->OnOverrun([context = rigContext](const rig::gfx::FrameOverrun& overrun) {
      context->FrameOverran(overrun);
    });
    ticks = 0;
  }

  void Tick() {
    ++ticks;
    // A character made alone that shows nothing, or whose drawing the rig
    // dropped since (its frames kept overrunning), leaves an empty place.
    auto empty = std::find_if(characters.begin(), characters.end(),
                              [](const auto& c) { return !c->Scene(); });
    if (empty != characters.end()) {
      const int index = (*empty)->Index();
      Say(pack + " " + sizeText + " " + stateText + ": not drawn (" + Undrawn(index) + ")");
      Finish(false);
      return;
    }
    // A character drawn with less than it asked, even one made again and
    // drawn since, was said to be not drawn: the sheet is not marked drawn.
    if (auto why = leftOut->Why()) {
      Say(pack + " " + sizeText + " " + stateText + ": not drawn (" + *why + ")");
      Finish(false);
      return;
    }
    if (ticks < 4) return;
    try {
      if (auto* retained = dynamic_cast<comp::RetainedCompositor*>(compositor))
        retained->SetTime(queue->Now());
      // The picture is the group's characters' frames at once.
      rig::gfx::FramesAtOnce sheet(next - first);
      std::optional<Pixels> frame = grab->Latest();
      if (!frame && ticks < 100) return;
      if (!frame) {
        Say(pack + " " + sizeText + ": no frame arrived");
        Finish(false);
        return;
      }
      // A picture cut at its budget is drawn again once the rig has dropped
      // the drawing it was cut in.
      if (grab->Cut()) {
        if (ticks < 100) return;
        Say(pack + " " + sizeText + " " + stateText +
            ": not drawn (its frames run out of their processor budget)");
        Finish(false);
        return;
      }
      Cut(*frame);
      frame.reset();
      if (next < n) {
        LetGo();
        MakeGroup();
        return;
      }
      Write();
      Finish(true);
    } catch (const std::exception& e) {
      Say(pack + " " + sizeText + " " + stateText + ": not drawn (" + typeid(e).name() + ": " +
          e.what() + ")");
      Finish(false);
    }
  }

  std::string SheetPath() const { return (std::filesystem::path(folder) / sheetFolder).string(); }

  // The pictures of the group made now.
  void Cut(const Pixels& frame) {
    std::string sheet = SheetPath();
    // Below the state folder only: one removed since is not made again.
    if (auto made = MakePictureFolder(folder, sheet); !made)
      throw std::runtime_error(made.error().message);
    const int px = Side();
    // Each picture is made straight as it is cut: a straight copy of the
    // whole group's picture would double what it takes.
    for (int i = first; i < next; ++i) {
      const comp::PixelBox at = Place(i);
      Pixels cut = Picture::Straight(
          Picture::Crop(frame, at.Left - box.Left, at.Top - box.Top, px, px, Rgb{}));
      Picture::SavePng(cut, (std::filesystem::path(sheet) / (std::to_string(i) + ".png")).string());
      lights.push_back(rig::WorkingLight::Measure(cut.Width, cut.Height, cut.Bgra->data(),
                                                  cut.Bgra->size(), false));
    }
  }

  void Write() {
    std::string sheet = SheetPath();
    const int px = Side();
    if (idle) {
      if (auto w = base::writeFileAtomically((std::filesystem::path(sheet) / "light.txt").string(),
                                             rig::LightColours::Text(lights));
          !w)
        throw std::runtime_error(w.error().message);
    }
    std::string marker = std::to_string(n) + " characters, " + std::to_string(px) + " px, " +
                         stateText + " at 1.1 s, " + LocalRoundTripText();
    if (auto w =
            base::writeFileAtomically((std::filesystem::path(sheet) / "done.txt").string(), marker);
        !w)
      throw std::runtime_error(w.error().message);
    std::string fewerText;
    if (fewer > 0)
      fewerText = " (" + std::to_string(fewer) + " drawn at as few as " + Number(lowest) +
                  " pixels a DIP, as many as the account holds, and shown at that side)";
    Say(pack + " " + sizeText + " " + stateText + ": " + std::to_string(n) + " pictures of " +
        std::to_string(px) + " px" + fewerText);
  }

  std::string sheetFolder;
};

}  // namespace

void Sheet(rig::RigContext& rigContext, comp::Compositor& compositor,
           common::DispatcherQueue& queue, const common::PackShelf& shelf, const std::string& pack,
           double size, const std::optional<std::string>& state, double scale,
           const std::string& outputFolder, std::function<void(const std::string&)> say,
           std::function<void(bool)> done) {
  std::optional<std::string> folder = shelf.Folder(pack);
  if (!folder) throw std::runtime_error("no folder for the pack");
  std::shared_ptr<rig::Pack> loaded = rig::DrawingCheck::Load(*folder);
  auto run = std::make_shared<SheetRun>();
  run->compositor = &compositor;
  run->queue = &queue;
  run->rigContext = &rigContext;
  run->leftOut.emplace([&rigContext] { return &rigContext; });
  run->loaded = loaded;
  run->pack = pack;
  run->size = size;
  run->sizeText = Number(size);
  run->scale = scale;
  run->stateText = StateWord(state);
  run->idle = run->stateText == "idle";
  run->folder = outputFolder;
  run->sheetFolder = PreviewCache::FolderName(shelf.CacheName(pack), size, state);
  run->say = std::move(say);
  run->done = std::move(done);
  run->n = static_cast<int>(loaded->Characters.size());

  run->characterSize = loaded->Rig == rig::RigKind::Face ? size * 3.1 / 3.35 : size;
  run->pose = CastRules::ParseState(state).value_or(rig::CharacterState::Idle);

  // The root is sized to each group's picture as the group is made.
  run->root = compositor.Create(comp::ObjectKind::ContainerVisual);
  run->scaled = compositor.Create(comp::ObjectKind::ContainerVisual);
  run->scaled->Set(comp::prop::Scale,
                   comp::Vector3{static_cast<float>(scale), static_cast<float>(scale), 1});
  run->root->InsertAtTop(run->scaled);
  run->MakeGroup();
  run->timer = StartTicking(queue, 0.1, [run] { run->Tick(); });
}

namespace {

std::string Joined(const std::vector<double>& values) {
  std::string out;
  for (double v : values) out += (out.empty() ? "" : ", ") + Number(v);
  return out;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

struct RunState {
  std::deque<common::PreviewJob> jobs;
  int failures = 0;
  bool stopped = false;  // the state folder went
};

}  // namespace

int Run(const std::vector<std::string>& arguments, const PictureLoop& loop) {
  if (arguments.size() < 2) return kPicturesMissingArguments;
  PictureArguments args =
      ReadPictureArguments(arguments, {"--scale", "--sizes", "--packs", "--jobs"});
  double scale = 1.5;
  std::vector<double> sizes{32, 40};
  if (auto it = args.Values.find("--scale"); it != args.Values.end()) {
    std::optional<double> v = ReadPictureNumber(it->second);
    if (!v) return kPicturesUnreadableArgument;
    scale = std::clamp(*v, 0.5, 4.0);
  }
  if (auto it = args.Values.find("--sizes"); it != args.Values.end()) {
    sizes.clear();
    for (const std::string& item : Split(it->second)) {
      std::optional<double> v = ReadPictureNumber(item);
      if (!v) return kPicturesUnreadableArgument;
      if (*v > 0 && *v <= 256) sizes.push_back(*v);
    }
  }

  PictureStateFolder stateFolder(args.Folder, "--previews");
  if (auto made = stateFolder.Make(args.Folder); !made) return kPicturesFailed;
  // A pack the island or an earlier run checked is not checked again.
  std::optional<std::string> build = PreviewCache::BuildOf(args.Folder);
  if (build)
    rig::DrawingCheck::KeepVerdictsIn(PreviewCache::VerdictFolder(*build),
                                      stateFolder.Root().value_or(*build));
  // Ended at once when a setup quits the island, waiting for the folder too.
  RunEndWatch endWatch(build);
  // Runs for one folder take turns; the lock goes with this process, so a
  // run that dies lets the next one in at once.
  auto mutex = common::NamedMutex::Open(PreviewCache::RunMutexName(args.Folder));
  if (mutex)
    (void)mutex->Wait(
        std::chrono::milliseconds(static_cast<long long>(loop.MutexWaitSeconds * 1000)));

  RenderLog log((std::filesystem::path(args.Folder) / "render.log").string());
  auto say = [&log](const std::string& line) { log.Say(line); };
  say("pid " + std::to_string(common::EngineProcess::OwnPid()) + ": sizes " + Joined(sizes) +
      " at " + Number(scale) + "x into " + args.Folder);

  auto shelf = common::PackShelf::Beside(loop.ProgramFolder, loop.Environment);
  shelf->SetOverlay(args.PackDirs);
  if (auto overlay = shelf->Overlay(); !overlay.empty()) {
    std::string entries;
    for (const auto& [id, folder] : overlay)
      entries += (entries.empty() ? "" : ", ") + id + " " + folder;
    say("from the state root: " + entries);
  }

  // A pack the run was asked for by name that is on no shelf is a sheet
  // that cannot be drawn, said and counted failed, as the board run's is:
  // a run that drew nothing of what it was asked is no success. Of the
  // default list, the built-in catalogue, those not beside the program are
  // left out as before.
  RunState state;
  std::set<std::string> missing;
  auto here = [&](const std::string& p) {
    if (shelf->Folder(p)) return true;
    if (missing.insert(p).second) {
      say("no art for " + p);
      std::cerr << "Oskel --previews: no art for " << p << std::endl;
      ++state.failures;
    }
    return false;
  };
  std::vector<std::string> packs;
  if (auto it = args.Values.find("--packs"); it != args.Values.end()) {
    packs = Split(it->second);
    if (args.Values.find("--jobs") == args.Values.end())
      packs.erase(std::remove_if(packs.begin(), packs.end(),
                                 [&](const std::string& p) { return !here(p); }),
                  packs.end());
  } else {
    for (const auto& info : common::PackCatalogue::BuiltIn().Packs)
      if (shelf->Folder(info.Id)) packs.push_back(info.Id);
  }

  comp::RetainedCompositor compositor;
  rig::RigOptions options;
  options.Clock = rig::ClockMode::Compositor;
  options.FrameRate = 30;
  options.LinearLightFilters = true;
  options.BoilLevels = 13;
  options.BodyLight = true;
  std::unique_ptr<rig::RigContext> rigContext =
      rig::RigContext::Create(compositor, *loop.Queue, options);
  rigContext->Log = say;
  rigContext->SetScale(scale);

  if (auto it = args.Values.find("--jobs"); it != args.Values.end()) {
    for (const common::PreviewJob& job : PreviewCache::ParseJobs(it->second))
      if (here(job.Pack)) state.jobs.push_back(job);
  } else {
    for (const std::string& p : packs)
      for (double s : sizes) state.jobs.push_back({p, std::nullopt, s});
  }
  auto started = std::chrono::steady_clock::now();

  std::function<void()> next;
  next = [&] {
    // The sets left are not drawn for a state folder that is gone.
    if ((state.stopped = stateFolder.Gone()) || state.jobs.empty()) {
      loop.Quit();
      return;
    }
    common::PreviewJob job = state.jobs.front();
    state.jobs.pop_front();
    std::string folder = (std::filesystem::path(args.Folder) /
                          PreviewCache::FolderName(shelf->CacheName(job.Pack), job.Size, job.State))
                             .string();
    if (PreviewCache::Done(folder)) {
      say(job.Pack + " " + Number(job.Size) + " " + StateWord(job.State) + ": drawn already");
      (void)loop.Queue->TryEnqueue(next);
      return;
    }
    try {
      Sheet(*rigContext, compositor, *loop.Queue, *shelf, job.Pack, job.Size, job.State, scale,
            args.Folder, say, [&](bool ok) {
              if (!ok) ++state.failures;
              (void)loop.Queue->TryEnqueue(next);
            });
    } catch (const std::exception& e) {
      say(job.Pack + " " + Number(job.Size) + ": " + e.what());
      ++state.failures;
      (void)loop.Queue->TryEnqueue(next);
    }
  };
  (void)loop.Queue->TryEnqueue(next);
  loop.Run();

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  say("done in " + std::to_string(elapsed.count()) + " ms, " + std::to_string(state.failures) +
      " sheets failed");
  rigContext->Dispose();
  log.Close();
  if (mutex) mutex->Release();
  return state.failures > 0 || state.stopped ? kPicturesFailed : kPicturesDrawn;
}

}  // namespace oskel::island::PreviewSheets
