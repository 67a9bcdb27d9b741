#pragma once
// Temporary files that a writer leaves beside its target when it is killed
// between creating and renaming them. Each atomic writer removes the ones of
// its own naming pattern for the file it is about to write, so that they do
// not pile up across crashes. A file is only stale once nothing has touched
// it for `kStaleTemporaryAge`: a writer still at work (another thread or
// process writing the same file) keeps its own.

#include <functional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace oskel::base {

inline constexpr double kStaleTemporaryAge = 600.0;  // seconds

// Whether `name` is a temporary name `writeFileAtomically` makes for a file
// named `target` ("<target>.tmp-" and a UUID).
bool isAtomicWriteTemporary(std::string_view name, std::string_view target);

// Removes each regular file in the folder of `path` whose name `ours`
// accepts and that was last modified at least `staleAfter` seconds ago.
// Links, folders and files that cannot be read are left alone; failures are
// quiet (the next write tries again). Answers how many were removed.
int removeStaleTemporaries(const std::string& path,
                           const std::function<bool(std::string_view name)>& ours,
                           double staleAfter = kStaleTemporaryAge);

// `writeFileAtomically` for a file only this program writes, after removing
// the stale temporary files earlier writers of it left behind. It lists the
// file's folder, so it suits folders of a few files, as state files are kept.
[[nodiscard]] Status replaceOwnFile(const std::string& path, std::string_view bytes,
                                    unsigned mode = 0644);

}  // namespace oskel::base
