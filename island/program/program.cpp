#include "island/program/program.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/environment.h"
#include "base/file_io.h"
#include "base/lowercase.h"
#include "base/request_launch_end.h"
#include "common/dialog/foreground.h"
#include "common/install/app_version.h"
#include "common/install/console_out.h"
#include "common/install/direct_install.h"
#include "common/install/install_platform.h"
#include "common/install/package_services.h"
#include "common/install/startup_guard.h"
#include "common/log/program_log.h"
#include "common/login/login_item.h"
#include "common/supervision/process_facts.h"
#include "common/text/l10n.h"
#include "common/text/text_accessors.h"
#include "island/loop/ui_loop.h"
#include "island/pictures/board_pictures.h"
#include "island/pictures/preview_prep.h"
#include "island/pictures/preview_sheets.h"
#include "island/shell/app.h"
#include "island/shell/settings_window.h"
#include "rig/gfx/work_limit.h"

namespace oskel::island {

using common::Log;
using common::UiQueue;
namespace fs = std::filesystem;
namespace {
using namespace std::chrono_literals;

std::optional<std::string> processVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void print(const std::string& line) {
  std::cout << line << std::endl;
}

// The picture runs end at once when asked; the bound is for a machine so
// busy that a process takes long to go.
bool EndPictureRuns(const std::string& stateRoot) {
  if (PreviewPrep::EndRuns(stateRoot, 15s, Program::ExePath())) return true;
  std::cerr << "Oskel: picture runs of " << Program::ExePath() << " still run after 15 s"
            << std::endl;
  return false;
}

LoginItem loginItemFor(const common::StateRoot& root, common::InstallKind kind) {
  return LoginItem(root, Program::ExePath(), kind, common::AppVersionInfo::Version(),
                   [](const std::string& l) { Log::Line(l); });
}

bool asksForHelp(const std::vector<std::string>& arguments) {
  for (const auto& a : arguments) {
    std::string key = base::lowercased(a);
    if (key == "--help" || key == "-h" || key == "-?") return true;
  }
  return false;
}

}  // namespace

const char* Program::Usage() {
  return "Usage: Oskel [options]\n"
         "Shows which AI coding agents are at work, as characters at the edge of the screen.\n"
         "Started again while it runs, Oskel hands its request to the running island.\n"
         "\n"
         "Requests:\n"
         "  --open                  open the settings window (the default)\n"
         "  --settings              open the settings window on its settings page\n"
         "  --dump                  write the running island's state into its log\n"
         "  --quit [--wait]         quit the running island; --wait: until it has ended (30 s\n"
         "                          at most), then end the --previews and --boards runs of\n"
         "                          its state folder and build, which outlive the island\n"
         "                          (15 s at most), as a setup does before it replaces files\n"
         "  --demo                  play the demonstration\n"
         "\n"
         "Starting:\n"
         "  --login                 a start at login: no window, no question\n"
         "  --no-window             no settings window at start\n"
         "  --no-engine             do not start the engine\n"
         "  --monitor KEY           the display for this run\n"
         "  --place top|left|right|bottom\n"
         "                          where the island sits for this run\n"
         "  --seconds N             quit after N seconds\n"
         "  --teams | --agents      one character per team, or per agent\n"
         "\n"
         "Pictures and made-up islands:\n"
         "  --cast N [--cast-state S,...] [--cast-hover I] [--cast-panel list|stage|hours]\n"
         "                          N made-up teams; --cast-hover points at team I, counted\n"
         "                          from 0 (0 is the first team)\n"
         "  --still FILE.png        a still of the island, then quit\n"
         "  --play SCENE [--record FILE.gif]\n"
         "                          play a scripted scene; with --record the island quits\n"
         "                          when the recording is written, without it the island\n"
         "                          keeps running after the scene until it is quit\n"
         "  --film SCENES --film-out FOLDER [--film-frames A-B]\n"
         "  --demo-stills FOLDER\n"
         "  --engine-scenario NAME  the engine plays one of its scripted scenarios in a loop\n"
         "                          (oskel-engine --list-scenarios names them; only with a\n"
         "                          test state root, OSKEL_STATE_ROOT)\n"
         "  --previews FOLDER ...   the settings program's character previews\n"
         "  --boards FOLDER ...     the settings program's board pictures\n"
         "\n"
         "One-shot commands:\n"
         "  --login-item on|off|status|setup-on|setup-off\n"
         "                          open Oskel at login, or not; \"status\" exits 0 when on,\n"
         "                          1 when off, 2 in any other state\n"
         "  --unregister            remove the login entry (the uninstaller's step)\n"
         "  --version               print the version\n"
         "  --help                  print this text\n"
         "\n"
         "Exit codes: 0 done, 1 failure, 2 an unknown or refused argument or a login-item\n"
         "state other than asked, 3 no island took the request, 4 (--quit --wait) the island\n"
         "did not end within 30 s or a picture run still ran after 15 s, 5 test identity\n"
         "without OSKEL_STATE_ROOT, 6 no state folder.\n";
}

int Program::PictureRun(const std::vector<std::string>& arguments) {
  (void)common::ConsoleOut::Attach();
  // A child for the settings program's pictures: no window and no display,
  // only the UI loop for the rig's timers and the capture.
  try {
    UiLoop loop;
    // SIGTERM (or the session's end) stops the drawing check and the frame
    // being drawn at their next look, whatever the pack costs; the loop then
    // ends the run.
    rig::gfx::StopDrawingWhen(
        [end = loop.EndAsked()] { return end->load(std::memory_order_relaxed); });
    static const common::EnvironmentLookup environment = common::ProcessEnvironment;
    PictureLoop picture;
    picture.Queue = &loop;
    picture.Run = [&loop] { loop.Run(); };
    picture.Quit = [&loop] { loop.Quit(); };
    picture.ProgramFolder = fs::path(ExePath()).parent_path().string();
    picture.Environment = &environment;
    if (arguments[0] == "--previews") return PreviewSheets::Run(arguments, picture);
    // A board run ends its process at once rather than taking its sheets'
    // stages and trees apart: ending the process releases them.
    int code = BoardPictures::Run(arguments, picture);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  } catch (const std::exception& e) {
    std::cerr << "Oskel " << arguments[0] << ": " << e.what() << std::endl;
    return kFailed;
  }
}

std::string Program::ExePath() {
  if (auto path = base::executablePath()) return *path;
  return (fs::path(common::InstallPlatform::ProgramFolder()) /
          common::InstallPlatform::IslandProgramFile())
      .string();
}

int Program::Tell(const common::StateRoot& root, const LaunchOptions& options,
                  const std::string& text, common::MessageKind kind) {
  if (root.IsTestRoot || options.Login) return common::UserMessage::kNone;
  std::cerr << "Oskel: " << text << std::endl;
  try {
    return common::UserMessage::Show(std::string(common::L10n::T("oskel", common::L10n::Current())),
                                     text, kind);
  } catch (...) {
    return common::UserMessage::kNone;
  }
}

bool Program::RestartRunningOskel(SingleInstance& instance) {
  int ended = 0;
  // Only the islands of this state folder: one of another folder (a state
  // root given for that process) answers its own launches and is no concern
  // of this one.
  for (std::int32_t pid : common::OtherProcessesOf(ExePath(), "OSKEL_STATE_ROOT"))
    if (common::EndProcess(pid)) ++ended;
  bool took = instance.TakeOver(std::chrono::seconds(10));
  std::cerr << "Oskel: restart: " << ended << " hung island(s) of " << ExePath() << " ended; "
            << (took ? "this one takes over" : "the island could not be taken over") << std::endl;
  return took;
}

int Program::LoginItemCommand(const common::StateRoot& root, const std::string& verb) {
  (void)common::ConsoleOut::Attach();
  auto item = loginItemFor(root, common::AppPackage::Kind(root.IsTestRoot));
  auto line = [&] {
    return "Open Oskel at login: " + std::string(LoginItem::Name(item.Read())) + " (" +
           item.Where();
  };
  if (verb == "setup-on" || verb == "setup-off") {
    bool wanted = verb == "setup-on";
    common::SmallRead outcome;
    auto settings = common::OskelSettings::Load(root.Path, outcome);
    bool applied = item.ApplySetupChoice(wanted, settings.loginDecided, settings.loginWanted);
    std::optional<common::OskelSettings::SaveError> unsaved;
    if (applied)
      unsaved = SettingsWindow::Change(
          root,
          [wanted](common::OskelSettings& s) {
            s.loginDecided = true;
            s.loginWanted = wanted;
          },
          [](const std::string& l) { std::cerr << l << std::endl; });
    auto status = item.Read();
    // The entry is as the installer chose, but a choice the settings do not
    // hold is not the user's: the next start asks or records it again.
    if (unsaved) {
      print(line() + "); the installer's choice, not recorded as the user's: " + unsaved->message);
      return kFailed;
    }
    print(line() + (applied ? "); the installer's choice, now the user's"
                            : "); kept as it was (chosen earlier, or not changeable)"));
    auto target = wanted ? LoginItem::Status::On : LoginItem::Status::Off;
    return applied && status != target ? kOtherState : kSuccess;
  }
  if (verb != "status") item.Set(verb == "on");
  auto status = item.Read();
  print(line() + ")");
  if (verb == "on") return status == LoginItem::Status::On ? kSuccess : kOtherState;
  if (verb == "off") return status == LoginItem::Status::Off ? kSuccess : kOtherState;
  if (status == LoginItem::Status::Off) return kFailed;
  return status == LoginItem::Status::On ? kSuccess : kOtherState;
}

int Program::UnregisterCommand(const common::StateRoot& root) {
  (void)common::ConsoleOut::Attach();
  auto kind = common::AppPackage::Kind(root.IsTestRoot);
  print("Oskel --unregister: " + ExePath() + " (" + std::string(common::toString(kind)) + ")");
  bool failed = false;
  try {
    print("  " + loginItemFor(root, kind).Remove());
  } catch (const std::exception& e) {
    print(std::string("  failed: ") + e.what());
    failed = true;
  }
  print("  kept: the state root " + root.Path + " (the settings and the hired packs)");
  return failed ? kOtherState : kSuccess;
}

int Program::Main(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && arguments[0] == "--version")
    return common::AppVersionInfo::PrintAndExit();
  if (!arguments.empty() && (arguments[0] == "--previews" || arguments[0] == "--boards"))
    return PictureRun(arguments);
  if (asksForHelp(arguments)) {
    (void)common::ConsoleOut::Attach();
    std::cout << Usage() << std::flush;
    return kSuccess;
  }

