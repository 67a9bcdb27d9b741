#pragma once
// The memory the scenes of one process keep alive at once, told from one
// account: each scene bounds its own offscreen pictures, pushed groups, blur
// planes and decoded pictures, but a pack may hold any number of
// characters, and every one the island, a preview sheet or the settings
// program shows is a scene alive beside the others. A scene reserves its
// bytes from the account while it is built, as they grow, and gives them
// back when it is released or destroyed; a scene that would take the
// account past its budget is refused like a scene over its own bound.
// Scenes are built on worker threads too, so the account is shared safely.

#include <cstddef>
#include <memory>
#include <mutex>

namespace oskel::rig::traced {

class SceneMemory {
 public:
  // What the scenes of one process may keep alive at once. One scene at the
  // largest size it is drawn (160 DIPs at two pixels per DIP) at its own
  // bounds (256 pictures of 400 KiB and 64 MiB of decoded pictures, about
  // 169 MB) fits; the most the built-in packs keep at once, a preview sheet
  // of all sixteen heads at that size with every level of their boils, is
  // about 184 MiB.
  static constexpr std::size_t kProcessBudget = 256u * 1024 * 1024;

  explicit SceneMemory(std::size_t budget) : budget_(budget) {}
  SceneMemory(const SceneMemory&) = delete;
  SceneMemory& operator=(const SceneMemory&) = delete;

  // The account every scene of this process draws from, of `kProcessBudget`;
  // never destroyed, so no scene outlives it.
  static SceneMemory& Process();

  // Bytes held for one scene; given back when it is destroyed.
  class Hold {
   public:
    explicit Hold(SceneMemory& account) : account_(account) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { account_.Give(bytes_); }

    // Holds `bytes` in all, when the account has room for the growth;
    // false (and nothing more held) when it has not. Never shrinks.
    [[nodiscard]] bool GrowTo(std::size_t bytes);
    std::size_t Bytes() const { return bytes_; }

   private:
    SceneMemory& account_;
    std::size_t bytes_ = 0;
  };

  std::size_t Budget() const { return budget_; }
  // What the scenes alive hold now.
  std::size_t Held() const;

 private:
  bool Take(std::size_t bytes);
  void Give(std::size_t bytes);

  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
};

}  // namespace oskel::rig::traced
