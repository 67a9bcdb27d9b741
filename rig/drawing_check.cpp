#include "rig/drawing_check.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/crypto.h"
#include "base/file_io.h"
#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/pack_info.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/graphics.h"
#include "rig/gfx/work_limit.h"
#include "rig/pack.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/performance.h"
#include "rig/traced/traced_scene.h"

namespace oskel::rig {

std::vector<DrawingCheck::DrawSize> DrawingCheck::Sizes(const Pack& pack) {
  motion::PackInfo info;
  info.BodyFill = pack.BodyFill;
  // The board's helpers, figures and rows, the edge strip's eye reading
  // and the settings program's recruit strip; then the island's heads.
  std::vector<double> sides{8, 15, 20, 22, 40, 50, 100, kSize};
  sides.push_back(info.CharacterSize());
  sides.push_back(info.HoveredSize());
  // The Today page's figures and the worn pack's pose previews grow with a
  // body that fills less of its box: past the Recruit stage they are the
  // largest a program draws (its sleepers, smaller still, stay below them).
  if (const double figure = FigureSide(pack.BodyFill); figure > kSize) sides.push_back(figure);
  std::sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  std::vector<DrawSize> out;
  for (double scale : {1.0, kScale})
    for (double side : sides) out.push_back({side, scale});
  return out;
}

double DrawingCheck::FigureSide(double bodyFill) {
  return bodyFill > 0 && bodyFill < 1 ? std::nearbyint(kFigureSize / bodyFill) : kFigureSize;
}

bool DrawingCheck::Measured(const Pack& pack, DrawSize size) {
  double largest = 0;
  for (const DrawSize& s : Sizes(pack)) largest = std::max(largest, s.Size * s.Scale);
  return size.Size * size.Scale <= largest;
}

namespace {

// The names, sizes and modification times of the files below `folder`, as
// a digest; none when it cannot be listed.
std::optional<std::string> FolderStamp(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  fs::path root(std::u8string(folder.begin(), folder.end()));
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry;
    if (!it->is_regular_file(entry)) continue;
    auto size = it->file_size(entry);
    auto modified = it->last_write_time(entry);
    if (entry) return std::nullopt;
    std::u8string name = it->path().lexically_relative(root).u8string();
    files.push_back(std::string(name.begin(), name.end()) + '\0' + std::to_string(size) + '\0' +
                    std::to_string(modified.time_since_epoch().count()));
  }
  if (ec) return std::nullopt;
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += f + '\n';
  return base::sha256Hex(all);
}

// Why a drawing cannot be shown whole in the view that keeps the most
// characters at once, when one scene of it keeps `scene` at the boards'
// sizes and its document keeps `document` parsed; none when it can. The
// documents of the pack's other drawings are no part of it: a scene keeps
// none, and the process's kept documents give way to the scenes it shows.
std::optional<std::string> TooManyInOneView(const traced::SceneMemory::Need& scene,
                                            std::size_t document, std::size_t budget) {
  const double need = static_cast<double>(scene.Kept) * DrawingCheck::kMostInOneView +
                      static_cast<double>(scene.Frame) + static_cast<double>(document);
  if (need <= static_cast<double>(budget)) return std::nullopt;
  return "performance: a scene of it keeps " + std::to_string((scene.Kept + 1023) / 1024) +
         " KiB at the boards' sizes, and the " + std::to_string(DrawingCheck::kMostInOneView) +
         " one view shows at once would keep more than " + std::to_string(budget >> 20) +
         " MiB beside its document";
}

// The verdicts kept, by folder, with the stamp of the folder they were told
// for; and the folder where they are kept as files too (none: not kept so).
struct KeptVerdicts {
  std::mutex lock;
  std::map<std::string, std::pair<std::string, DrawingCheck::Verdict>> verdicts;
  std::string files, within;
};

// A pass as a file: what it is, the pack folder, the stamp, "pass", then a
// line for each pose refused: "pose", its file name and why, between tabs.
// The check that passed it is named by its number: a pass of an earlier
// one, which judged the rest drawings only or refused a pack for a pose,
// is no pass of this one.
// How many times a pose that finds no room beside the figures shown is
// judged, half a second apart, before the check gives no verdict.
constexpr int kPoseTries = 20;

constexpr std::string_view kVerdictHeader = "oskel drawing check 3";
constexpr std::size_t kVerdictFileLimit = 64 * 1024;

// Named by the pack folder's digest; the folder is a UTF-8 text, joined as
// one (a path made of it would be read in the system's code page on Windows).
std::string VerdictFile(const std::string& files, const std::string& packFolder) {
  return files + "/" + base::sha256Hex(packFolder).substr(0, 32) + ".txt";
}

// A reason on one line of a verdict file.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

std::string PassText(const std::string& packFolder, const std::string& stamp,
                     const DrawingCheck::Verdict& verdict) {
  std::string text = std::string(kVerdictHeader) + "\n" + packFolder + "\n" + stamp + "\npass";
  for (const auto& [file, reason] : verdict.Poses)
    text += "\npose\t" + OneLine(file) + "\t" + OneLine(reason);
  return text;
}

// The pass `file` keeps for `packFolder` at `stamp`; none when it keeps none.
std::optional<DrawingCheck::Verdict> KeptPass(const std::string& file,
                                              const std::string& packFolder,
                                              const std::string& stamp) {
  auto bytes = base::readFileLimited(file, kVerdictFileLimit);
  if (!bytes) return std::nullopt;
  const std::string head = PassText(packFolder, stamp, {});
  if (bytes->compare(0, head.size(), head) != 0) return std::nullopt;
  DrawingCheck::Verdict verdict;
  std::string_view rest = std::string_view(*bytes).substr(head.size());
  while (!rest.empty()) {
    if (rest.front() != '\n') return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    constexpr std::string_view kPose = "pose\t";
    const std::size_t tab = line.find('\t', kPose.size());
    if (!line.starts_with(kPose) || tab == std::string_view::npos) return std::nullopt;
    verdict.Poses[std::string(line.substr(kPose.size(), tab - kPose.size()))] =
        std::string(line.substr(tab + 1));
  }
  return verdict;
}

void WritePass(const std::string& files, const std::string& within, const std::string& packFolder,
               const std::string& stamp, const DrawingCheck::Verdict& verdict) {
  if (!base::createDirectoriesBelow(within, files)) return;
  // A pass not written is found again by the next process: nothing to say.
  (void)base::writeFileAtomically(VerdictFile(files, packFolder),
                                  PassText(packFolder, stamp, verdict), 0600);
}

KeptVerdicts& Verdicts() {
  static KeptVerdicts kept;
  return kept;
}

// The verdict kept on `pack`'s folder at `stamp`, in the process or as a
// file; none when none is.
std::optional<DrawingCheck::Verdict> KeptVerdict(const std::string& folder,
                                                 const std::optional<std::string>& stamp) {
  if (!stamp) return std::nullopt;
  KeptVerdicts& kept = Verdicts();
  std::string files;
  {
    std::lock_guard hold(kept.lock);
    if (auto it = kept.verdicts.find(folder);
        it != kept.verdicts.end() && it->second.first == *stamp)
      return it->second.second;
    files = kept.files;
  }
  if (files.empty()) return std::nullopt;
  auto pass = KeptPass(VerdictFile(files, folder), folder, *stamp);
  if (!pass) return std::nullopt;
  std::lock_guard hold(kept.lock);
  kept.verdicts[folder] = {*stamp, *pass};
  return pass;
}

// `Judge(pack, Sizes(pack))`, kept while the folder's stamp (taken before
// the pack was read) stays as it was; `restsDrawn` is called as `Judge`
// calls it, and not when the verdict was kept.
DrawingCheck::Verdict KeptJudge(const Pack& pack, const std::optional<std::string>& stamp,
                                const std::function<void()>& restsDrawn = {}) {
  if (auto verdict = KeptVerdict(pack.Folder, stamp)) return *verdict;
  // A check refused for the room the process's drawings hold throws past
  // this, so that no verdict is kept for it.
  auto verdict = DrawingCheck::Judge(pack, DrawingCheck::Sizes(pack), DrawingCheck::Drawings::Every,
                                     restsDrawn);
  if (!stamp) return verdict;
  KeptVerdicts& kept = Verdicts();
  std::string files, within;
  {
    std::lock_guard hold(kept.lock);
    kept.verdicts[pack.Folder] = {*stamp, verdict};
    files = kept.files;
    within = kept.within;
  }
  if (!files.empty() && !verdict.Refusal && !verdict.Timed)
    WritePass(files, within, pack.Folder, *stamp, verdict);
  return verdict;
}

// Calls `judge` with each pose character `i` of `pack` may play, in the
// order of the states and their variants. A state the catalogue does not
// list has none (the character shows its rest drawing for it, as it should).
template <typename Judge>
void EveryPose(const Pack& pack, int i, const Judge& judge) {
  const auto& states = pack.Catalog[static_cast<std::size_t>(i)].States;
  for (int k = 0; k < kCharacterStates; ++k) {
    const auto state = static_cast<CharacterState>(k);
    if (pack.Plays(state) != state) continue;
    auto it = states.find(std::string(StateName(state)));
    if (it == states.end() || it->second <= 0) continue;
    // A shop preview plays its signature variants only.
    const int first = pack.Preview ? pack.FirstVariant(i, state) : 0;
    const int end = pack.Preview ? first + 1 : it->second;
    for (int v = first; v < end; ++v) judge(pack.Folder + "/" + pack.PerformanceName(i, state, v));
  }
}

}  // namespace

