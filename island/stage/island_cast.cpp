#include "island/stage/island_cast.h"

#include <algorithm>
#include <chrono>
#include <typeinfo>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "motion/cast/agent_cast_file.h"
#include "motion/vocabulary/geometry.h"
#include "rig/gfx/work_limit.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/scene_memory.h"

namespace oskel::island {
namespace {

const char* RigKindName(rig::RigKind kind) {
  switch (kind) {
    case rig::RigKind::Gradient:
      return "Gradient";
    case rig::RigKind::Face:
      return "Face";
    case rig::RigKind::Soft:
      return "Soft";
  }
  return "Gradient";
}

bool SameFolder(const std::string& a, const std::string& b) {
  return base::asciiLowercased(a) == base::asciiLowercased(b);
}

}  // namespace

IslandCast::IslandCast(RigFactory rigFactory, const common::PackShelf& shelf, LogLine log,
                       Checks checks)
    : rigFactory_(std::move(rigFactory)),
      shelf_(shelf),
      log_(std::move(log)),
      checks_(std::move(checks)) {}

IslandCast::~IslandCast() {
  Dispose();
  *alive_ = false;
}

std::shared_ptr<rig::Pack> IslandCast::Load(const std::string& id, bool* notNow) {
  if (notNow) *notNow = false;
  auto folder = shelf_.Folder(id);
  if (!folder) {
    log_("cast: pack '" + id + "' is not in " + shelf_.RootFolder());
    return nullptr;
  }
  if (auto it = packs_.find(*folder); it != packs_.end()) return it->second;
  if (checks_.Post) return CheckAside(id, *folder, notNow);
  Told told = Check(*folder);
  LogRefusal(id, told);
  if (told.NotNow) {
    if (notNow) *notNow = true;
    return nullptr;
  }
  if (told.Pack) {
    packs_[*folder] = told.Pack;
    SayPoses(*told.Pack);
  }
  return told.Pack;
}

IslandCast::Told IslandCast::Check(const std::string& folder,
                                   const std::function<void(Told)>& rests) {
  Told told;
  try {
    std::function<void(std::shared_ptr<rig::Pack>)> restsDrawn;
    if (rests)
      restsDrawn = [&](std::shared_ptr<rig::Pack> pack) {
        Told early;
        early.Pack = std::move(pack);
        early.Rests = true;
        rests(std::move(early));
      };
    auto checked = rig::DrawingCheck::Check(folder, restsDrawn);
    told.Verdict = checked.Verdict;
    if (checked.Verdict.Refusal)
      told.Refusal = "cannot be drawn: " + *checked.Verdict.Refusal;
    else
      told.Pack = checked.Pack;
  } catch (const rig::RoomHeldError& e) {
    told.NotNow = true;
    told.Refusal = e.what();
  } catch (const rig::gfx::WorkEnded& e) {
    // The program is ending: no verdict, and nothing changes.
    told.NotNow = true;
    told.Refusal = std::string("not checked: ") + e.what();
  } catch (const std::exception& e) {
    told.Refusal = e.what();
  }
  return told;
}

void IslandCast::LogRefusal(const std::string& id, const Told& told) {
  if (told.NotNow)
    log_("cast: pack '" + id + "' " + told.Refusal);
  else if (!told.Pack)
    log_("cast: pack '" + id + "' did not load: " + told.Refusal);
}

std::shared_ptr<rig::Pack> IslandCast::CheckAside(const std::string& id, const std::string& folder,
                                                  bool* notNow) {
  // Only refusals wait to be taken: a pack that passed was kept as its
  // verdict came.
  if (auto it = told_.find(folder); it != told_.end()) {
    refused_[folder] = std::move(it->second);
    told_.erase(it);
  }
  if (auto it = refused_.find(folder); it != refused_.end()) return nullptr;
  // Until its verdict is in, the pack counts as not drawable just now.
  if (notNow) *notNow = true;
  if (checking_.count(folder)) return nullptr;
  checking_.insert(folder);
  log_("cast: pack '" + id + "' is checked before it is " +
       (loadingStandIn_ ? "drawn for a figure that has no room of its own"
                        : "worn; the cast stays as it is until its rest drawings pass"));
  if (!checker_) checker_ = base::WorkQueue::serial("oskel.cast-check");
  std::weak_ptr<bool> alive = alive_;
  checker_->post([this, alive, id, folder, gone = gone_, stopped = checks_.Stopped,
                  post = checks_.Post] {
    // On the cast's thread: only `gone`, `stopped` and `post` are touched
    // here; the verdict goes back through `post`.
    rig::gfx::StopDrawingWhen([gone, stopped] { return gone->load() || (stopped && stopped()); });
    // The pack is worn as soon as its rest drawings pass, every pose drawn
    // as its rest drawing until the poses are judged: a costly pack's
    // figures stand while the check goes on.
    Told told = Check(folder, [&](Told early) {
      if (gone->load()) return;
      post([this, alive, id, folder, early = std::move(early)]() mutable {
        if (auto a = alive.lock(); a && *a && !disposed_) Checked(id, folder, std::move(early));
      });
    });
    rig::gfx::StopDrawingWhen(nullptr);
    // The cast's thread lives on with the cast and draws only checks: what
    // the largest of them needed is not held until the next one.
    rig::DrawingCheck::LetGoOfScratch();
    if (gone->load()) return;
    post([this, alive, id, folder, told = std::move(told)]() mutable {
      if (auto a = alive.lock(); a && *a && !disposed_) Checked(id, folder, std::move(told));
    });
  });
  return nullptr;
}

void IslandCast::Checked(const std::string& id, const std::string& folder, Told told) {
  if (!told.Rests) {
    checking_.erase(folder);
    // The poses of a pack worn while they were judged.
    if (auto it = packs_.find(folder); it != packs_.end() && told.Pack == it->second) {
      TellPoses(folder, told);
      return;
    }
    // Not worn yet: it is told of its poses before it is.
    if (told.Pack && !told.Pack->PosesJudged) rig::DrawingCheck::Tell(*told.Pack, told.Verdict);
  }
  LogRefusal(id, told);
  // No verdict (the room held, or the check stopped): the pack is checked
  // again at the next wear, and what is worn stays.
  if (told.NotNow) {
    told_.erase(folder);
    return;
  }
  // A pack that passed is kept at once (its rest drawings, while its poses
  // are still judged), so that the stand-in is there whether or not a wear
  // follows to take it.
  if (told.Pack) {
    packs_[folder] = told.Pack;
    SayPoses(*told.Pack);
  } else {
    told_[folder] = std::move(told.Refusal);
  }
  if (!checked_) return;
  wearingChecked_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{wearingChecked_};
  checked_();
}

void IslandCast::TellPoses(const std::string& folder, const Told& told) {
  auto pack = packs_[folder];
  if (told.NotNow) {
    // No verdict on the poses (the room held, or the check stopped): they
    // stay drawn as the rest drawings, and the pack is checked again when
    // next worn.
    LogRefusal(pack->Id, told);
    packs_.erase(folder);
    return;
  }
  rig::DrawingCheck::Tell(*pack, told.Verdict);
  SayPoses(*pack);
  for (const auto& [raw, owned] : live_) {
    if (raw->Pack() != pack) continue;
    try {
      raw->Rebuild(false);
    } catch (const std::exception& e) {
      log_("cast: " + raw->PackId() + " #" + std::to_string(raw->Index()) +
           " not drawn in its pose: " + typeid(e).name() + ": " + e.what());
    }
  }
}

void IslandCast::SayPoses(const rig::Pack& pack) {
  if (pack.RefusedPoses.empty() || !EnsureRig()) return;
  for (const auto& [file, reason] : pack.RefusedPoses) rig_->DrawnAsRest(pack.Id, file, reason);
}

bool IslandCast::Wear(const Dress& dress, bool force) {
  if (disposed_) return false;
  asked_ = {dress, force};
  // A wear asked from outside looks at refused packs again (the check keeps
  // its verdict while their files stay as they were); the wear that follows
  // a verdict does not, or two refused packs would be checked in turn for good.
  if (!wearingChecked_) refused_.clear();
  if (wornPack_ && worn_ && dress == *worn_) {
    if (!force) return false;
    auto folder = shelf_.Folder(dress.PackId);
    if (!folder || (wornFolder_ && SameFolder(*folder, *wornFolder_))) return false;
  }
  bool notNow = false;
  auto pack = Load(dress.PackId, &notNow);
  // The room rule may call on the default pack's drawing whatever is worn:
  // checked after the pack asked for, so that its verdict comes first.
  LoadStandIn();
  // A pack that could not be checked for want of room the characters shown
  // hold is not refused: the one worn (if any) stays on in place of the
  // default, and the pack is checked again at the next wear.
  if (!pack && notNow) return false;
  std::string id = dress.PackId;
  bool own = dress.Own;
  if (!pack && id != "gradient") {
    pack = Load("gradient", &notNow);
    if (!pack && notNow) return false;
    id = "gradient";
    own = true;
  }
  if (!pack) {
    log_("cast: no pack to wear (" + id + ", and the default is missing): no characters");
    return false;
  }
  Dress now{id, own};
  if (pack == wornPack_ && worn_ && *worn_ == now) return false;
  previous_ = wornPack_;
  wornPack_ = pack;
  worn_ = now;
  wornFolder_ = shelf_.Folder(id);
  log_("cast: wearing " + now.Text() + ", " + std::to_string(pack->Characters.size()) +
       " drawings" + (pack->Preview ? ", shop preview (rest and finish)" : "") + ", rig " +
       RigKindName(pack->Rig) + ", body fill " + motion::formatNumber(pack->BodyFill) +
       (pack->PosesJudged ? ""
                          : ", every pose drawn as the rest drawing while the poses are checked") +
       (shelf_.FromShop(id) ? ", from the state root (the shop's)" : ", from beside the exe"));
  Raise(true);
  return true;
}

motion::PackInfo IslandCast::Info() const {
  if (!wornPack_) return motion::PackInfo::Default();
  motion::PackInfo info = motion::PackInfo::Default();
  info.Id = wornPack_->Id;
  info.BodyFill = wornPack_->BodyFill;
  info.Count = static_cast<int>(wornPack_->Characters.size());
  info.FaceRig = wornPack_->Rig == rig::RigKind::Face;
  return info;
}

rig::CharacterState IslandCast::Guard(rig::CharacterState state) const {
  return CastRules::Allowed(state, !worn_ || worn_->Own) ? state : rig::CharacterState::Idle;
}

rig::Character* IslandCast::Keep(std::unique_ptr<rig::Character> character, double prominence) {
  if (!character) return nullptr;
  auto* raw = character.get();
  if (!visible_) raw->SetVisible(false);
  live_[raw] = std::move(character);
  prominence_[raw] = prominence;
  return raw;
}

rig::Character* IslandCast::Make(int drawing, rig::CharacterState state, double size,
                                 rig::MotionLevel motion, std::uint64_t seed,
                                 std::optional<double> rise, std::optional<double> frozen,
                                 double prominence) {
  if (disposed_ || !wornPack_ || !EnsureRig()) return nullptr;
  return MakeOf(wornPack_, drawing, state, size, motion, seed, rise, frozen, prominence);
}

rig::Character* IslandCast::MakeOf(const std::shared_ptr<rig::Pack>& pack, int drawing,
                                   rig::CharacterState state, double size, rig::MotionLevel motion,
                                   std::uint64_t seed, std::optional<double> rise,
                                   std::optional<double> frozen, double prominence) {
  making_ = prominence;
  auto* made = Keep(rig_->CreateCharacter(pack, drawing, Guard(state), size, motion,
                                          static_cast<std::int64_t>(seed), rise, frozen),
                    prominence);
  KeepReserve();
  return made;
}

std::size_t IslandCast::Pictures() const {
  return static_cast<std::size_t>(std::count_if(live_.begin(), live_.end(), [](const auto& c) {
    return c.first->Shows() == rig::Showing::Picture;
  }));
}

std::size_t IslandCast::Blank() const {
  return static_cast<std::size_t>(std::count_if(
      live_.begin(), live_.end(), [](const auto& c) { return c.first->Scene() == nullptr; }));
}

std::size_t IslandCast::StandIns() const {
  return static_cast<std::size_t>(
      std::count_if(live_.begin(), live_.end(), [](const auto& c) { return c.first->StandsIn(); }));
}

void IslandCast::FitToRoom() {
  fitToRoom_ = true;
  FitRig();
  // Where nothing is worn yet, the first wear loads the stand-in.
  if (worn_ || asked_) LoadStandIn();
}

void IslandCast::FitRig() {
  if (!rig_ || !fitToRoom_) return;
  std::weak_ptr<bool> alive = alive_;
  rig_->MakeRoom = [this, alive](rig::RigCharacter& asking) {
    auto a = alive.lock();
    return a && *a && !disposed_ && MakeRoom(asking);
  };
  rig_->StandIn = [this, alive]() -> std::shared_ptr<rig::Pack> {
    auto a = alive.lock();
    return a && *a && !disposed_ ? StandIn() : nullptr;
  };
}

double IslandCast::ProminenceOf(const rig::Character* character) const {
  auto it = prominence_.find(character);
  return it == prominence_.end() ? making_ : it->second;
}

void IslandCast::Rank(rig::Character* character, double prominence) {
  auto it = prominence_.find(character);
  if (it == prominence_.end() || it->second == prominence) return;
  if (prominence > it->second && character->Shows() == rig::Showing::Picture) roomFreed_ = true;
  it->second = prominence;
}

bool IslandCast::MakeRoom(rig::RigCharacter& asking) {
  if (demoting_) return false;
  const auto* self = dynamic_cast<const rig::Character*>(&asking);
  if (!self) return false;
  const double mine = ProminenceOf(self);
  const bool live = self->Shows() == rig::Showing::Live;
  // The least prominent live character below it gives its room; a picture,
  // which holds its scene only while it is drawn, takes the room of the
  // least prominent live one of all where none is below it, so that no
  // figure is left without a drawing.
  rig::Character* victim = LeastProminentLive(self);
  if (!victim || (live && !(ProminenceOf(victim) < mine))) return false;
  Demote(victim);
  return true;
}

std::shared_ptr<rig::Pack> IslandCast::StandIn() {
  auto folder = shelf_.Folder("gradient");
  if (!folder) return nullptr;
  auto it = packs_.find(*folder);
  if (it != packs_.end()) return it->second;
  // Asked in the middle of a build: a check aside may start, never one in
  // place.
  if (checks_.Post) LoadStandIn();
  it = packs_.find(*folder);
  return it == packs_.end() ? nullptr : it->second;
}

void IslandCast::LoadStandIn() {
  if (!fitToRoom_ || disposed_) return;
  auto folder = shelf_.Folder("gradient");
  // Missing, loaded, being checked, or refused until a wear looks again.
  if (!folder || packs_.count(*folder) || checking_.count(*folder) || refused_.count(*folder))
    return;
  loadingStandIn_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{loadingStandIn_};
  Load("gradient");
}

std::size_t IslandCast::FreeRoom() {
  auto& account = rig::traced::SceneMemory::Process();
  // What is kept read, and the scenes kept to show again, give way to a
  // scene that needs their room.
  const std::size_t have = account.Budget() + rig::traced::KnownDrawings::Process().KeptBytes() +
                           rig::Character::KeptSceneBytes();
  const std::size_t held = account.Held();
  return have > held ? have - held : 0;
}

std::size_t IslandCast::Reserve() const {
  std::size_t largest = 0;
  for (const auto& [c, owned] : live_) largest = std::max(largest, c->SceneBytes());
  return largest + largest / 2;
}

rig::Character* IslandCast::LeastProminentLive(const rig::Character* except) const {
  rig::Character* least = nullptr;
  for (const auto& [c, owned] : live_)
    if (c != except && c->Shows() == rig::Showing::Live && !c->Disposed() &&
        (!least || ProminenceOf(c) < ProminenceOf(least)))
      least = c;
  return least;
}

void IslandCast::Demote(rig::Character* character) {
  demoting_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{demoting_};
  try {
    character->SetShowing(rig::Showing::Picture);
  } catch (const std::exception& e) {
    log_("cast: " + character->PackId() + " #" + std::to_string(character->Index()) +
         " not drawn as a picture: " + typeid(e).name() + ": " + e.what());
  }
}

void IslandCast::KeepReserve() {
  // An ending program draws nothing more.
  if (!fitToRoom_ || demoting_ || rig::gfx::EndAsked()) return;
  for (std::size_t n = live_.size(); n > 0 && FreeRoom() < Reserve(); --n) {
    auto* least = LeastProminentLive(nullptr);
    if (!least) break;
    Demote(least);
  }
}

bool IslandCast::ComeBack() {
  if (!fitToRoom_ || disposed_ || !rig_ || rig::gfx::EndAsked()) return false;
  KeepReserve();
  if (!roomFreed_) return false;
  roomFreed_ = false;
  std::vector<rig::Character*> pictures;
  for (const auto& [c, owned] : live_)
    if (c->Shows() == rig::Showing::Picture || c->StandsIn()) pictures.push_back(c);
  std::stable_sort(pictures.begin(), pictures.end(),
                   [&](auto* a, auto* b) { return ProminenceOf(a) > ProminenceOf(b); });
  const auto began = std::chrono::steady_clock::now();
  for (auto* c : pictures) {
    // A pass is held to a few milliseconds a tick: the rest come back on
    // the ticks that follow.
    if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(8)) {
      roomFreed_ = true;
      return true;
    }
    // Room for its scene beside the reserve, counting the rooms of the less
    // prominent live scenes it may take: where it would not fit even so,
    // it is not tried (those would turn into pictures for nothing).
    std::size_t lessProminent = 0;
    for (const auto& [o, owned] : live_)
      if (o->Shows() == rig::Showing::Live && ProminenceOf(o) < ProminenceOf(c))
        lessProminent += o->SceneBytes();
    const std::size_t need = c->SceneBytes() + Reserve();
    if (FreeRoom() + lessProminent < need) continue;
    // The less prominent give their room first, the least first.
    while (FreeRoom() < need) {
      auto* least = LeastProminentLive(c);
      if (!least || !(ProminenceOf(least) < ProminenceOf(c))) break;
      Demote(least);
    }
    try {
      if (c->StandsIn())
        c->Rebuild(false);
      else
        c->SetShowing(rig::Showing::Live);
    } catch (const std::exception& e) {
      log_("cast: " + c->PackId() + " #" + std::to_string(c->Index()) +
           " not brought back to life: " + typeid(e).name() + ": " + e.what());
    }
  }
  return false;
}

