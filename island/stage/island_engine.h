#pragma once
// The island's side of the engine link: it builds the engine's options,
// makes the link that supervises oskel-engine and turns its frames into
// island updates, feeds every frame's agents to the agent ledger, marks the
// ledger when the engine stops or fails, passes newer updates and status
// changes on as its own events (on the UI thread, through the post
// callback), and logs one line per update.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/agents/agents_ledger.h"
#include "common/link/engine_link.h"
#include "common/supervision/engine_options.h"

namespace oskel::island {

class IslandEngine {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using LogLine = std::function<void(const std::string&)>;

  IslandEngine(std::string stateRoot, bool overridden, common::AgentsLedger& ledger, Post post,
               LogLine log, std::optional<std::vector<std::string>> arguments = std::nullopt,
               std::optional<std::string> enginePath = std::nullopt,
               std::optional<std::string> baseFolder = std::nullopt);
  ~IslandEngine();
  IslandEngine(const IslandEngine&) = delete;
  IslandEngine& operator=(const IslandEngine&) = delete;

  // The engine options as the island runs the engine.
  static common::EngineOptions Options(const std::string& stateRoot, bool overridden,
                                       const std::vector<std::string>& arguments,
                                       std::optional<std::string> enginePath,
                                       std::optional<std::string> baseFolder);
  // "MemberJoined x2, BadgeChanged"; "none" without events.
  static std::string EventKinds(const common::IslandUpdate& update);

  void Start();
  std::string Describe() const;
  void Dispose();

  void AddIslandChanged(std::function<void(const common::IslandUpdate&)> handler) {
    islandChanged_.push_back(std::move(handler));
  }
  void AddStatusChanged(std::function<void(const common::EngineStatus&)> handler) {
    statusChanged_.push_back(std::move(handler));
  }

  // The three steps, public so that tests drive them without a process.
  void OnFrame(const common::Frame& frame);
  void OnStatus(const common::EngineStatus& status);
  void OnIsland(const common::IslandUpdate& update);
  void OnErrorLine(const std::string& line);

  common::EngineLink& Link() { return *link_; }
  std::int64_t Updates() const { return updates_; }
  std::optional<std::string> SelfReport() const;

 private:
  common::AgentsLedger& ledger_;
  LogLine log_;
  std::vector<std::string> arguments_;
  std::unique_ptr<common::EngineLink> link_;
  std::uint64_t frameToken_ = 0;
  bool disposed_ = false;
  std::int64_t lastVersion_ = 0;
  std::int64_t updates_ = 0;
  mutable std::mutex selfLock_;
  std::optional<std::string> self_;
  std::vector<std::function<void(const common::IslandUpdate&)>> islandChanged_;
  std::vector<std::function<void(const common::EngineStatus&)>> statusChanged_;
};

}  // namespace oskel::island
