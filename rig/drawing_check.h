#pragma once
// Whether a pack's characters can be drawn, told before any is shown: each
// character's first rest drawing is read and built at every size the
// programs draw the pack at, and then every other drawing a view may play
// (each variant of each state its catalogue lists, its poses) at the small
// end of those sizes, in a compositor of its own. A pack is refused for what
// its rest drawings cannot do (a drawing over a bound, a picture over its
// size, a broken or missing file), named with its file and reason instead
// of showing nothing. A pose that cannot be drawn refuses nothing: the
// verdict names it, and its character draws its rest drawing in its place
// without trying it.
// The island, its picture children and the settings program all ask this
// one check, so that they refuse the same packs and poses.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rig/traced/rig_error.h"

namespace oskel::rig {

class Pack;

struct DrawingCheck {
  // One size a character is drawn at: its side in DIPs and pixels per DIP.
  struct DrawSize {
    double Size = 0;
    double Scale = 1;
    bool operator==(const DrawSize&) const = default;
  };

  // The Recruit stage, the largest page draws a character at, and its
  // pixels per DIP.
  static constexpr double kSize = 160;
  static constexpr double kScale = 2;

  // The most characters a program keeps at once for one view, each a scene
  // of its own: a preview sheet, which draws a pack's characters this many
  // at a time (the built-in packs' 22 at once). The other views keep fewer:
  // one board island, the sample island the boards pose, 13 (the boards draw
  // their sheets a group of islands at a time, as many as there is room
  // for); the Today page's live cast, its cap of 8. The island keeps as
  // many as the account holds and draws those past them from still pictures
  // (`island::IslandCast::FitToRoom`). And the largest side, in device
  // pixels, the boards draw one at (a figure of their panels at a display
  // scale up to 3). A drawing whose scene at the boards' sizes, that many
  // times over beside its own document, would not fit the process's account
  // is refused, so that every view of a pack the check accepts is drawn
  // whole.
  static constexpr int kMostInOneView = 32;
  static constexpr double kBoardSide = 24;

  // The side the Today page draws its figures at, and the worn pack's pose
  // previews, before a body that fills less of its box makes it larger.
  static constexpr double kFigureSize = 92;

  // Every size the programs draw `pack`'s characters at, at one and two
  // pixels per DIP: the island's strip and hovered heads (by the pack's body
  // fill), its board's figures and helpers, the edge strip's eye reading,
  // and the settings program's previews, strip, stage and Today figures.
  static std::vector<DrawSize> Sizes(const Pack& pack);

  // `kFigureSize` for a body that fills `bodyFill` of its box.
  static double FigureSide(double bodyFill);

  // Whether `size` is within what `Sizes(pack)` measures: no more device
  // pixels a side than the largest of them. A scene's room and a frame's
  // time grow with its pixels, so a pack the check accepts may not be
  // drawable larger: a program asked to draw larger (a preview child given a
  // larger size or scale than the programs ask) that cannot draw a
  // character asks `Refusal(pack, {size})` why, to refuse it in these words.
  static bool Measured(const Pack& pack, DrawSize size);

  // What the check tells of a pack.
  struct Verdict {
    // "<file>: <reason>" for the first rest drawing that cannot be drawn,
    // or why the pack does not load; none when it can be worn.
    std::optional<std::string> Refusal;
    // The poses that cannot be drawn, by file name, with why: their
    // characters draw their rest drawing in their place.
    std::map<std::string, std::string> Poses;
    // Whether one of those was refused for the processor time it took,
    // which a busy or paused machine can charge a drawing that is fine:
    // such a verdict stays in the process that made it.
    bool Timed = false;
    bool operator==(const Verdict&) const = default;
  };

  // The verdict on the pack in `folder` at every size of `Sizes`, or on
  // the pack itself when it does not load. A rest drawing passes when it
  // is read, and builds at each size, within its processor budget, and, at
  // the largest, builds moving and draws a frame within the frame's budget
  // (`gfx::kBuildSeconds`, `gfx::kFrameSeconds`; a read, a build or a frame
  // that runs over its budget is done again, and refused only when that
  // overruns too), and `kMostInOneView` of its scenes at the boards' sizes
  // fit the process's account beside its document. A pose (of a shop
  // preview, its cheer) passes when it is read and builds at the smallest
  // of the sizes and the largest the boards draw (moving at the smallest),
  // and that many of its scenes fit too: what grows with a pose's pixels,
  // and its frames' time, are guarded as the running programs build and
  // draw it. The rest drawings are judged first, every one of them before
  // any pose. Drawings that are one file (by what it holds) are judged
  // once, and each file is read once in the process
  // (`traced::KnownDrawings`).
  //
  // The check looks at its thread's end (`gfx::StopDrawingWhen`): once it
  // is asked, `Judge`, `Check`, `Refusal` and `Load` throw `gfx::WorkEnded`
  // between drawings or inside a build, and no verdict is kept.
  //
  // The check's scenes take their room from the process's account, beside
  // the scenes the process shows. When a drawing would fit that account
  // alone but not beside them, there is no verdict yet: they throw
  // `RoomHeldError` ("cannot be drawn just now: the process's drawings hold
  // the room ..."), nothing is kept, and the pack is checked again when
  // next asked. Callers treat the pack as not drawable just now, never as
  // refused.
  //
  // A caller that asks about the rest drawings alone (why a character shows
  // nothing on a still sheet larger than the check's sides) passes
  // `Drawings::Rest`: the poses are then not judged. `restsDrawn`, when
  // given, is called once the rest drawings pass, before any pose is judged.
  enum class Drawings { Every, Rest };
  static Verdict Judge(const Pack& pack, const std::vector<DrawSize>& sizes,
                       Drawings drawings = Drawings::Every,
                       const std::function<void()>& restsDrawn = {});
  static std::optional<std::string> Refusal(const Pack& pack, const std::vector<DrawSize>& sizes,
                                            Drawings drawings = Drawings::Every);

