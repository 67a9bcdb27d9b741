#pragma once
// Drives the update library for copies that update themselves: configures it
// once on the first check, runs the quiet daily check when due and the
// user's checks when asked, and turns each library callback into a state
// change on the UI thread, published for the settings program.

#include <functional>
#include <memory>
#include <string>

#include "common/text/l10n.h"
#include "common/update/update_plan.h"
#include "common/update/update_state.h"
#include "island/updates/update_library.h"

namespace oskel::island {

class SparkleUpdater {
 public:
  using LogLine = std::function<void(const std::string&)>;
  using Post = std::function<void(const std::string& label, std::function<void()> action)>;
  using Loader = std::function<base::Expected<std::unique_ptr<UpdateLibrary>>()>;
  using UnixNow = std::function<std::int64_t()>;

  SparkleUpdater(common::DirectUpdatePlan plan, std::string stateRoot, common::Language language,
                 LogLine log, Post post, std::function<void()> quit, common::UpdateState initial,
                 Loader loader = &UpdateLibrary::Load, UnixNow now = nullptr);
  ~SparkleUpdater();  // Dispose
  SparkleUpdater(const SparkleUpdater&) = delete;
  SparkleUpdater& operator=(const SparkleUpdater&) = delete;

  void CheckIfDue(bool allowed);
  void CheckNow();
  void Update();
  void Dispose();
  void Publish();
  const common::UpdateState& State() const { return state_; }

  // The library's configuration read, against the current settings store.
  static int ConfigRead(const char* name, char16_t* buffer, std::size_t size);

 private:
  bool Start();
  void Apply(common::SparkleEvent event);
  UpdateLibraryCallbacks Callbacks();

  common::DirectUpdatePlan plan_;
  std::string stateRoot_;
  common::Language language_;
  LogLine log_;
  Post post_;
  std::function<void()> quit_;
  Loader loader_;
  UnixNow now_;
  std::unique_ptr<UpdateLibrary> library_;
  bool started_ = false;
  bool failed_ = false;
  bool daily_ = false;
  common::UpdateState state_;
};

}  // namespace oskel::island
