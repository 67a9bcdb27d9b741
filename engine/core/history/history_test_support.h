#pragma once
// Helpers for the history tests: a store over a scratch folder with a
// registry that keeps its document in it, and a way to run work off the main
// thread (the store refuses the main thread).

#include <exception>
#include <filesystem>
#include <memory>
#include <thread>
#include <type_traits>

#include "base/scratch_folder.h"
#include "engine/core/history/engine_history_store.h"

namespace oskel::engine::testing {

template <class F>
auto onWorker(F&& body) -> decltype(body()) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<decltype(body())>) {
    std::thread([&] {
      try {
        body();
      } catch (...) {
        failure = std::current_exception();
      }
    }).join();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<decltype(body())> result;
    std::thread([&] {
      try {
        result.emplace(body());
      } catch (...) {
        failure = std::current_exception();
      }
    }).join();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

inline std::unique_ptr<ProjectRegistry> registryOver(std::shared_ptr<EngineHistoryStore> store) {
  int next = 0;
  std::uint64_t seed = 1;
  return std::make_unique<ProjectRegistry>(
      std::nullopt, ProjectIdentityEnvironment{"/home/u", {}, {}}, std::move(store),
      ProjectAliasCatalogue::shipped(),
      [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) { return ProjectPathFacts{}; },
      ProjectRegistry::Writer{}, [next]() mutable { return "P-" + std::to_string(next++); },
      [seed]() mutable { return seed++; });
}

struct HistoryFixture {
  explicit HistoryFixture(std::optional<std::string> archive = std::nullopt,
                          std::optional<std::string> finished = std::nullopt, bool enabled = true)
      : file(folder / "Engine/history.sqlite"),
        store(std::make_shared<EngineHistoryStore>(file, finished, archive, enabled)),
        registry(registryOver(store)) {}

  // Another store (and registry) over the same file, as a later engine run.
  std::shared_ptr<EngineHistoryStore> reopen() const { return std::make_shared<EngineHistoryStore>(file); }

  base::testing::ScratchFolder folder;
  std::string file;
  std::shared_ptr<EngineHistoryStore> store;
  std::unique_ptr<ProjectRegistry> registry;
};

inline HistoryCompletion completionAt(const std::string& id, Instant observedAt,
                                      std::string projectPath = "/home/u/work/app") {
  HistoryCompletion c;
  c.id = id;
  c.kind = AgentKind::claude;
  c.projectPath = std::move(projectPath);
  c.projectName = "app";
  c.observedAt = observedAt;
  return c;
}

// The first value of the first row; -1 when there is no row or it is not an integer.
inline std::int64_t countRows(const std::string& file, const std::string& sql) {
  HistoryDatabase db(file, true);
  auto rows = db.query(sql);
  return rows.empty() || rows[0].empty() ? -1 : rows[0][0].asInteger().value_or(-1);
}

}  // namespace oskel::engine::testing
