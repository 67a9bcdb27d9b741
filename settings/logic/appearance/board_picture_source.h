#pragma once
// Pictures of panel boards: the island program, started as short-lived
// children with "--boards", draws the ready-made styles, the widgets and
// the user's own board into folders of the preview cache. This asks for
// what is missing, watches the folders while children run and raises
// `Drawn` when the pictures in them may have changed. Every (folder, part)
// is handed to a child once; one that a child left undrawn is asked once
// more. A child is waited for however long it draws (`PictureChild`).
// Without the island program nothing is asked.
//
// The GTK side makes one per Appearance page (through the page model),
// subscribes to `Drawn`, and awaits `WhenSettled` in captures.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/packs/pack_shelf.h"
#include "common/settings/board_style.h"
#include "common/text/l10n.h"
#include "settings/logic/changed_event.h"
#include "settings/logic/previews/picture_child.h"

namespace oskel::settings {

class BoardPictureSource {
 public:
  using LogLine = std::function<void(const std::string&)>;
  static constexpr double kPollSeconds = 0.3;

  // `cacheRoot` is the build folder of the preview cache; `islandExe` is
  // kept only when the file is there. The queue's clock times the children.
  BoardPictureSource(const common::PackShelf& shelf, std::string cacheRoot,
                     const std::string& islandExe, common::DispatcherQueue& queue, LogLine log = {},
                     PictureChild::Starter starter = {});
  ~BoardPictureSource();  // children are released, not ended
  BoardPictureSource(const BoardPictureSource&) = delete;
  BoardPictureSource& operator=(const BoardPictureSource&) = delete;

  // Asks for the parts of the set not yet finished; the set folder at once.
  // The styles named in `first` (those in view) are drawn before the rest.
  std::string Set(const std::string& pack, common::Language language, bool cards, double scale,
                  const std::vector<std::string>& first = {});
  // Asks for the user's board unless its folder is complete; the folder.
  std::string Mine(const std::string& pack, common::Language language,
                   const common::BoardStyle& style, double scale);

  // Raised on the UI thread.
  ChangedEvent Drawn;
  bool Settled() const { return running_.empty(); }
  void WhenSettled(std::function<void()> settled);
  std::size_t Children() const { return running_.size(); }

  // The "*.png" files directly in a folder; 0 when it cannot be listed.
  static int Pictures(const std::string& folder);

 private:
  struct Child;
  void Ask(const std::string& folder, const std::string& part,
           const std::vector<std::string>& arguments, const std::string& pack, double scale);
  void Poll();
  void Exited(std::size_t at, std::optional<int> code);

  const common::PackShelf& shelf_;
  std::string cacheRoot_;
  std::optional<std::string> islandExe_;
  common::DispatcherQueue& queue_;
  LogLine log_;
  PictureChild::Starter starter_;
  std::set<std::string> asked_;    // folder "|" part
  std::set<std::string> retried_;  // asked once more already
  std::vector<std::unique_ptr<Child>> running_;
  std::set<std::string> watched_;
  int lastCount_ = -1;
  std::shared_ptr<common::DispatcherQueueTimer> poll_;
  std::vector<std::function<void()>> waiters_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings
