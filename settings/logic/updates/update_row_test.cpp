/*
 * Compares whole rows for a table of phase, check and version combinations, in English, then
 * repeats one state in Chinese. The expected texts are written out, so a changed translation fails
 * here as well as a changed mapping.
 */
#include "settings/logic/updates/update_row.h"

#include <gtest/gtest.h>

#include "common/text/l10n.h"

namespace oskel::settings {
namespace {

using common::UpdateCheck;
using common::UpdatePhase;
using A = UpdateAction;

TEST(UpdateRow, EveryPhaseAndCheck) {
  // Set before any row is built, since `From` reads its texts in the language current at that
  // moment.
  common::L10n::SetCurrent(common::Language::English);
  struct Case {
    common::UpdateState state;
    // The defaulted comparison covers all four fields, so a wrong enabled flag fails even when the
    // texts match.
    UpdateRow row;
  };
  // Shared by the up-to-date cases: their button keeps this title even while it is disabled.
  const std::string check = "Check for Updates";
  // The first case shows that an inactive phase hides both a failed check and a known version. The
  // next two give a missing and an empty version, which must read the same.
  const Case cases[] = {
      {{UpdatePhase::Inactive, UpdateCheck::Failed, "2.1.0"}, {}},
      {{UpdatePhase::Available, UpdateCheck::Idle, std::nullopt},
       {"A new version of Oskel is available.", A::Update, "Update…", true}},
      {{UpdatePhase::Available, UpdateCheck::Checking, ""},
       {"A new version of Oskel is available.", A::Update, "Update…", true}},
      {{UpdatePhase::Available, UpdateCheck::Idle, "2.1.0"},
       {"Oskel 2.1.0 is available.", A::Update, "Update…", true}},
      {{UpdatePhase::Ready, UpdateCheck::Idle, "2.1.0"},
       {"Oskel 2.1.0 is ready. It installs the next time you quit Oskel.", A::Restart,
        "Restart to update", true}},
      {{UpdatePhase::Ready, UpdateCheck::Idle, std::nullopt},
       {"Oskel  is ready. It installs the next time you quit Oskel.", A::Restart,
        "Restart to update", true}},
      {{UpdatePhase::UpToDate, UpdateCheck::Idle, std::nullopt},
       {std::nullopt, A::Check, check, true}},
      {{UpdatePhase::UpToDate, UpdateCheck::Checking, std::nullopt},
       {"Checking…", A::Check, check, false}},
      {{UpdatePhase::UpToDate, UpdateCheck::Downloading, "2.1.0"},
       {"Downloading Oskel 2.1.0…", A::Check, check, false}},
      {{UpdatePhase::UpToDate, UpdateCheck::Downloading, std::nullopt},
       {"Downloading Oskel …", A::Check, check, false}},
      {{UpdatePhase::UpToDate, UpdateCheck::UpToDate, std::nullopt},
       {"Oskel is up to date.", A::Check, check, true}},
      // What the island writes on Linux after a check: it has no update
      // library to check with.
      {{UpdatePhase::UpToDate, UpdateCheck::Failed, std::nullopt},
       {"Couldn't check for updates.", A::Check, check, true}},
  };
  // A failure prints phase and check, which name the case except where cases differ by version
  // alone.
  for (const auto& c : cases)
    EXPECT_EQ(UpdateRow::From(c.state), c.row)
        << toString(c.state.Phase) << "/" << toString(c.state.Check);

  // The same kind of state as the last table case must now give Chinese texts with the action and
  // flag unchanged.
  common::L10n::SetCurrent(common::Language::SimplifiedChinese);
  EXPECT_EQ(UpdateRow::From({UpdatePhase::UpToDate, UpdateCheck::Failed, std::nullopt}),
            (UpdateRow{"无法检查更新。", A::Check, "检查更新", true}));
  // Restores the process-wide language for the tests that follow.
  common::L10n::SetCurrent(common::Language::English);
}

}  // namespace
}  // namespace oskel::settings