void DrawingCheck::KeepVerdictsIn(const std::string& folder, const std::string& within) {
  KeptVerdicts& kept = Verdicts();
  std::lock_guard hold(kept.lock);
  kept.files = folder;
  kept.within = within;
}

void DrawingCheck::Refuse(const std::string& folder, const std::string& refusal) {
  auto stamp = FolderStamp(folder);
  if (!stamp) return;
  KeptVerdicts& kept = Verdicts();
  std::lock_guard hold(kept.lock);
  Verdict verdict;
  verdict.Refusal = refusal;
  kept.verdicts[folder] = {*stamp, verdict};
}

void DrawingCheck::LetGoOfScratch() {
  gfx::LetGoOfDrawingScratch();
}

std::string DrawingCheck::FrameOverrun() {
  return "performance: a frame takes more than " + motion::formatNumber(gfx::kFrameSeconds) +
         " s of processor time";
}

DrawingCheck::Verdict DrawingCheck::VerdictOn(const std::string& folder) {
  // A verdict kept is told without reading the pack.
  if (auto kept = Kept(folder)) return *kept;
  try {
    return Check(folder).Verdict;
  } catch (const RoomHeldError&) {
    throw;  // no verdict: its files are read again when next asked
  } catch (const gfx::WorkEnded&) {
    throw;
  } catch (const std::exception& e) {
    Verdict verdict;
    verdict.Refusal = e.what();
    return verdict;
  }
}