  // The verdict on the pack in `folder` (`Judge` at every size of `Sizes`,
  // or why it does not load), kept as below.
  static Verdict VerdictOn(const std::string& folder);
  static std::optional<std::string> Refusal(const std::string& folder);
  // The verdict kept on the pack in `folder` while its files stay as they
  // are, in the process or as a file (`KeepVerdictsIn`); none when it was
  // not checked. Nothing is checked.
  static std::optional<Verdict> Kept(const std::string& folder);

  // The pack in `folder`, loaded, and the verdict on it; throws what
  // `Pack::Load` throws when it does not load. The pack is told of its
  // poses only where no `restsDrawn` was called: a caller told
  // `restsDrawn`(pack) once the rest drawings pass, with the poses not yet
  // judged (`Pack::PosesJudged` false, so that every pose is drawn as its
  // rest drawing), may wear it at once, and tells it the verdict on its
  // own thread once this returns (`Tell`). Not called when the verdict was
  // kept, or the rest drawings are refused.
  struct Checked {
    std::shared_ptr<rig::Pack> Pack;
    DrawingCheck::Verdict Verdict;
  };
  static Checked Check(const std::string& folder,
                       const std::function<void(std::shared_ptr<rig::Pack>)>& restsDrawn = {});
  // Tells `pack` the verdict on its poses.
  static void Tell(rig::Pack& pack, const Verdict& verdict);

  // The pack in `folder`, loaded and told of its poses; throws `RigError`
  // when it does not load or when the verdict refuses it ("cannot be drawn:
  // " and the reason).
  static std::shared_ptr<Pack> Load(const std::string& folder);

  // Keeps `refusal` as the verdict on the pack in `folder` while its files
  // stay as they are: what a drawing of it, built outside the check (a
  // state other than rest), was refused for when it overran its processor
  // budget. `Refusal(folder)` and `Load` then refuse the pack. Nothing is
  // kept for a folder that cannot be listed.
  static void Refuse(const std::string& folder, const std::string& refusal);

  // Why a drawing whose frame ran out of its processor budget is refused.
  static std::string FrameOverrun();

  // Frees the drawing scratch the calling thread keeps for its next
  // pictures (`gfx::LetGoOfDrawingScratch`): for a thread
  // that stays alive once a batch of checks is over and draws nothing else,
  // so that what the checks' largest drawings needed is not held until it
  // ends. Verdicts and loaded drawings stay; the next check makes its
  // scratch again. Not for a thread that draws frames.
  static void LetGoOfScratch();

  // `Refusal(folder)` and `Load` keep the verdict on a folder's drawings for
  // the process, with the names, sizes and modification times of the files
  // below it: the pages and casts that load one pack check it once, and a
  // pack replaced in its folder is checked again. A folder that cannot be
  // listed is checked every time.

  // Keeps a pack that passed in a file in `folder` as well, one a pack
  // folder with that stamp, with the poses it refused and why, and takes
  // the pass from there while the pack's
  // files are as they were: the island, its short-lived picture children
  // and the settings program, which share the island build's cache, then
  // check a pack of ours once between them instead of once in every process
  // (a check of one takes seconds in a sanitized build, a child runs below
  // normal priority, and the settings window checks on its UI thread).
  // A refusal stays in the process that made it, and so does a pass with a
  // pose refused for its processor time: some are of processor time, which
  // a busy or paused machine can charge a pack that is fine, and kept in a
  // file they would refuse it until its files changed. A
  // file that does not read as a pass, or is of another pack folder or
  // stamp, is no verdict: the pack is checked again. An empty folder keeps
  // verdicts in the process alone, as before the first call. The folder is
  // made when a verdict is first kept, below `within` (the state folder that
  // holds it) and only while that stands: a state folder removed while a
  // process of ours runs is not made again by a verdict.
  static void KeepVerdictsIn(const std::string& folder, const std::string& within);
};

}  // namespace oskel::rig
