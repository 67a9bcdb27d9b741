#pragma once
// The window's pages behind one interface, and the page context the window
// hands each of them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/packs/pack_shelf.h"
#include "settings/gtk/ui.h"
#include "settings/logic/agents/agents_source.h"
#include "settings/logic/app_seams.h"
#include "settings/logic/demonstration.h"
#include "settings/logic/island_link.h"
#include "settings/logic/live/live_source.h"
#include "settings/logic/packs/pack_actions.h"
#include "settings/logic/previews/character_preview.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/updates/updaters.h"
#include "settings/logic/window_place.h"

namespace oskel::settings::gtk {

struct Context {
  const IslandLink* Link = nullptr;
  std::shared_ptr<IAgentsSource> Agents;
  std::shared_ptr<IUpdater> Updater;
  std::shared_ptr<IDemonstration> Demonstration;
  std::shared_ptr<common::PackShelf> Shelf;
  common::DispatcherQueue* Queue = nullptr;
  std::function<std::vector<common::DisplayEntry>()> Displays;
  std::function<void(const std::string&)> Navigate;
  bool Capturing = false;
  std::shared_ptr<IPackActions> Packs;
  std::shared_ptr<ILiveSource> Live;
  std::shared_ptr<ICharacterPreview> Preview;
};

class IPage {
 public:
  virtual ~IPage() = default;
  // The page's root (a scroller for the scrolling pages).
  virtual GtkWidget* Root() = 0;
  // The scroller and its content, when the page has one.
  virtual GtkWidget* Scroller() { return nullptr; }
  virtual void Refresh() {}
  virtual void Shown(bool shown) { (void)shown; }
  virtual void Close() {}
  // The line a capture logs of the page.
  virtual std::string Describe() { return ""; }
  // Whether the page shows the demonstration as playing.
  virtual bool ShowsDemonstrationPlaying() const { return false; }
  // The capture's full picture shows what a page folds away.
  virtual void Unfold() {}
  // Capture hooks: put the page into a named state, show a named moment,
  // and call `settled` once nothing waits to be drawn.
  virtual void Review(const std::string& state) { (void)state; }
  virtual void ReviewMoment(const std::string& state) { (void)state; }
  virtual void WhenSettled(std::function<void()> settled) { settled(); }
};

// A page with nothing on it yet, behind the same interface.
class EmptyPage final : public IPage {
 public:
  explicit EmptyPage(const std::string& name);
  ~EmptyPage() override;
  GtkWidget* Root() override { return root_; }
  GtkWidget* Scroller() override { return root_; }

 private:
  GtkWidget* root_;
};

}  // namespace oskel::settings::gtk
