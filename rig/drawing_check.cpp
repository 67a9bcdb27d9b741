#include "rig/drawing_check.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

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
struct Kept {
  std::mutex lock;
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> verdicts;
  std::string files, within;
};

// A pass as a file: what it is, the pack folder, the stamp, then "pass".
// The check that passed it is named by its number: a pass of the first,
// which judged the rest drawings only, is no pass of this one.
constexpr std::string_view kVerdictHeader = "oskel drawing check 2";
constexpr std::size_t kVerdictFileLimit = 64 * 1024;

// Named by the pack folder's digest; the folder is a UTF-8 text, joined as
// one (a path made of it would be read in the system's code page on Windows).
std::string VerdictFile(const std::string& files, const std::string& packFolder) {
  return files + "/" + base::sha256Hex(packFolder).substr(0, 32) + ".txt";
}

std::string PassText(const std::string& packFolder, const std::string& stamp) {
  return std::string(kVerdictHeader) + "\n" + packFolder + "\n" + stamp + "\npass";
}

// Whether `file` keeps a pass for `packFolder` at `stamp`.
bool KeptPass(const std::string& file, const std::string& packFolder, const std::string& stamp) {
  auto bytes = base::readFileLimited(file, kVerdictFileLimit);
  return bytes && *bytes == PassText(packFolder, stamp);
}

void WritePass(const std::string& files, const std::string& within, const std::string& packFolder,
               const std::string& stamp) {
  if (!base::createDirectoriesBelow(within, files)) return;
  // A pass not written is found again by the next process: nothing to say.
  (void)base::writeFileAtomically(VerdictFile(files, packFolder), PassText(packFolder, stamp),
                                  0600);
}

Kept& Verdicts() {
  static Kept kept;
  return kept;
}

// `Refusal(pack, Sizes(pack))`, kept while the folder's stamp (taken
// before the pack was read) stays as it was.
std::optional<std::string> KeptRefusal(const Pack& pack, const std::optional<std::string>& stamp) {
  Kept& kept = Verdicts();
  std::string files, within;
  if (stamp) {
    std::lock_guard hold(kept.lock);
    if (auto it = kept.verdicts.find(pack.Folder);
        it != kept.verdicts.end() && it->second.first == *stamp)
      return it->second.second;
    files = kept.files;
    within = kept.within;
  }
  if (!files.empty() && KeptPass(VerdictFile(files, pack.Folder), pack.Folder, *stamp)) {
    std::lock_guard hold(kept.lock);
    kept.verdicts[pack.Folder] = {*stamp, std::nullopt};
    return std::nullopt;
  }
  // A check refused for the room the process's drawings hold throws past
  // this, so that no verdict is kept for it.
  auto refusal = DrawingCheck::Refusal(pack, DrawingCheck::Sizes(pack));
  if (stamp) {
    std::lock_guard hold(kept.lock);
    kept.verdicts[pack.Folder] = {*stamp, refusal};
  }
  if (!files.empty() && !refusal) WritePass(files, within, pack.Folder, *stamp);
  return refusal;
}

// Why the first of the poses character `i` of `pack` may play that `judge`
// refuses cannot be drawn, in the order of the states and their variants;
// none when it refuses none. A state the catalogue does not list has none
// (the character shows its rest drawing for it, as it should). The files
// are named as they are judged: a count in the catalogue past the files
// there are ends at the first file missing.
template <typename Judge>
std::optional<std::string> FirstPoseRefused(const Pack& pack, int i, const Judge& judge) {
  const auto& states = pack.Catalog[static_cast<std::size_t>(i)].States;
  for (int k = 0; k < kCharacterStates; ++k) {
    const auto state = static_cast<CharacterState>(k);
    if (pack.Plays(state) != state) continue;
    auto it = states.find(std::string(StateName(state)));
    if (it == states.end() || it->second <= 0) continue;
    // A shop preview plays its signature variants only.
    const int first = pack.Preview ? pack.FirstVariant(i, state) : 0;
    const int end = pack.Preview ? first + 1 : it->second;
    for (int v = first; v < end; ++v)
      if (auto refusal = judge(pack.Folder + "/" + pack.PerformanceName(i, state, v)))
        return refusal;
  }
  return std::nullopt;
}

}  // namespace

void DrawingCheck::KeepVerdictsIn(const std::string& folder, const std::string& within) {
  Kept& kept = Verdicts();
  std::lock_guard hold(kept.lock);
  kept.files = folder;
  kept.within = within;
}

void DrawingCheck::Refuse(const std::string& folder, const std::string& refusal) {
  auto stamp = FolderStamp(folder);
  if (!stamp) return;
  Kept& kept = Verdicts();
  std::lock_guard hold(kept.lock);
  kept.verdicts[folder] = {*stamp, refusal};
}

std::string DrawingCheck::FrameOverrun() {
  return "performance: a frame takes more than " + motion::formatNumber(gfx::kFrameSeconds) +
         " s of processor time";
}

std::optional<std::string> DrawingCheck::Refusal(const std::string& folder) {
  auto stamp = FolderStamp(folder);
  std::shared_ptr<Pack> pack;
  try {
    pack = Pack::Load(folder);
  } catch (const RoomHeldError&) {
    throw;  // no verdict: its files are read again when next asked
  } catch (const gfx::WorkEnded&) {
    throw;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return KeptRefusal(*pack, stamp);
}

std::shared_ptr<Pack> DrawingCheck::Load(const std::string& folder) {
  auto stamp = FolderStamp(folder);
  auto pack = Pack::Load(folder);
  if (auto refusal = KeptRefusal(*pack, stamp))
    throw RigError(RigError::Kind::InvalidData, "cannot be drawn: " + *refusal);
  return pack;
}

std::optional<std::string> DrawingCheck::Refusal(const Pack& pack,
                                                 const std::vector<DrawSize>& sizes,
                                                 Drawings drawings) {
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
  // Drawings that are one file (by what it holds) are judged once.
  std::set<std::string> judged;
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
      if (!judged.insert(digest).second) return std::nullopt;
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
      return (file.empty() ? "character " + std::to_string(i) : Pack::FileName(file)) + ": " +
             e.what();
    }
    return std::nullopt;
  };
  const int characters = static_cast<int>(pack.Characters.size());
  // Every character's rest drawing first: what stands in for a pose that
  // cannot be built, and what the still views show.
  std::vector<std::string> rests;
  for (int i = 0; i < characters; ++i) {
    auto rest = [&] {
      rests.push_back(pack.PerformanceFile(i, CharacterState::Idle,
                                           pack.FirstVariant(i, CharacterState::Idle)));
      return rests.back();
    };
    if (auto refusal = judge(i, rest, false)) return refusal;
  }
  if (drawings == Drawings::Rest) return std::nullopt;
  // Then every other drawing a view may play: each variant of each state
  // the catalogue lists for the character (of a shop preview, its rest and
  // cheer only). A pack whose rests are drawn but whose poses cannot be
  // would show its rest drawing in place of every pose.
  for (int i = 0; i < characters; ++i) {
    auto pose = [&](const std::string& file) -> std::optional<std::string> {
      if (file == rests[static_cast<std::size_t>(i)]) return std::nullopt;
      return judge(
          i, [&] { return file; }, true);
    };
    if (auto refusal = FirstPoseRefused(pack, i, pose)) return refusal;
  }
  return std::nullopt;
}

}  // namespace oskel::rig