rig::RigContext* IslandCast::EnsureRig() {
  if (rig_ || disposed_) return rig_.get();
  rig_ = rigFactory_ ? rigFactory_() : nullptr;
  if (!rig_) return nullptr;
  FitRig();
  rig_->SetScale(scale_);
  std::weak_ptr<bool> alive = alive_;
  rig_->AddDevicesReplaced([this, alive] {
    if (auto a = alive.lock(); a && *a && !disposed_) Raise(false);
  });
  return rig_.get();
}

rig::Character* IslandCast::MakePrevious(int drawing, rig::CharacterState state, double size,
                                         rig::MotionLevel motion, std::uint64_t seed,
                                         std::optional<double> rise, std::optional<double> frozen,
                                         double prominence) {
  if (disposed_ || !previous_ || !rig_) return nullptr;
  int count = static_cast<int>(previous_->Characters.size());
  drawing = std::clamp(drawing, 0, std::max(0, count - 1));
  return MakeOf(previous_, drawing, state, size, motion, seed, rise, frozen, prominence);
}

void IslandCast::Release(rig::Character* character) {
  auto it = live_.find(character);
  if (it == live_.end()) return;
  auto owned = std::move(it->second);
  live_.erase(it);
  prominence_.erase(character);
  owned->Dispose();
  roomFreed_ = true;
}

