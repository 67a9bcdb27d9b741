#pragma once
// Helpers for the history tests: a store over a scratch folder with a
// registry that keeps its document in it, and a way to run work off the main
// thread (the store refuses the main thread).

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/history/engine_history_store.h"
#include "engine/core/history/history_schema.h"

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
      [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) {
        return ProjectPathFacts{};
      },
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
  std::shared_ptr<EngineHistoryStore> reopen() const {
    return std::make_shared<EngineHistoryStore>(file);
  }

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

// The whole file; empty when it cannot be read.
inline std::string fileBytes(const std::string& path) {
  auto r = base::readFileLimited(path, 1 << 24);
  return r.ok() ? *r : std::string();
}

// A history file (or folder) the store must not use, made before the
// fixture's store first opens it, and how the reason for refusing it ends.
struct HostileHistoryFile {
  const char* name;
  std::function<void(HistoryFixture&)> prepare;
  std::string reason;
};

// This header also serves programs without GoogleTest, so a failed setup
// throws, which a test reports as its failure.
inline void linkOrThrow(const std::string& target, const std::string& link, bool toFolder = false) {
  if (!base::testing::createSymbolicLink(target, link, toFolder))
    throw std::runtime_error("cannot link " + link);
}

inline std::vector<HostileHistoryFile> hostileHistoryFiles() {
  namespace fs = std::filesystem;
  auto makeFile = [](HistoryFixture& f, const std::function<void(HistoryDatabase&)>& edit) {
    fs::create_directories(f.folder / "Engine");
    HistoryDatabase db(f.file, false);
    HistorySchema::migrate(db);
    edit(db);
  };
  std::vector<HostileHistoryFile> cases = {
      {"newer schema",
       [=](HistoryFixture& f) {
         makeFile(f, [](HistoryDatabase& db) { db.execute("PRAGMA user_version=4"); });
       },
       "History SQLite newer schema 4 failed (1)"},
      {"foreign contract",
       [=](HistoryFixture& f) {
         makeFile(f, [](HistoryDatabase& db) {
           db.execute("UPDATE metadata SET value='2' WHERE key='contract_version'");
         });
       },
       "History SQLite unsupported metadata contract_version failed (1)"},
      {"corrupt page",
       [=](HistoryFixture& f) {
         makeFile(f, [](HistoryDatabase& db) {
           db.execute("INSERT INTO metadata VALUES ('filler', hex(randomblob(20000)))");
         });
         std::fstream io(f.file, std::ios::in | std::ios::out | std::ios::binary);
         // Every page after the first gets a header no b-tree page has.
         for (std::streamoff page = 1; page < 8; ++page) {
           io.seekp(page * 4096);
           io.write("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 8);
         }
       },
       // Which check meets the damage first decides the operation; the code is SQLite's "corrupt".
       "failed (11): database disk image is malformed"},
  };
  // Links only where the system makes them (Wine makes none).
  if (base::testing::symbolicLinksWork()) {
    cases.push_back(
        {"linked wal",
         [=](HistoryFixture& f) {
           makeFile(f, [](HistoryDatabase&) {});
           linkOrThrow(f.folder / "elsewhere", f.file + "-wal");
         },
         "History SQLite symlink path failed (3): the history folder or one of its files is "
         "reached through a symbolic link"});
    cases.push_back(
        {"linked folder",
         [](HistoryFixture& f) {
           fs::create_directories(f.folder / "real");
           linkOrThrow(f.folder / "real", f.folder / "Engine", true);
         },
         "History SQLite symlink path failed (3): the history folder or one of its files is "
         "reached through a symbolic link"});
  }
#ifndef _WIN32
  // The store reads the folder's mode bits rather than trying to write, so
  // the case holds for every user, root included. A Windows folder's
  // read-only mark does not stop writes, so there is no such case there.
  cases.push_back({"read-only folder",
                   [](HistoryFixture& f) {
                     fs::create_directories(f.folder / "Engine");
                     fs::permissions(f.folder / "Engine",
                                     fs::perms::owner_read | fs::perms::owner_exec);
                   },
                   "History SQLite read-only directory failed (8): the history folder is not "
                   "writable by its owner"});
#endif
  return cases;
}

// Gives the folder of a hostile case its modes back, so that it can be removed.
inline void restoreHistoryFolder(HistoryFixture& f) {
  std::filesystem::permissions(f.folder / "Engine", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

}  // namespace oskel::engine::testing