  // The state-root override, vetted; children inherit exactly what is kept.
  bool versioned = common::AppVersionInfo::Version().has_value();
  std::string overrideNote;
  using common::InstallPlatform::KeptEnvironment;
  auto vetted = common::StartupGuard::StateOverride(
      processVariable("OSKEL_STATE_ROOT"),
      common::InstallPlatform::KeptVariable("OSKEL_STATE_ROOT", KeptEnvironment::User),
      common::InstallPlatform::KeptVariable("OSKEL_STATE_ROOT", KeptEnvironment::Machine),
      versioned, overrideNote);
  if (vetted)
    (void)base::setEnvironmentVariable("OSKEL_STATE_ROOT", *vetted);
  else
    (void)base::unsetEnvironmentVariable("OSKEL_STATE_ROOT");
  auto cleared = common::StartupGuard::ClearDeveloperVariables(
      versioned, vetted.has_value(), processVariable,
      [](const std::string& name) { (void)base::unsetEnvironmentVariable(name); });

  auto options = LaunchOptions::Parse(arguments, processVariable);
  // A mistyped option must not start a resident island that does something
  // other than what was asked: say what was refused and how to ask.
  if (!options.Errors.empty()) {
    (void)common::ConsoleOut::Attach();
    for (const auto& e : options.Errors) std::cerr << "Oskel: " << e << "\n";
    std::cerr << "\n" << Usage() << std::flush;
    return kOtherState;
  }
  auto root = common::StateRoot::Resolve(vetted, common::StateRoot::LocalAppDataFolder());