void IslandCast::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  for (auto& [raw, c] : live_) {
    try {
      raw->SetVisible(visible);
    } catch (const std::exception& e) {
      log_("cast: " + raw->PackId() + " #" + std::to_string(raw->Index()) + " not drawn " +
           (visible ? "shown" : "hidden") + ": " + typeid(e).name() + ": " + e.what());
    }
  }
}

void IslandCast::SetScale(double scale) {
  if (!(scale > 0)) return;
  scale_ = scale;
  if (rig_) rig_->SetScale(scale);
  roomFreed_ = true;
}

void IslandCast::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  // A check running aside stops at its next look and nothing it tells
  // comes back.
  gone_->store(true);
  checker_.reset();
  checked_ = nullptr;
  handlers_.clear();
  for (auto& [raw, c] : live_) c->Dispose();
  live_.clear();
  prominence_.clear();
}

int IslandCast::AddRedressed(std::function<void()> handler) {
  handlers_[nextSubscription_] = {true, std::move(handler)};
  return nextSubscription_++;
}

int IslandCast::AddDevicesReplaced(std::function<void()> handler) {
  handlers_[nextSubscription_] = {false, std::move(handler)};
  return nextSubscription_++;
}

void IslandCast::Remove(int subscription) {
  handlers_.erase(subscription);
}

