#pragma once
// The running island's side of the picture children: whether a preview run
// or board runs are needed, starting them (the program itself with
// "--previews" or "--boards", in its folder, at low priority, one process
// creation at a time in the whole program), ending a run that has not
// ended after five minutes, waiting for every run it starts as soon as it
// ends, and telling the owner when a preview run ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/packs/pack_shelf.h"
#include "common/settings/board_style.h"
#include "common/text/l10n.h"

namespace oskel::island {

class PreviewPrep {
 public:
  // A started child run.
  class Child {
   public:
    virtual ~Child() = default;
    virtual std::int32_t Pid() const = 0;
    virtual bool Exited() = 0;
    virtual void Kill() = 0;
  };
  // How a child ended: its pid and its exit code (none when it could not
  // be read).
  using Ended = std::function<void(std::int32_t pid, std::optional<std::uint32_t> exitCode)>;
  // Starts the program with the arguments in `folder`; none when no process
  // came of it. `ended` (optional) is called once, on any thread, when the
  // child has ended and been waited for.
  using Starter = std::function<std::unique_ptr<Child>(const std::string& program,
                                                       const std::vector<std::string>& arguments,
                                                       const std::string& folder, Ended ended)>;
  using LogLine = std::function<void(const std::string&)>;

  // `programFile` is the running program (none: the program's own file).
  // Without a starter, children are real processes at below-normal priority.
  // `told` takes the line that says a run stopped because the state folder
  // went (none: the island's log while its file stands, else standard
  // error, since the log lies in that folder); it is called on the thread
  // that saw the run end.
  PreviewPrep(std::string stateRoot, const common::PackShelf& shelf, LogLine log,
              std::function<void()> drawn, std::optional<std::string> programFile = std::nullopt,
              Starter starter = {}, std::function<std::int64_t()> tickMs = {}, LogLine told = {});
  ~PreviewPrep();
  PreviewPrep(const PreviewPrep&) = delete;
  PreviewPrep& operator=(const PreviewPrep&) = delete;

  void Prepare(const std::string& reason, const std::string& wornPack,
               const std::vector<std::string>& packs, double scale);
  void PrepareBoards(const std::string& reason, const std::string& pack, common::Language language,
                     bool cards, const std::optional<common::BoardStyle>& ownBoard, double scale);
  // True when the run was ended for running too long (or cannot be read).
  bool Stalled(Child& process, std::int64_t started, const std::string& label);

  // Ends every picture run of the program's build for the state folder (the
  // island's own and those a settings window left drawing) and waits until
  // they are gone, at most `bound`. True when none runs any more. What they
  // had not finished is drawn again later. `programFile`: none, the
  // program's own file.
  static bool EndRuns(const std::string& stateRoot, std::chrono::milliseconds bound,
                      std::optional<std::string> programFile = std::nullopt);

  // The real starter: no shell, the island's environment, niceness 10 after
  // the start, and on its own: a session of its own, no parent-death signal
  // and its standard streams on the null device, so that it finishes its
  // sets however the island ends (a quit, a signal, a crash).
  // The process is waited for as soon as it ends, so that no ended run
  // stays a zombie of the island until the island ends.
  static std::unique_ptr<Child> StartProcess(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const std::string& folder, Ended ended);

 private:
  void Say(const std::string& line) const {
    if (log_) log_(line);
  }
  std::optional<std::string> ProgramFile() const;
  // A run of `label` ended (on any thread): one that failed because the
  // state folder is gone is told, once for the island's life.
  void RunEnded(const std::string& label, std::int32_t pid, std::optional<std::uint32_t> code);

  std::string stateRoot_;
  const common::PackShelf& shelf_;
  LogLine log_;
  std::function<void()> drawn_;
  std::optional<std::string> programFile_;
  Starter starter_;
  std::function<std::int64_t()> tickMs_;
  LogLine told_;
  // Before the runs: their watchers may still read it while they are ended.
  std::atomic<bool> goneTold_{false};
  std::unique_ptr<Child> preview_;
  std::vector<std::unique_ptr<Child>> boards_;
  std::int64_t previewStarted_ = 0, boardsStarted_ = 0;
  bool cleaned_ = false;
};

}  // namespace oskel::island
