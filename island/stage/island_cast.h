#pragma once
// The island's side of the characters: which pack it wears and where that
// pack comes from, the rig context made with the first character or the
// first painting, the characters made and released for the stage binding,
// their visibility and scale, and the keeper of the per-agent cast file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/work_queue.h"
#include "common/packs/pack_shelf.h"
#include "common/settings/oskel_settings.h"
#include "motion/cast/agent_cast.h"
#include "motion/vocabulary/pack_info.h"
#include "rig/cast_rules.h"
#include "rig/character.h"
#include "rig/drawing_check.h"
#include "rig/pack.h"
#include "rig/rig_context.h"

namespace oskel::island {

using LogLine = std::function<void(const std::string&)>;

// The dress and its rules are shared with the settings program.
using Dress = rig::Dress;
using CastRules = rig::CastRules;

class IslandCast {
 public:
  // Makes the rig context on first use; the context belongs to whoever
  // made it, the cast only keeps it alive.
  using RigFactory = std::function<std::shared_ptr<rig::RigContext>()>;

  // Where a pack's drawings are checked before it is worn. Without `Post`
  // the check runs in `Wear`, on the calling thread, and stops when that
  // thread's stop function answers (`rig::gfx::StopDrawingWhen`). With it,
  // the check runs on a thread of the cast's own, so that the thread that
  // wears never waits for a costly pack: `Post` hands the verdict back to the
  // wearing thread, and `Stopped` (called on the check's thread) ends a check
  // that the program no longer needs.
  struct Checks {
    std::function<void(std::function<void()>)> Post;
    std::function<bool()> Stopped;
  };

  IslandCast(RigFactory rigFactory, const common::PackShelf& shelf, LogLine log,
             Checks checks = {});
  ~IslandCast();
  IslandCast(const IslandCast&) = delete;
  IslandCast& operator=(const IslandCast&) = delete;

  // Wears `dress` (or the default pack when it cannot be drawn). Where the
  // pack is still being checked on the cast's thread, what is worn stays
  // (nothing at first) and false is returned; once the verdict is in, the
  // handler of `OnChecked` is called to wear what was last asked.
  bool Wear(const Dress& dress, bool force);
  // The dress of the last `Wear` and its force.
  const std::optional<std::pair<Dress, bool>>& Asked() const { return asked_; }
  void OnChecked(std::function<void()> handler) { checked_ = std::move(handler); }
  // Whether a check runs or waits on the cast's thread.
  bool Checking() const { return !checking_.empty(); }
  motion::PackInfo Info() const;
  const std::optional<Dress>& Worn() const { return worn_; }
  const std::shared_ptr<rig::Pack>& WornPack() const { return wornPack_; }
  const std::optional<std::string>& WornFolder() const { return wornFolder_; }
  const std::shared_ptr<rig::Pack>& PreviousPack() const { return previous_; }
  void ForgetPreviousPack() { previous_.reset(); }

  // Every character is alive while the process's account holds its scene;
  // past that, the least prominent are drawn from still pictures
  // (`rig::Showing::Picture`): a character whose scene finds no room lets
  // a less prominent one's scene go (that one turns into a picture), or
  // becomes a picture itself when none is less prominent. Pictures come
  // back to life, the most prominent first, as room frees (`ComeBack`), and
  // a character that can be drawn neither live nor as a picture shows the
  // default pack's drawing, as a pack that cannot be drawn does: that pack
  // is loaded and checked for it from then on, whichever pack is worn, and
  // at every wear until it is. Without it every character is live and a
  // scene past the room is refused: the board pictures pose their sheets a
  // group of islands at a time, as many as the account has room for.
  void FitToRoom();

  // `frozen`: the time the character is held at from its first build.
  // `prominence`: how much of the view its place is, the larger served
  // first (the width of its place, a little more in the pill).
  rig::Character* Make(int drawing, rig::CharacterState state, double size, rig::MotionLevel motion,
                       std::uint64_t seed, std::optional<double> rise,
                       std::optional<double> frozen = std::nullopt, double prominence = 0);
  rig::Character* MakePrevious(int drawing, rig::CharacterState state, double size,
                               rig::MotionLevel motion, std::uint64_t seed,
                               std::optional<double> rise,
                               std::optional<double> frozen = std::nullopt, double prominence = 0);
  // The prominence of a character's place now; a picture whose place grew
  // may come back to life in a smaller one's room.
  void Rank(rig::Character* character, double prominence);
  // Brings pictures back to life, the most prominent first, while the
  // account has room for each beside the room a picture is drawn in, or a
  // less prominent character is live whose room it may take; a picture
  // that finds no room stays as it is. Runs only after room freed or a
  // picture's place grew, and for a few milliseconds at most: whether some
  // are left to try (the caller asks again soon).
  bool ComeBack();
  rig::CharacterState Guard(rig::CharacterState state) const;
  void Release(rig::Character* character);

  void SetVisible(bool visible);
  bool Visible() const { return visible_; }
  void SetScale(double scale);
  double Scale() const { return scale_; }
  void Dispose();
  bool Disposed() const { return disposed_; }

  // The rig context, none before the first character or painting.
  rig::RigContext* Rig() const { return rig_.get(); }
  // Makes the rig context now when none exists: whatever paints (the panel,
  // a bubble) may come before the first character, as on an island that has
  // seen no agent yet. None when the factory makes none.
  rig::RigContext* EnsureRig();
  std::size_t Alive() const { return live_.size(); }
  // Those of them drawn from still pictures, and those the default pack's
  // drawing stands in for.
  std::size_t Pictures() const;
  std::size_t StandIns() const;
  // Those that show nothing (no drawing of theirs or of the stand-in).
  std::size_t Blank() const;