void IslandCast::Raise(bool redressed) {
  std::vector<std::function<void()>> run;
  for (auto& [id, h] : handlers_)
    if (h.first == redressed) run.push_back(h.second);
  for (auto& h : run) h();
}

// ----- AgentCastKeeper -----

AgentCastKeeper::AgentCastKeeper(std::string stateFolder, LogLine log, bool mayWrite)
    : folder_(std::move(stateFolder)), log_(std::move(log)), mayWrite_(mayWrite) {}

AgentCastKeeper::~AgentCastKeeper() {
  Flush(5);
  worker_.reset();
}

std::optional<motion::CastSaved> AgentCastKeeper::Load() {
  auto saved = motion::AgentCastFile::Load(folder_);
  if (!saved) {
    log_("agents: no cast file to restore");
    return std::nullopt;
  }
  std::size_t seats = saved->Seats ? saved->Seats->size() : 0;
  std::size_t books = saved->Books ? saved->Books->size() : 0;
  log_("agents: cast file restored (" + std::to_string(seats) + " teams with seats, " +
       std::to_string(books) + " packs with faces)");
  return saved;
}

void AgentCastKeeper::Keep(motion::CastSaved saved) {
  if (!mayWrite_) return;
  bool start = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    pending_ = std::move(saved);
    if (!busy_) busy_ = start = true;
  }
  if (!start) return;
  if (!worker_) worker_ = base::WorkQueue::serial("oskel.cast");
  worker_->post([this] { Drain(); });
}

