#pragma once
// Made-up teams in place of the user's agents. `IslandDemo` is the
// demonstration the settings program asks for: a second engine link that
// runs the engine's demo scenario once, whose updates are relabelled so they
// can never be taken for the user's teams, and which reports its end.
// `DebugInput` builds the debug casts and scenes of the command line;
// `ScriptPlayer` plays a scene's inputs on the running island.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/kernel/named_objects.h"
#include "common/link/engine_link.h"
#include "common/text/l10n.h"
#include "island/stage/island_stage.h"
#include "motion/scripts/script.h"

namespace oskel::island {

// Names for the engine's teams, numbered in the order they are first seen.
class DemoNames {
 public:
  using Namer = std::function<std::string(int number)>;
  explicit DemoNames(Namer namer) : namer_(std::move(namer)) {}
  // "Demo 1", "Demo 2" ... in the language's text.
  static DemoNames For(common::Language language);
  std::string Of(const std::string& teamId);

 private:
  Namer namer_;
  std::map<std::string, std::string> names_;
};

struct DemonstrationSignal {
  // The "demonstration.playing" event the settings program looks for;
  // closing the returned event ends it.
  static common::SystemExpected<common::NamedEvent> Announce(const std::string& stateRoot);
};

class IslandDemo {
 public:
  using Post = std::function<void(std::function<void()>)>;

  IslandDemo(const std::string& stateRoot, bool overridden, DemoNames::Namer namer, Post post,
             LogLine log, std::optional<std::vector<std::string>> arguments = std::nullopt,
             std::optional<std::string> enginePath = std::nullopt,
             std::optional<std::string> baseFolder = std::nullopt);
  ~IslandDemo();

  static common::EngineOptions Options(const std::string& stateRoot, bool overridden,
                                       const std::vector<std::string>& arguments,
                                       std::optional<std::string> enginePath,
                                       std::optional<std::string> baseFolder);
  // An empty island at `at`: the island clears while a demonstration starts.
  static common::IslandUpdate Clearing(std::int64_t at);
  // The update with every team made a demo team: "demo:" ids, demo names,
  // no aliases, no titles; a first update becomes a change.
  static common::IslandUpdate Rename(const common::IslandUpdate& update, DemoNames& names);

  void Start();
  void Dispose();
  void AddIslandChanged(std::function<void(const common::IslandUpdate&)> h) {
    changed_.push_back(std::move(h));
  }
  void AddEnded(std::function<void(const std::string& reason)> h) {
    ended_.push_back(std::move(h));
  }

  // The link's events, public for tests.
  void OnIsland(const common::IslandUpdate& update);
  void OnStatus(const common::EngineStatus& status);

 private:
  void End(const std::string& reason);

  DemoNames names_;
  std::unique_ptr<common::EngineLink> link_;
  bool played_ = false;
  bool ended_flag_ = false;
  std::vector<std::function<void(const common::IslandUpdate&)>> changed_;
  std::vector<std::function<void(const std::string&)>> ended_;
};

struct DebugInput {
  static const std::vector<std::string>& Acceptance();
  // A scene by name (any letter case) or a ".jsonl" frame file; none otherwise.
  static std::optional<motion::Script> Scene(const std::string& name, common::Language language);
  static std::vector<std::string> SceneNames();
  // The island update of `count` debug teams (at least 1) doing `states`.
  static common::IslandUpdate Cast(int count, const std::vector<std::string>& states);
  static std::string CastTeam(int index);
  static std::optional<rig::CharacterState> WorkingState(const std::vector<std::string>& states);
  static std::optional<std::string> ActivityOf(const std::string& word);
};

// Plays a scene's inputs on the running island at their times.
class ScriptPlayer {
 public:
  ScriptPlayer(IslandStage& stage, common::DispatcherQueue& queue, motion::Script script,
               LogLine log);
  ~ScriptPlayer();
  void Start(double delay);
  void Dispose();

 private:
  IslandStage& stage_;
  common::DispatcherQueue& queue_;
  motion::Script script_;
  LogLine log_;
  std::vector<std::shared_ptr<common::DispatcherQueueTimer>> timers_;
};

}  // namespace oskel::island