  if (common::DirectInstall::RefusesToRun(common::DirectInstall::ThisCopy(), root.IsTestRoot)) {
    (void)common::ConsoleOut::Attach();
    print(
        "This is the Oskel test identity (an install test). It runs only with OSKEL_STATE_ROOT "
        "set.");
    return kTestIdentity;
  }
  options = options.WithActivation(common::PackageActivations::Current());
  common::TaskbarIdentity::Apply(common::AppPackage::Kind(root.IsTestRoot));

  if (options.LoginItem) return LoginItemCommand(root, *options.LoginItem);
  if (options.Unregister) return UnregisterCommand(root);

  // The boxes below come before the application chooses the language for
  // everything else: they are the user's language too.
  (void)common::L10n::UseSystemLanguage();
  std::unique_ptr<SingleInstance> instance;
  try {
    instance = std::make_unique<SingleInstance>(root);
  } catch (const SingleInstance::Refused& e) {
    std::cerr << "Oskel: instance: " << e.what() << std::endl;
    // Only a refusal means another user's (an administrator's) island holds
    // the mutex; any other failure is said as it is.
    if (e.AccessDenied) {
      Tell(root, options, common::Text::ElevatedCopy(), common::MessageKind::Warning);
      return kNoIsland;
    }
    Tell(root, options, common::Text::StartupFailed() + "\n\n" + e.what(),
         common::MessageKind::Error);
    return kFailed;
  }

