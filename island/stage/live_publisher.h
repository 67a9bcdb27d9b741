#pragma once
// What the settings program sees of the running island: after every update
// the island shows, the island state becomes live teams and members, a short
// list of recently finished teams, the engine's availability and whether a
// demonstration plays; the snapshot goes to the home channel. Each member
// carries the drawing the island gave its agent, so the settings program
// draws the team as the island does. At close, a last empty snapshot marked
// closed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/link/island_tracker.h"
#include "common/live/live_snapshot.h"
#include "common/live/live_state_writer.h"
#include "common/supervision/engine_options.h"
#include "common/text/ordinal_order.h"

namespace oskel::island {

class LivePublisher {
 public:
  using Sink = std::function<void(const common::LiveSnapshot&)>;
  using Clock = std::function<std::int64_t()>;  // ms since 1970, UTC

  static constexpr std::size_t kFinishedKept = 8;
  static constexpr std::int64_t kFinishedFor = 60000;

  // Without a writer nothing is ever published.
  LivePublisher(std::unique_ptr<common::LiveStateWriter> writer, std::int32_t pid,
                std::int64_t started, Clock clock = {});
  // Tests and other channels: every snapshot goes to `sink`.
  LivePublisher(Sink sink, std::int32_t pid, std::int64_t started, Clock clock = {});

  common::LiveSnapshot Snapshot() const;
  void Applied(const common::IslandUpdate& update, bool demo);
  void Engine(common::EngineState state);
  // The drawings the agents on the island wear, by agent id (a member keeps
  // its last while it is listed); published again when a member shown gets
  // another.
  using Faces = std::map<std::string, int, common::OrdinalLess>;
  void Worn(const Faces& faces);
  void Closing();
  void Dispose();

  const std::vector<common::LiveFinish>& Finished() const { return finished_; }

 private:
  void Remember(const common::Team& team, std::int64_t at);
  void Publish(const common::LiveSnapshot& snapshot);

  std::unique_ptr<common::LiveStateWriter> writer_;
  Sink sink_;
  Clock clock_;
  std::vector<common::LiveFinish> finished_;
  std::vector<common::LiveTeam> teams_;
  Faces faces_;
  std::int64_t started_ = 0;
  std::int32_t pid_ = 0;
  common::LiveEngine engine_ = common::LiveEngine::Starting;
  bool demo_ = false;
};

}  // namespace oskel::island
