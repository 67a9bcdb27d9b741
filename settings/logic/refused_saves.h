#pragma once
// The saves of settings.json that were refused for the size the file would
// have, each kept with its edit while it stands: what the window's notice of
// a refused save and a pack's "not saved" line stand on, so that they go
// when their cause does. A refusal is kept per source (the Appearance page,
// a pack's row, the try-on left behind, the login choice): a later refusal
// of the same source takes its place and shows its own figures. It goes
// when that source saves, or when the file has changed so that its edit,
// tried on the file as it is now with nothing written, would be saved; one
// still refused then takes the figures of the file as it is now.
// Callable from any thread; `Changed` runs on the thread that made the
// change, outside the lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/settings/oskel_settings.h"

namespace oskel::settings {

class RefusedSaves {
 public:
  using Edit = std::function<void(common::OskelSettings&)>;

  explicit RefusedSaves(std::string stateRoot);

  // `source`'s save of `edit` was refused with `error`.
  void Refused(const std::string& source, Edit edit, const common::OskelSettings::SaveError& error);
  // `source` saved: its refusal, if any, is over.
  void Saved(const std::string& source);
  // The file may have changed: each refusal standing since another look at
  // it is tried on it as it is now. Answers whether anything went or took
  // new figures.
  bool Recheck();

  // The newest refusal that stands, with the figures last found for it.
  std::optional<common::OskelSettings::SaveError> Standing() const;
  bool Stands(const std::string& source) const;

  // After each change of what stands (a new refusal, one gone, new figures).
  std::function<void()> Changed;

 private:
  struct Entry {
    std::string Source;
    Edit Change;
    common::OskelSettings::SaveError Error;
    common::OskelSettings::Stamp Seen;  // the file as it stood at the last look
  };
  void Tell();

  const std::string root_;
  mutable std::mutex lock_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace oskel::settings