std::optional<std::string> DrawingCheck::Refusal(const std::string& folder) {
  return VerdictOn(folder).Refusal;
}

std::optional<DrawingCheck::Verdict> DrawingCheck::Kept(const std::string& folder) {
  return KeptVerdict(folder, FolderStamp(folder));
}

DrawingCheck::Checked DrawingCheck::Check(
    const std::string& folder, const std::function<void(std::shared_ptr<rig::Pack>)>& restsDrawn) {
  auto stamp = FolderStamp(folder);
  Checked checked;
  checked.Pack = Pack::Load(folder);
  bool told = false;
  std::function<void()> rests;
  if (restsDrawn)
    rests = [&] {
      checked.Pack->PosesJudged = false;
      told = true;
      restsDrawn(checked.Pack);
    };
  checked.Verdict = KeptJudge(*checked.Pack, stamp, rests);
  if (!told) Tell(*checked.Pack, checked.Verdict);
  return checked;
}

void DrawingCheck::Tell(rig::Pack& pack, const Verdict& verdict) {
  pack.RefusedPoses = verdict.Poses;
  pack.PosesJudged = true;
}

std::shared_ptr<Pack> DrawingCheck::Load(const std::string& folder) {
  auto checked = Check(folder);
  if (checked.Verdict.Refusal)
    throw RigError(RigError::Kind::InvalidData, "cannot be drawn: " + *checked.Verdict.Refusal);
  return checked.Pack;
}

