/*
 * Builds the notices for a settings file, a state folder or an installation in trouble, each as a
 * key, a text in the current language and an English line for the log. UnreadableSettings and
 * MissingIsland look for the trouble themselves and give nothing when there is none. The save
 * notices start from an error the caller already has, and SaveFailed picks between them. Nothing
 * is kept or logged here, so showing a notice is up to the caller.
 */
#include "settings/logic/state_notices.h"

#include <filesystem>

#include "common/settings/oskel_settings.h"
#include "common/state/small_file.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace fs = std::filesystem;

std::optional<StateNotice> StateNotices::UnreadableSettings(const std::string& stateRoot) {
  // The island's own load says the same line in its log.
  common::SmallRead outcome;
  std::optional<common::OskelSettings::LoadProblem> problem;
  (void)common::OskelSettings::Load(stateRoot, outcome, problem);
  // A problem that leaves the file usable gives no notice, only an unusable file does.
  if (!problem || !problem->Unusable) return std::nullopt;
  std::string kept = stateRoot + "/" + common::OskelSettings::kUnreadableName;
  return StateNotice{"settings-unreadable",
                     L10n::Format(L10n::TextOf("notice.settingsUnreadable"), {kept}),
                     problem->Line};
}

StateNotice StateNotices::CannotSave(const std::string& stateRoot, const std::string& problem) {
  return StateNotice{"cannot-save", L10n::Format(L10n::TextOf("notice.cannotSave"), {stateRoot}),
                     "settings cannot be saved here: the state folder " + stateRoot +
                         " cannot be written: " + problem};
}

namespace {

// 1601495 as "1,601,495": a byte count a reader takes in at a glance.
std::string grouped(std::size_t number) {
  std::string digits = std::to_string(number), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, it included, are a multiple of three: the
    // 7 digits of 1601495 get one at i = 1 (6 left) and at i = 4 (3 left). The test for i > 0
    // keeps 100 from becoming ",100".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

StateNotice StateNotices::SaveRefused(const std::string& stateRoot, const std::string& error,
                                      const std::optional<common::OskelSettings::Refusal>& cause) {
  std::string file = stateRoot + "/" + common::OskelSettings::kFileName;
  std::string text;
  // The detailed text needs a named member and a size over the limit. A cause without a name, or
  // with exactly kLimit bytes, gets the general text, which has no figures.
  if (cause && !cause->Largest.empty() && cause->Bytes > common::SmallFile::kLimit)
    text = L10n::Format(L10n::TextOf(cause->Known ? "notice.settingsSaveRefused.setting"
                                                  : "notice.settingsSaveRefused.unknown"),
                        {file, grouped(cause->Bytes), grouped(common::SmallFile::kLimit),
                         cause->LargestShown(), grouped(cause->LargestBytes)});
  else
    text = L10n::Format(L10n::TextOf("notice.settingsSaveRefused"), {file});
  return StateNotice{kSaveRefused, text, "settings are not saved: " + error};
}

StateNotice StateNotices::SaveFailed(const std::string& stateRoot,
                                     const common::OskelSettings::SaveError& error) {
  return error.Refused ? SaveRefused(stateRoot, error.message, error.Cause)
                       : CannotSave(stateRoot, error.message);
}

std::optional<StateNotice> StateNotices::MissingIsland(const std::string& islandExe,
                                                       bool packsThere) {
  std::error_code ec;
  // With `ec` a failed look at the path does not throw but counts as no island.
  bool island = !islandExe.empty() && fs::is_regular_file(islandExe, ec);
  if (island && packsThere) return std::nullopt;
  std::string folder = fs::path(islandExe).parent_path().string();
  // At least one of the two is missing from here on, so the last branch means the characters
  // alone.
  std::string what = !island && !packsThere ? "the island program and its characters are"
                     : !island              ? "the island program is"
                                            : "the characters (Packs) are";
  return StateNotice{"island-missing", L10n::Format(L10n::TextOf("notice.islandMissing"), {folder}),
                     what + std::string(" missing beside this program in ") + folder +
                         ": nothing can be drawn or recruited"};
}

}  // namespace oskel::settings