  // The pack `id`, checked and loaded; none when it cannot be. `notNow`, when
  // given, tells whether it could not be drawn only for the room the
  // process's drawings hold now (it is checked again when next asked).
  std::shared_ptr<rig::Pack> Load(const std::string& id, bool* notNow = nullptr);

  int AddRedressed(std::function<void()> handler);
  int AddDevicesReplaced(std::function<void()> handler);
  void Remove(int subscription);

 private:
  rig::Character* Keep(std::unique_ptr<rig::Character> character, double prominence);
  rig::Character* MakeOf(const std::shared_ptr<rig::Pack>& pack, int drawing,
                         rig::CharacterState state, double size, rig::MotionLevel motion,
                         std::uint64_t seed, std::optional<double> rise,
                         std::optional<double> frozen, double prominence);
  // `rig::RigContext::MakeRoom` and `StandIn` for a cast that fits its room.
  bool MakeRoom(rig::RigCharacter& asking);
  std::shared_ptr<rig::Pack> StandIn();
  // Loads the default pack for the stand-in when the room rule may call on
  // it and it is not loaded yet (on the cast's thread where checks run there).
  void LoadStandIn();
  double ProminenceOf(const rig::Character* character) const;
  rig::Character* LeastProminentLive(const rig::Character* except) const;
  // Turns a live character into a picture, asking no room of others.
  void Demote(rig::Character* character);
  // The account's room not held, counting what is kept read as free; and
  // the room kept free for a picture to be drawn in (half as much again as
  // the largest scene of the cast).
  static std::size_t FreeRoom();
  std::size_t Reserve() const;
  // Turns the least prominent live characters into pictures until the
  // reserve is free.
  void KeepReserve();
  void FitRig();
  void Raise(bool redressed);
  // The pack in `folder` checked on the cast's thread; none while it is.
  std::shared_ptr<rig::Pack> CheckAside(const std::string& id, const std::string& folder,
                                        bool* notNow);
  // A check's outcome, back on the wearing thread.
  struct Told {
    std::shared_ptr<rig::Pack> Pack;
    std::string Refusal;  // when there is no pack: why
    bool NotNow = false;  // no verdict (the room held, or stopped)
    // The rest drawings passed and the poses are judged still: the pack
    // may be worn, every pose drawn as its rest drawing until the verdict.
    bool Rests = false;
    rig::DrawingCheck::Verdict Verdict;  // with a pack: what it told of the poses
  };
  // Checks and loads the pack in `folder`, on whichever thread calls;
  // `rests`, when given, is told the pack as soon as its rest drawings pass.
  static Told Check(const std::string& folder, const std::function<void(Told)>& rests = {});
  // Tells a pack worn before its poses were judged what the check found,
  // and draws its characters again.
  void TellPoses(const std::string& folder, const Told& told);
  // Says once for each file the poses of `pack` drawn as its rest drawing.
  void SayPoses(const rig::Pack& pack);
  // Logs an outcome that is no pack: no verdict yet, or a refusal.
  void LogRefusal(const std::string& id, const Told& told);
  void Checked(const std::string& id, const std::string& folder, Told told);

  RigFactory rigFactory_;
  const common::PackShelf& shelf_;
  LogLine log_;
  Checks checks_;
  std::map<std::string, std::shared_ptr<rig::Pack>> packs_;
  // Folders the cast's thread checks now or will; refusals handed back and
  // not yet taken by a wear; folders refused, until a wear asked from
  // outside looks again.
  std::set<std::string> checking_;
  std::map<std::string, std::string> told_;
  std::map<std::string, std::string> refused_;
  std::optional<std::pair<Dress, bool>> asked_;
  std::function<void()> checked_;
  bool wearingChecked_ = false;  // in the wear that follows a verdict
  bool loadingStandIn_ = false;  // loading the default pack for the stand-in
  // Read by the check's thread: set once the cast is disposed.
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<base::WorkQueue> checker_;
  std::map<rig::Character*, std::unique_ptr<rig::Character>> live_;
  std::map<const rig::Character*, double> prominence_;
  double making_ = 0;  // the prominence of the character being made
  bool fitToRoom_ = false;
  bool demoting_ = false;   // a character gives its room: it asks none of others
  bool roomFreed_ = false;  // since the last `ComeBack` that tried every picture
  std::shared_ptr<rig::RigContext> rig_;
  std::shared_ptr<rig::Pack> wornPack_, previous_;
  std::optional<Dress> worn_;
  std::optional<std::string> wornFolder_;
  double scale_ = 1;
  bool visible_ = true;
  bool disposed_ = false;
  int nextSubscription_ = 1;
  std::map<int, std::pair<bool, std::function<void()>>> handlers_;  // redressed?, handler
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Keeps the per-agent cast in "agent-cast.json" across runs, written on a
// worker: the UI thread hands over the newest cast and never waits, except
// for `Flush` at quit.
class AgentCastKeeper {
 public:
  // A keeper that may not write (its folder cannot be written) only loads.
  AgentCastKeeper(std::string stateFolder, LogLine log, bool mayWrite = true);
  ~AgentCastKeeper();

  std::optional<motion::CastSaved> Load();
  void Keep(motion::CastSaved saved);
  bool Flush(double timeoutSeconds);
  std::int64_t Writes() const;
  std::int64_t Failures() const;

 private:
  void Drain();

  std::string folder_;
  LogLine log_;
  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::optional<motion::CastSaved> pending_;
  std::int64_t writes_ = 0, failures_ = 0;
  bool busy_ = false, failing_ = false;
  bool mayWrite_;
  std::unique_ptr<base::WorkQueue> worker_;
};

}  // namespace oskel::island
