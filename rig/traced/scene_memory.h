#pragma once
// The memory the scenes of one process take, told from one account: each
// scene bounds its own offscreen pictures, pushed groups, blur planes and
// decoded pictures, but a pack may hold any number of characters, and every
// one the island, a preview sheet or the settings program shows is a scene
// alive beside the others. A scene reserves its bytes from the account while
// it is built, as they grow, and gives them back when it is released or
// destroyed; a scene that would take the account past its budget is refused
// like a scene over its own bound.
//
// A scene needs three kinds of bytes: what it keeps while it lives (its
// offscreens, the levels of its flipbooks, its decoded pictures), what one
// of its frames pushes for a while as it is drawn (groups, blur planes),
// and the pictures it makes only while it is built. The first are held for
// every scene alive; a process draws its frames on one thread, one scene
// after another, so the frames' need is held once, as the largest of the
// scenes alive; the last are held while the build is in progress.
//
// Scenes are built on worker threads too, so the account is shared safely,
// and scenes built at once do not starve each other: one that would be
// refused while older builds are still growing waits for them first.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace oskel::rig::traced {

class SceneMemory {
 public:
  // What the scenes of one process may take at once, whatever the packs
  // they draw hold; the drawing check's scenes hold from this account too.
  // Beside it a process keeps what grows with the pixels it draws, not with
  // its packs: its window's frame and the copy the server shows, or its
  // sheet (35-140 MiB at scale 1 and 2, more at scale 4), the renderer's
  // kept effect results and pictures of still runs (32 MiB each at most, per
  // drawing thread), the picture caches (16 MiB) and the pixels of the
  // figures drawn as still pictures. So 256 MB is not a bound of the
  // account: measured, the island at scale 4 with 60 teams peaks at
  // 253-254 MiB and the boards at scale 4 at 215-226 MiB, with the built-in
  // packs as with 354 drawings of 413 squares (docs/architecture.md).
  static constexpr std::size_t kProcessBudget = 48u * 1024 * 1024;

  explicit SceneMemory(std::size_t budget) : budget_(budget) {}
  SceneMemory(const SceneMemory&) = delete;
  SceneMemory& operator=(const SceneMemory&) = delete;

  // The account every scene of this process draws from, of `kProcessBudget`;
  // never destroyed, so no scene outlives it.
  static SceneMemory& Process();

  // What one scene needs, of the three kinds above.
  struct Need {
    std::size_t Kept = 0, Frame = 0, Scratch = 0;
    std::size_t Bytes() const { return Kept + Frame + Scratch; }
    bool operator==(const Need&) const = default;
  };

  // Bytes held for one scene; given back when it is destroyed. A hold is
  // made as its scene's build begins, and the build is in progress until
  // `Built` (or the hold's end).
  class Hold {
   public:
    explicit Hold(SceneMemory& account);
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    // Holds `need` in all (each kind no less than before), when the account
    // has room for the growth; false (and nothing more held) when it has
    // not. While the build is in progress, a growth the account has no room
    // for waits for the builds that began earlier and are still in progress
    // to end or give bytes back, and is refused only once none is left; the
    // earliest build never waits, so builds never wait on each other in a
    // ring.
    [[nodiscard]] bool GrowTo(Need need);
    const Need& Needs() const { return need_; }
    // What the scene alone takes from the account.
    std::size_t Bytes() const { return need_.Bytes(); }

    // The build is over: the pictures it made for a while are given back,
    // and the scene waits no more.
    void Built();

   private:
    SceneMemory& account_;
    Need need_;
    std::uint64_t arrival_ = 0;
    bool building_ = true;
  };

  std::size_t Budget() const { return budget_; }
  // What the scenes alive take now: all they keep, the largest frame's
  // need and what the builds in progress make.
  std::size_t Held() const;
  // Builds in progress, and those of them waiting for room.
  std::size_t Building() const;
  std::size_t Waiting() const;

 private:
  std::size_t HeldLocked() const;
  bool Take(const Need& from, const Need& to, const std::uint64_t* arrival);
  void Give(const Need& need, bool building);
  void EndBuild(std::uint64_t arrival, std::size_t scratch);

  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t kept_ = 0, scratch_ = 0, waiting_ = 0;
  std::multiset<std::size_t> frames_;
  std::uint64_t arrivals_ = 0;
  std::set<std::uint64_t> building_;
};

}  // namespace oskel::rig::traced