void AgentCastKeeper::Drain() {
  for (;;) {
    motion::CastSaved cast;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!pending_) {
        busy_ = false;
        idle_.notify_all();
        return;
      }
      cast = std::move(*pending_);
      pending_.reset();
    }
    bool ok = false;
    std::string error;
    try {
      ok = motion::AgentCastFile::Save(folder_, cast, common::FileAccess::System(), &error);
    } catch (const std::exception& e) {
      log_(std::string("agents: the cast file could not be written: ") + typeid(e).name());
    }
    std::lock_guard<std::mutex> g(lock_);
    if (ok) {
      ++writes_;
      failing_ = false;
    } else {
      ++failures_;
      if (!failing_)
        log_("agents: the cast file could not be written (" + error +
             "; the cast stays in memory; the next change tries again)");
      failing_ = true;
    }
  }
}

bool AgentCastKeeper::Flush(double timeoutSeconds) {
  std::unique_lock<std::mutex> g(lock_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (busy_)
    if (idle_.wait_until(g, deadline) == std::cv_status::timeout) break;
  return !busy_;
}

std::int64_t AgentCastKeeper::Writes() const {
  std::lock_guard<std::mutex> g(lock_);
  return writes_;
}

std::int64_t AgentCastKeeper::Failures() const {
  std::lock_guard<std::mutex> g(lock_);
  return failures_;
}

}  // namespace oskel::island
