// The small files and texts the windowed programs share, one chosen by the
// first byte: the update state ("Updates/state.json"), the string map of
// "Updates/winsparkle.json" with its writer, the direct-install marker and
// the version texts, the update key, feed version and review address, the
// /proc/<pid>/stat line, the picture child's "--jobs", the autostart entry,
// GTK's "settings.ini" as the theme reader reads it, and the raw live-state
// section. Properties: what a reader takes, its writer writes so that it
// reads back the same; what a reader gives keeps the shape it promises.

#include <cstring>
#include <vector>

#include "base/utf8.h"
#include "common/displays/desktop_theme.h"
#include "common/install/app_version.h"
#include "common/install/direct_install.h"
#include "common/live/live_state_writer.h"
#include "common/login/login_item.h"
#include "common/pictures/preview_cache.h"
#include "common/state/small_file.h"
#include "common/supervision/process_facts.h"
#include "common/update/update_plan.h"
#include "common/update/update_state.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::common;

namespace {

bool Printable(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return base::isValidUtf8(text);
}

void UpdateStateText(std::string_view text) {
  std::string problem;
  UpdateState state = UpdateStateFile::Parse(text, &problem);
  if (state.Version) fuzz::Check(!state.Version->empty(), "a version kept is a text");
  UpdateState again = UpdateStateFile::Parse(UpdateStateFile::ToJson(state));
  fuzz::Check(again == state, "a state written reads back as itself");
}

void StringMap(std::string_view text) {
  auto map = CommonJson::ReadStringMap(text);
  if (!map) return;
  std::string written = CommonJson::WriteStringMap(*map);
  fuzz::Check(written.find_first_of("\x80<>&") == std::string::npos || written.empty(),
              "the map is written in ASCII with mark-up escaped");
  auto back = CommonJson::ReadStringMap(written);
  fuzz::Check(back && *back == *map, "a map written reads back as itself");
  fuzz::Check(CommonJson::WriteStringMap(*back) == written, "and writes the same bytes again");
}

void Install(std::string_view text) {
  if (auto copy = DirectInstall::ParseMarker(text)) {
    fuzz::Check(DirectInstall::IsAppId(copy->AppId), "a marker names an application id");
    fuzz::Check(copy->Folder.empty(), "the marker alone names no folder");
  }
  if (auto version = AppVersionInfo::Parse(text)) {
    fuzz::Check(*version == text && version->size() <= 32, "a version is the text itself");
    fuzz::Check(AppVersionInfo::Parse(*version) == version, "and reads again");
  }
  if (auto build = FeedVersions::Build(text)) {
    fuzz::Check(text.size() > build->size() && text.substr(0, build->size()) == *build,
                "a feed version is the start of the file version");
    fuzz::Check(text.substr(build->size()) == ".0", "without its last part");
  }
}

void Update(std::string_view text) {
  if (auto key = UpdateKey::Parse(text))
    fuzz::Check(key->size() == 44 && text.find(*key) != std::string_view::npos,
                "a key is 44 characters of the text");
  if (auto review = UpdateFeed::ReviewUrl(std::string(text))) {
    fuzz::Check(review->rfind("http://", 0) == 0, "a review address is plain http");
    fuzz::Check(UpdateFeed::ReviewUrl(*review) == review, "and normalised already");
  }
  if (auto seconds = AutoUpdateCheck::Seconds(std::string(text)))
    fuzz::Check(AutoUpdateCheck::Seconds(std::to_string(*seconds)) == seconds,
                "seconds written read back");
}

void StatLine(fuzz::FuzzInput& in) {
  long ticks = 1 + in.Byte() % 200;
  std::string_view rest = in.Rest();
  std::size_t cut = rest.find('\0');
  std::string_view process = rest.substr(0, cut);
  std::string_view system =
      cut == std::string_view::npos ? "btime 1700000000\n" : rest.substr(cut + 1);
  if (auto start = ProcessStartTicksFrom(process, system, ticks))
    fuzz::Check(*start >= 0, "a process starts after the year 1");
}

void Jobs(std::string_view text) {
  auto jobs = PreviewCache::ParseJobs(text);
  for (const auto& job : jobs) {
    fuzz::Check(job.Size > 0 && job.Size <= 256, "sizes lie in (0, 256]");
    fuzz::Check(!job.State || (!job.State->empty() && *job.State != "idle"),
                "the idle pose is no state");
  }
  fuzz::Check(PreviewCache::ParseJobs(PreviewCache::JobsArgument(jobs)) == jobs,
              "the jobs written read back as themselves");
}

void Autostart(std::string_view text) {
  auto entry = LoginItem::ParseDesktopEntry(text);
  if (entry.Command) (void)LoginCommand::ExecutableOf(entry.Command);
  // The entry we write for any executable reads back as its command; a
  // path holding a double quote has no command line of that form.
  std::string executable = "/opt/" + std::string(text.substr(0, 64));
  auto own = LoginItem::ParseDesktopEntry(LoginItem::DesktopEntryFor(executable));
  if (Printable(executable) && executable.find('"') == std::string::npos)
    fuzz::Check(LoginCommand::IsExact(own.Command, executable) && !own.SwitchedOff,
                "our own entry names its executable");
}

void Theme(fuzz::FuzzInput& in) {
  std::uint8_t choice = in.Byte();
  std::string_view rest = in.Rest();
  std::vector<std::string> files;
  std::size_t at = 0;
  while (files.size() < 3) {
    std::size_t cut = rest.find('\0', at);
    files.emplace_back(rest.substr(at, cut == std::string_view::npos ? cut : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  std::optional<std::string> name, variable;
  if (choice & 1) name = files.back();
  if (choice & 2) variable = files.front();
  DesktopTheme theme = DesktopTheme::Decide(name, variable, files);
  if (name && DesktopTheme::DarkName(*name)) fuzz::Check(!theme.Light, "a dark name is dark");
}

void LiveSection(fuzz::FuzzInput& in) {
  std::string_view rest = in.Rest();
  // The section mapped at the input's own size, so that a read past the
  // mapping is seen, and again at the full size (zeros after the input).
  std::vector<std::byte> exact(rest.size());
  if (!rest.empty()) std::memcpy(exact.data(), rest.data(), rest.size());
  (void)LiveChannel::Read(exact.data(), exact.size());
  std::vector<std::byte> view(LiveChannel::kSectionSize);
  std::memcpy(view.data(), rest.data(), std::min(rest.size(), view.size()));
  std::int64_t sequence = 0;
  if (auto payload = LiveChannel::Read(view.data(), view.size(), &sequence)) {
    fuzz::Check(payload->size() <= LiveChannel::kCapacity, "a payload fits the section");
    // A steady copy's sequence is even: never the -1 of none taken.
    fuzz::Check(sequence != -1, "a payload taken has a sequence");
    std::vector<std::byte> copy(LiveChannel::kSectionSize);
    fuzz::Check(LiveChannel::Write(copy.data(), LiveChannel::kCapacity, *payload),
                "what was read can be written");
    fuzz::Check(LiveChannel::Read(copy.data(), copy.size()) == payload, "and reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t selector = in.Byte();
  std::string_view text = in.Rest();
  if (text.size() > 300000) return 0;
  switch (selector % 9) {
    case 0:
      UpdateStateText(text);
      break;
    case 1:
      StringMap(text);
      break;
    case 2:
      Install(text);
      break;
    case 3:
      Update(text);
      break;
    case 4:
      StatLine(in);
      break;
    case 5:
      Jobs(text);
      break;
    case 6:
      Autostart(text);
      break;
    case 7:
      Theme(in);
      break;
    default:
      LiveSection(in);
      break;
  }
  return 0;
}