  if (!instance->IsFirst()) {
    // A later launch only asks the island and reports, like a command.
    (void)common::ConsoleOut::Attach();
    // The running island may then bring its windows (and the settings
    // window it passes the grant on to) to the front for this launch.
    (void)common::Foreground::AllowSetForegroundWindow(common::Foreground::kAny);
    if (options.Login && !options.Command) return base::endRequestLaunch(kSuccess);
    auto request = options.Command.value_or(InstanceCommand::Open);
    bool windowed = request == InstanceCommand::Open || request == InstanceCommand::Settings;
    auto outcome = instance->Ask(request, windowed ? 20s : 5s, windowed);
    if (outcome == AskOutcome::Delivered) {
      int answer = kSuccess;
      // Waiting means: until nothing of the program runs from its files any
      // more, so that a setup can replace them. The island's picture runs
      // outlive it, and so do those a closed settings window left.
      if (request == InstanceCommand::Quit && options.Wait)
        answer = instance->WaitForFirstToEnd(30s) && EndPictureRuns(root.Path) ? kSuccess
                                                                               : kStillRunning;
      return base::endRequestLaunch(answer);
    }
    if (outcome == AskOutcome::NoAnswer) {
      // A hung island is ended only on the user's yes.
      if (!windowed ||
          Tell(root, options,
               std::string(common::L10n::T("instance.notResponding", common::L10n::Current())),
               common::MessageKind::YesNoWarning) != common::UserMessage::kYes ||
          !RestartRunningOskel(*instance))
        return base::endRequestLaunch(kNoIsland);
    }
    // TookOver, or a restart the user agreed to: this launch becomes the island.
  }

  if (options.Command == InstanceCommand::Dump || options.Command == InstanceCommand::Quit ||
      options.Command == InstanceCommand::DemoEnd) {
    // Let go of the island's place before the process ends at once.
    instance->Dispose();
    // No island ran, but picture runs may still draw from the program's files.
    if (options.Command == InstanceCommand::Quit && options.Wait && !EndPictureRuns(root.Path))
      return base::endRequestLaunch(kStillRunning);
    return base::endRequestLaunch(kNoIsland);
  }

  std::string movedAside, error;
  if (!common::StartupGuard::EnsureFolder(root.Path, movedAside, error)) {
    Tell(root, options, common::Text::StartupFailed() + "\n\n" + root.Path + "\n" + error,
         common::MessageKind::Error);
    return kNoStateFolder;
  }

  Log::Open(root.Path);
  std::set_terminate([] {
    if (auto error = std::current_exception())
      Log::Error("unhandled", error);
    else
      Log::Line("unhandled: terminate without an exception");
    std::abort();
  });
  if (!movedAside.empty())
    Log::Line("a file stood where the state folder belongs: moved aside to " + movedAside);
  if (!overrideNote.empty()) Log::Line(overrideNote);
  if (!cleared.empty()) {
    std::string names;
    for (const auto& n : cleared) names += (names.empty() ? "" : ", ") + n;
    Log::Line("developer variables ignored in a release build: " + names);
  }

  int code = kSuccess;
  try {
    std::string exe = ExePath();
    App app(root, options, *instance, arguments, fs::path(exe).parent_path().string(), exe);
    code = app.Run();
  } catch (const std::exception& e) {
    Log::Error("main", std::current_exception());
    Tell(root, options,
         common::Text::StartupFailed() + "\n\n" + e.what() + "\n\n" + common::Text::StartupLogAt() +
             "\n" + Log::FilePath().value_or(""),
         common::MessageKind::Error);
    code = kFailed;
  }
  Log::Close();
  instance.reset();
  return code;
}

}  // namespace oskel::island
