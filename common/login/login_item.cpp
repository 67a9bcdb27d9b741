#include "common/login/login_item.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/utf8.h"
#include "common/install/app_version.h"
#include "common/login/login_entry.h"
#include "common/state/small_file.h"
#include "common/supervision/engine_process.h"

namespace oskel::common {
namespace fs = std::filesystem;
namespace {

std::string_view trimmed(std::string_view text) {
  return base::trimWhitespaceAndNewlines(text);
}

// The rest of the command after its executable, and the executable.
std::optional<std::pair<std::string, std::string>> split(
    const std::optional<std::string>& command) {
  if (!command) return std::nullopt;
  std::string_view text = trimmed(*command);
  if (text.empty()) return std::nullopt;
  if (text.front() == '"') {
    auto close = text.find('"', 1);
    // An empty pair of quotes has close at 1 and names no program. In "/a/b" --login it is 5:
    // characters 1 to 4 are the path, and what follows the quote is the rest.
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    return std::pair{std::string(text.substr(1, close - 1)), std::string(text.substr(close + 1))};
  }
  auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::pair{std::string(text), std::string()};
  return std::pair{std::string(text.substr(0, blank)), std::string(text.substr(blank))};
}

std::optional<std::string> readText(const std::string& path) {
  std::string bytes;
  if (common::SmallFile::TryRead(path, bytes) != common::SmallRead::Read) return std::nullopt;
  return common::SmallFile::Text(bytes);
}

// Inside a quoted Exec argument these four characters are escaped.
std::string execQuoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string LoginCommand::Format(std::string_view executable) {
  return "\"" + std::string(executable) + "\" --login";
}

std::optional<std::string> LoginCommand::ExecutableOf(const std::optional<std::string>& command) {
  auto parts = split(command);
  if (!parts) return std::nullopt;
  return parts->first;
}

// Both sides become full paths before the comparison, and kNamesIgnoreCase settles whether letter
// case counts. Arguments play no part: a command without --login still points here.
bool LoginCommand::PointsAt(const std::optional<std::string>& command,
                            std::string_view executable) {
  auto named = ExecutableOf(command);
  if (!named) return false;
  return common::EngineProcess::SameName(StateRoot::FullPath(*named),
                                         StateRoot::FullPath(std::string(executable)),
                                         common::EngineProcess::kNamesIgnoreCase);
}

bool LoginCommand::IsExact(const std::optional<std::string>& command, std::string_view executable) {
  if (!PointsAt(command, executable)) return false;
  // split has a value here, because PointsAt is false for a command that cannot be split. The rest
  // is compared exactly apart from outer blanks, so --LOGIN or --login --open is not exact.
  return trimmed(split(command)->second) == "--login";
}

std::string_view LoginItem::Name(Status status) {
  switch (status) {
    case Status::Off:
      return "Off";
    case Status::On:
      return "On";
    case Status::OnForAnotherCopy:
      return "OnForAnotherCopy";
    case Status::OffInTaskManager:
      return "OffInTaskManager";
    case Status::OffByPolicy:
      return "OffByPolicy";
    case Status::OnByPolicy:
      return "OnByPolicy";
  }
  return "Off";
}

LoginItem::LoginItem(StateRoot root, std::string executable, InstallKind kind,
                     std::optional<std::string> version, LogLine log,
                     std::optional<std::string> autostartFolder)
    : root_(std::move(root)),
      executable_(std::move(executable)),
      kind_(kind),
      version_(std::move(version)),
      log_(std::move(log)),
      autostartFolder_(autostartFolder ? *autostartFolder : LoginEntry::DefaultPlace()) {}

bool LoginItem::UsesStandIn() const {
  return kind_ == InstallKind::TestBuild;
}

std::string LoginItem::StandIn() const {
  return (fs::path(root_.Path) / "login-item.txt").generic_string();
}

std::string LoginItem::Where() const {
  if (UsesStandIn()) return StandIn();
  return LoginEntry::Where(autostartFolder_);
}

// These two kinds need a version that parses; the others are changeable without one.
bool LoginItem::Changeable() const {
  if (kind_ == InstallKind::Unpackaged || kind_ == InstallKind::Direct)
    return version_ && common::AppVersionInfo::Parse(*version_).has_value();
  return true;
}

bool LoginItem::CanSwitch() const {
  if (!Changeable()) return false;
  Status status = Read();
  return status != Status::OffInTaskManager && status != Status::OffByPolicy &&
         status != Status::OnByPolicy;
}

LoginItem::DesktopEntry LoginItem::ParseDesktopEntry(std::string_view text) {
  DesktopEntry entry;
  bool inMain = false;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view l = trimmed(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      // Another group's header stops the reading until the main group comes again, so an Exec of
      // an action group is not taken for the entry's.
      inMain = l == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trimmed(l.substr(0, eq)), value = trimmed(l.substr(eq + 1));
    if (key == "Exec") {
      // Undo the quoting of the first argument, giving the plain command line.
      std::string command;
      // The quotes stay in the command, because split needs them to find the end of a path with
      // blanks. A backslash is dropped only inside quotes and when a character follows it: "/my
      // \$dir/Oskel" gives "/my $dir/Oskel".
      bool quoted = false;
      for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"')
          quoted = !quoted;
        else if (quoted && c == '\\' && i + 1 < value.size())
          c = value[++i];
        command += c;
      }
      entry.Command = command;
    } else if ((key == "Hidden" && value == "true") ||
               (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      // Either key is enough, and a later line cannot switch the entry on again.
      entry.SwitchedOff = true;
    }
  }
  return entry;
}

std::string LoginItem::DesktopEntryFor(std::string_view executable) {
  return "[Desktop Entry]\nType=Application\nName=Oskel\nExec=" + execQuoted(executable) +
         " --login\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> LoginItem::StoredCommand(bool* switchedOff) const {
  if (switchedOff) *switchedOff = false;
  if (UsesStandIn()) return readText(Where());
  auto entry = LoginEntry::Read(autostartFolder_);
  if (switchedOff) *switchedOff = entry.SwitchedOff;
  return entry.Command;
}

LoginItem::Status LoginItem::Read() const {
  try {
    bool off = false;
    auto command = StoredCommand(&off);
    // The order decides: without a command the switch means nothing, and another copy's entry is
    // reported as such even when it is switched off.
    if (!command) return Status::Off;
    if (!LoginCommand::PointsAt(command, executable_)) return Status::OnForAnotherCopy;
    return off ? Status::OffInTaskManager : Status::On;
  } catch (const std::exception& e) {
    if (log_) log_(std::string("error in login item read: ") + e.what());
    return Status::Off;
  }
}

bool LoginItem::IsOn() const {
  auto s = Read();
  return s == Status::On || s == Status::OnByPolicy;
}

void LoginItem::Set(bool on) const {
  if (!Changeable()) {
    if (log_)
      log_("login item: a development build (no version) does not write " + Where() +
           "; nothing changed");
    return;
  }
  try {
    if (!UsesStandIn()) {
      if (on)
        LoginEntry::Write(autostartFolder_, executable_, LoginCommand::Format(executable_));
      else
        LoginEntry::Remove(autostartFolder_);
    } else if (on) {
      fs::create_directories(fs::path(Where()).parent_path());
      auto written = common::SmallFile::WriteAtomic(Where(), LoginCommand::Format(executable_));
      if (!written) throw std::runtime_error(written.error().message);
    } else {
      std::error_code ec;
      fs::remove(Where(), ec);
      if (ec) throw std::runtime_error(ec.message());
    }
    // Read is called after the write, so the line tells the state reached and not the one asked
    // for.
    if (log_)
      log_("login item " + std::string(on ? "on" : "off") + " at " + Where() + ": now " +
           std::string(Name(Read())));
  } catch (const std::exception& e) {
    if (log_) log_(std::string("error in login item write: ") + e.what());
  }
}

// An earlier decision stands only if its answer was recorded too; decided without an answer still
// applies the choice. True means that Set was called, not that the write succeeded.
bool LoginItem::ApplySetupChoice(bool wanted, bool loginDecided,
                                 std::optional<bool> loginWanted) const {
  if ((loginDecided && loginWanted) || !Changeable()) return false;
  Set(wanted);
  return true;
}

// Asks only while no answer is recorded. An entry that is already on is recorded without asking,
// and one held off by the task manager or a policy is left alone.
LaunchChoice LoginItem::ChoiceAtLaunch(Status status, std::optional<bool> loginWanted,
                                       bool changeable) {
  if (loginWanted || !changeable) return LaunchChoice::Nothing;
  if (status == Status::Off || status == Status::OnForAnotherCopy) return LaunchChoice::Ask;
  if (status == Status::On || status == Status::OnByPolicy) return LaunchChoice::RecordOn;
  return LaunchChoice::Nothing;
}

std::optional<std::string> LoginItem::Heal(bool loginDecided, std::optional<bool> loginWanted,
                                           const FileTest& exists) const {
  if (!loginDecided || loginWanted != true || !Changeable()) return std::nullopt;
  Status before = Read();
  // An entry with the desktop's switch off reads as OffInTaskManager, not Off, and so is not put
  // back.
  if (before != Status::Off && before != Status::OnForAnotherCopy) return std::nullopt;
  if (before == Status::OnForAnotherCopy) {
    auto other = LoginCommand::ExecutableOf(StoredCommand());
    auto test = exists ? exists : FileTest([](const std::string& p) { return fs::exists(p); });
    // A copy that is not Direct gives way while the other program exists. If no executable can be
    // taken from the command, or the file is gone, the entry is replaced.
    if (other && test(*other) && kind_ != InstallKind::Direct) return std::nullopt;
  }
  Set(true);
  if (Read() == Status::On)
    return "login item put back at " + Where() + " (was " + std::string(Name(before)) + ")";
  return "login item could not be put back (" + std::string(Name(before)) + ")";
}

std::optional<std::string> LoginItem::RepairCommand() const {
  if (!Changeable() || kind_ == InstallKind::Packaged) return std::nullopt;
  bool off = false;
  auto command = StoredCommand(&off);
  // Leaves alone an entry that is absent, another copy's, exact or switched off. The last matters
  // because on Linux Set rewrites the whole desktop file, without the Hidden=true that held it
  // off.
  if (!command || !LoginCommand::PointsAt(command, executable_) ||
      LoginCommand::IsExact(command, executable_) || off)
    return std::nullopt;
  Set(true);
  return "login entry rewritten as Oskel's own command (it did not carry --login alone)";
}

// Deletes only an entry that points at this copy and returns a line that says what happened.
// Unlike Set it catches nothing, so a failed deletion reaches the caller.
std::string LoginItem::Remove() const {
  if (kind_ == InstallKind::Packaged)
    return "login item: the package's startup task (Windows removes it with the package); nothing "
           "to do";
  auto command = StoredCommand();
  if (UsesStandIn()) {
    if (!command) return "login item: no stand-in (" + StandIn() + ")";
    if (!LoginCommand::PointsAt(command, executable_))
      return "login item: the stand-in is another copy's; kept (" + StandIn() + ")";
    fs::remove(StandIn());
    return "login item: stand-in removed (" + StandIn() + ")";
  }
  if (!command) return "login item: no value (" + Where() + ")";
  if (!LoginCommand::PointsAt(command, executable_))
    return "login item: " + Where() + " is another copy's (" +
           LoginCommand::ExecutableOf(command).value_or("") + "); kept";
  LoginEntry::Remove(autostartFolder_);
  return "login item: " + Where() + " removed";
}

}  // namespace oskel::common