std::optional<std::string> DrawingCheck::Refusal(const Pack& pack,
                                                 const std::vector<DrawSize>& sizes,
                                                 Drawings drawings) {
  return Judge(pack, sizes, drawings).Refusal;
}

DrawingCheck::Verdict DrawingCheck::Judge(const Pack& pack, const std::vector<DrawSize>& sizes,
                                          Drawings drawings,
                                          const std::function<void()>& restsDrawn) {
  // The check's scenes hold from the process's account, beside the scenes
  // it shows, so that checking a pack never takes the process past its
  // budget; one check runs at a time. A scene that fits the account alone
  // but not beside the scenes alive now is no verdict on the pack: that
  // changes as they come and go, so it is told apart (`RoomHeldError`).
  static std::mutex one;
  traced::SceneMemory& memory = traced::SceneMemory::Process();
  std::lock_guard checking(one);
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  traced::ScenePack scenePack{pack.Folder, pack.Rig};
  // Sizes of the same device pixels are refused alike: each is built once,
  // at the first of them.
  std::vector<traced::SceneOptions> distinct;
  for (const DrawSize& size : sizes) {
    traced::SceneOptions options;
    options.Size = size.Size;
    options.Scale = size.Scale;
    // The boils' pictures are what a still draws, not what bounds a scene.
    options.BoilLevels = 1;
    if (std::none_of(distinct.begin(), distinct.end(), [&](const traced::SceneOptions& o) {
          return traced::TracedScene::SameCost(o, options);
        }))
      distinct.push_back(options);
  }
  // A frame's time grows with the pixels it paints: one is drawn at the
  // largest of the sizes, where the scene is also built moving, as the
  // island builds it (its key frames are made only then).
  std::size_t largest = 0;
  for (std::size_t k = 1; k < distinct.size(); ++k)
    if (distinct[k].Size * distinct[k].Scale > distinct[largest].Size * distinct[largest].Scale)
      largest = k;
  auto ended = [] { return gfx::WorkEnded("the drawing check stopped: its program is ending"); };
  // One read or build over its processor budget may be the machine's (a
  // clock that charged time slept): it is done again, and refused only when
  // that overruns too, as a frame is.
  auto twice = [](auto&& work) {
    try {
      return work();
    } catch (const BudgetError&) {
    }
    return work();
  };
  // Drawings that are one file (by what it holds) are judged once: the
  // reason each was refused for, by digest, none for one that passed.
  std::map<std::string, std::optional<std::string>> judged;
  std::string digestJudged;  // of the drawing judged last
  bool timed = false;        // a refusal was of processor time
  // The smallest of the sizes, and the largest the boards draw: where a
  // pose is judged.
  std::size_t smallest = 0, largestBoard = 0;
  auto pixels = [&](std::size_t k) { return distinct[k].Size * distinct[k].Scale; };
  for (std::size_t k = 1; k < distinct.size(); ++k) {
    if (pixels(k) < pixels(smallest)) smallest = k;
    if (pixels(k) <= kBoardSide && pixels(k) > pixels(largestBoard)) largestBoard = k;
  }
  // Why the drawing `fileOf` gives character `i` cannot be drawn; none when
  // it can, or was judged already. A rest drawing is built at every size,
  // and at the largest built moving and a frame of it drawn. A pose
  // (`pose`) is read and built at the smallest size and the largest the
  // boards draw, at the smallest moving too, and no frame of it is drawn:
  // so are judged how many of its scenes one view keeps, what it holds
  // whatever its size (its tree, paths, key frames and stops) and every
  // bound that does not grow with its pixels. What grows with them
  // (pictures, offscreens, a frame's time) is guarded as the running
  // programs build and draw it: its rest drawing stands in for a scene over
  // the account, and a frame over its budget refuses its pack. Judged at
  // the largest size too, moving there, a check of the built-in `heads`
  // took 6.5 s where it took 1.1 s before, and a frame of each pose drawn
  // took `gradient` to 3.3 s.
  auto judge = [&](int i, const auto& fileOf, bool pose) -> std::optional<std::string> {
    std::string file;
    try {
      if (gfx::EndAsked()) throw ended();
      file = fileOf();
      auto bytes = base::readFileLimited(file, Pack::kPerformanceFileLimit);
      if (!bytes) return Pack::FileName(file) + ": " + bytes.error().message;
      const std::string digest = traced::KnownDrawings::Digest(*bytes);
      if (auto it = judged.find(digest); it != judged.end()) {
        if (!it->second) return std::nullopt;
        return Pack::FileName(file) + ": " + *it->second;
      }
      digestJudged = digest;
      std::shared_ptr<const traced::Performance> performance;
      try {
        performance = twice([&] { return traced::KnownDrawings::Process().Read(*bytes, digest); });
      } catch (const RoomHeldError&) {
        throw RoomHeldError("cannot be drawn just now: the process's drawings hold the room " +
                            Pack::FileName(file) + "'s document needs");
      }
      // What one scene of it keeps, at most, at the sizes the boards draw.
      traced::SceneMemory::Need small;
      for (std::size_t k = 0; k < distinct.size(); ++k) {
        const traced::SceneOptions& options = distinct[k];
        if (pose && k != smallest && k != largestBoard) continue;
        try {
          auto still = twice([&] {
            return traced::KnownDrawings::WithRoom([&] {
              return traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options,
                                                memory);
            });
          });
          if (options.Size * options.Scale <= kBoardSide) {
            small.Kept = std::max(small.Kept, still->Memory->Needs().Kept);
            small.Frame = std::max(small.Frame, still->Memory->Needs().Frame);
          }
          still->Release();
          if (k != (pose ? smallest : largest)) continue;
          traced::SceneOptions moving = options;
          moving.Animate = true;
          if (pose) {
            twice([&] {
              return traced::KnownDrawings::WithRoom([&] {
                return traced::TracedScene::Build(graphics, nullptr, scenePack, *performance,
                                                  moving, memory);
              });
            })->Release();
            continue;
          }
          // Drawn as the island draws its frames (still parts under a moving
          // transform kept as pictures of their own). One frame over its
          // budget may be the machine's (a clock that charged time slept):
          // the scene is built and drawn again, and refused only when that
          // first frame overruns too.
          bool overran = true;
          for (int attempt = 0; attempt < 2 && overran; ++attempt) {
            auto scene = twice([&] {
              return traced::KnownDrawings::WithRoom([&] {
                return traced::TracedScene::Build(graphics, nullptr, scenePack, *performance,
                                                  moving, memory);
              });
            });
            gfx::FrameRenderer().Render(
                *scene->Visual, 0, static_cast<int>(std::ceil(scene->Size.X * options.Scale)),
                static_cast<int>(std::ceil(scene->Size.Y * options.Scale)), options.Scale);
            overran = gfx::LastFrameCost().Overran;
            scene->Release();
            if (gfx::EndAsked()) throw ended();
          }
          if (overran) throw BudgetError(FrameOverrun());
        } catch (const gfx::WorkEnded&) {
          throw;
        } catch (const RoomHeldError&) {
          throw RoomHeldError("cannot be drawn just now: the process's drawings hold the room " +
                              Pack::FileName(file) + " needs (at " +
                              motion::formatNumber(options.Size) + " × " +
                              motion::formatNumber(options.Scale) + ")");
        } catch (const std::exception& e) {
          if (dynamic_cast<const BudgetError*>(&e)) timed = true;
          return Pack::FileName(file) + ": " + e.what() + " (at " +
                 motion::formatNumber(options.Size) + " × " + motion::formatNumber(options.Scale) +
                 ")";
        }
      }
      if (auto many = TooManyInOneView(small, performance->ParsedBytes, memory.Budget()))
        return Pack::FileName(file) + ": " + *many;
    } catch (const RoomHeldError&) {
      throw;
    } catch (const gfx::WorkEnded&) {
      throw;
    } catch (const std::exception& e) {
      if (dynamic_cast<const BudgetError*>(&e)) timed = true;
      return (file.empty() ? "character " + std::to_string(i) : Pack::FileName(file)) + ": " +
             e.what();
    }
    return std::nullopt;
  };
  // `judge`, keeping what it told of a drawing by its digest, so that the
  // same bytes under another name are told alike.
  auto judgeOnce = [&](int i, const auto& fileOf, bool pose) -> std::optional<std::string> {
    digestJudged.clear();
    std::string name;
    auto named = [&] {
      std::string file = fileOf();
      name = Pack::FileName(file);
      return file;
    };
    auto refusal = judge(i, named, pose);
    if (!digestJudged.empty()) {
      std::optional<std::string> reason;
      if (refusal) reason = refusal->substr(std::min(refusal->size(), name.size() + 2));
      judged[digestJudged] = reason;
    }
    return refusal;
  };
  const int characters = static_cast<int>(pack.Characters.size());
  Verdict verdict;
  // Every character's rest drawing first: what stands in for a pose that
  // cannot be built, and what the still views show.
  std::vector<std::string> rests;
  for (int i = 0; i < characters; ++i) {
    auto rest = [&] {
      rests.push_back(pack.PerformanceFile(i, CharacterState::Idle,
                                           pack.FirstVariant(i, CharacterState::Idle)));
      return rests.back();
    };
    if (auto refusal = judgeOnce(i, rest, false)) {
      verdict.Refusal = std::move(refusal);
      verdict.Timed = timed;
      return verdict;
    }
  }
  if (drawings == Drawings::Rest) return verdict;
  if (restsDrawn) restsDrawn();
  // Then every other drawing a view may play: each variant of each state
  // the catalogue lists for the character (of a shop preview, its rest and
  // cheer only). One that cannot be drawn is named, and drawn as its
  // character's rest drawing: a pose missing or broken refuses nothing.
  // A caller told of the rest drawings shows the pack's figures meanwhile,
  // beside the check's scenes: the room they hold while they are built and
  // cross-fade frees again, so a pose that finds none is judged again a
  // little later, for a few seconds, before the check gives no verdict.
  auto judgePose = [&](int i, const std::string& file) {
    for (int tries = 1;; ++tries) {
      try {
        return judgeOnce(
            i, [&] { return file; }, true);
      } catch (const RoomHeldError&) {
        if (!restsDrawn || tries >= kPoseTries) throw;
      }
      for (int k = 0; k < 10 && !gfx::EndAsked(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (gfx::EndAsked()) throw ended();
    }
  };
  for (int i = 0; i < characters; ++i)
    EveryPose(pack, i, [&](const std::string& file) {
      const std::string name = Pack::FileName(file);
      if (file == rests[static_cast<std::size_t>(i)] || verdict.Poses.count(name)) return;
      if (auto refusal = judgePose(i, file))
        verdict.Poses[name] = refusal->substr(std::min(refusal->size(), name.size() + 2));
    });
  verdict.Timed = timed;
  return verdict;
}

}  // namespace oskel::rig
