#pragma once
// Still characters: the island program, started as a short-lived child
// with "--previews", draws every character of a pack into the preview
// cache of the state folder; each set shows as soon as it is complete, and
// later windows find it there. A child is waited for however long it
// draws (`PictureChild`); the sets a failed run left undrawn are asked
// once more. Without the island program the places stay empty and the log
// says so.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/packs/pack_shelf.h"
#include "common/pictures/preview_cache.h"
#include "settings/logic/previews/character_preview.h"
#include "settings/logic/previews/picture_child.h"

namespace oskel::settings {

class PictureCharacterPreview final : public ICharacterPreview {
 public:
  using LogLine = std::function<void(const std::string&)>;
  // A running child and the way one is started.
  using Child = PictureChild;
  using Starter = PictureChild::Starter;
  static constexpr double kPollSeconds = 0.4;

  // `islandExe` is kept only when the file is there.
  PictureCharacterPreview(const common::PackShelf& shelf, const std::string& stateRoot,
                          const std::string& islandExe, common::DispatcherQueue& queue, LogLine log,
                          Starter starter = {});
  ~PictureCharacterPreview() override;  // Dispose

  std::unique_ptr<PreviewHandle> Draw(const std::string& pack, int index, double size, bool worn,
                                      IPreviewHost& host) override;
  // With a pose: a pack only tried on shows rest and cheer only.
  std::unique_ptr<PreviewHandle> DrawState(const std::string& pack, int index, double size,
                                           bool worn, IPreviewHost& host,
                                           const std::optional<std::string>& stateWord);
  void SetScale(double scale) override;
  bool Settled() const override;
  void WhenSettled(std::function<void()> settled) override;
  void Dispose();

  // The scale's folder of the cache and a set's folder in it.
  std::string ScaleFolder() const;
  std::string SetFolder(const std::string& pack, double size,
                        const std::optional<std::string>& state) const;
  int Shown() const { return shown_; }
  int EmptyPlaces() const { return empty_; }
  bool Running() const { return child_ != nullptr; }

  // The real child: the island program in its own process group.
  static std::unique_ptr<Child> StartProcess(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const std::string& folder) {
    return PictureChild::StartProcess(program, arguments, folder);
  }

  struct Drawn;

 private:
  using AskKey = std::tuple<std::string, std::string, double, double>;
  AskKey KeyOf(const std::string& pack, const std::optional<std::string>& state, double size) const;
  bool TryShow(Drawn& drawn);
  void Request();
  void Start();
  void Poll();
  void Exited();
  void Finish();

  const common::PackShelf& shelf_;
  std::string cacheRoot_;
  std::optional<std::string> islandExe_;
  common::DispatcherQueue& queue_;
  LogLine log_;
  Starter starter_;
  double scale_ = 1;
  std::vector<common::PreviewJob> wanted_;
  std::set<AskKey> asked_;
  std::set<AskKey> retried_;
  std::vector<std::shared_ptr<Drawn>> pending_;
  std::vector<common::PreviewJob> running_;
  std::unique_ptr<Child> child_;
  double started_ = 0;  // the queue's time
  std::shared_ptr<common::DispatcherQueueTimer> poll_;
  int shown_ = 0, empty_ = 0;
  bool posted_ = false, disposed_ = false;
  std::vector<std::function<void()>> waiters_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings
