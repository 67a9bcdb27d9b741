#pragma once
// Small state files of the windowed programs: read whole with a cap, told
// apart when missing, oversized or held by another program, and replaced
// atomically so the other program never reads half a file.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/json_writer.h"
#include "common/state/file_access.h"

namespace oskel::common {

enum class SmallRead {
  Read = 0,      // the whole file was read
  Missing = 1,   // the file or its folder does not exist
  TooLarge = 2,  // longer than the limit; not read at all
  Blocked = 3,   // exists but stayed held or denied through every retry
};

class SmallFile {
 public:
  static constexpr std::size_t kLimit = 1024 * 1024;
  // What a small file's document may keep once read. Such files keep a few
  // times their text; one of empty arrays or one-digit numbers at the cap
  // would keep fifteen times as much, and is unreadable.
  static constexpr std::size_t kKeptLimit = 8 * 1024 * 1024;
  static constexpr int kAttempts = 40;
  static constexpr int kPauseMs = 10;

  // `bytes` is empty unless the answer is `Read`. A file that cannot be read
  // for a reason no retry mends (not a regular file, a bad path) answers
  // `Blocked` at once: it is there, and must not be written over blindly.
  [[nodiscard]] static SmallRead TryRead(const std::string& path, std::string& bytes,
                                         FileAccess& files = FileAccess::System());

  // The bytes as UTF-8 text: a UTF-8, UTF-16 or UTF-32 byte-order mark picks
  // that encoding and is dropped; ill-formed sequences become U+FFFD.
  static std::string Text(std::string_view bytes);

  // Writes the bytes beside the target as ".<name>.<32 hex>.tmp", flushed,
  // then moves it over the target (retrying a busy target) and flushes the
  // folder. No temporary file stays behind, whatever happens. Bytes longer
  // than `kLimit` are not written at all: no reader would take them back,
  // and the file that stands there is left as it was.
  [[nodiscard]] static base::Status WriteAtomic(const std::string& path, std::string_view bytes,
                                                FileAccess& files = FileAccess::System());

  // How a file's reader takes the bytes a writer is about to write: ok, or
  // why it would refuse them.
  using ReadBack = std::function<base::Status(std::string_view bytes)>;
  // Why the file's reader would refuse `bytes`: longer than `kLimit`, or
  // refused by `reader` (when given); none when they would be read back.
  static std::optional<std::string> Refusal(std::string_view bytes, const ReadBack& reader = {});
  // `WriteAtomic`, made only when `reader` takes the bytes back; otherwise
  // nothing is written and the error names the file and why.
  [[nodiscard]] static base::Status WriteReadable(const std::string& path, std::string_view bytes,
                                                  const ReadBack& reader,
                                                  FileAccess& files = FileAccess::System());
  // The error of a write refused for `why`, naming the file.
  static std::string RefusedWrite(const std::string& path, std::string_view why);

  // The name of the temporary file for `fileName`.
  static std::string TemporaryName(std::string_view fileName);
  // Whether `name` has the shape of a temporary name for `fileName`.
  static bool IsTemporaryName(std::string_view name, std::string_view fileName);
};

// The JSON shapes of the small files: a string map and a single string,
// written with the escaping that is safe to embed anywhere (every non-ASCII
// and mark-up-sensitive character as \u).
namespace CommonJson {

using StringMap = std::map<std::string, std::string>;

base::JsonWriteOptions WriterOptions();

// A JSON object of string members; `null` reads as an empty map. Anything
// else (another root, a member that is not a string) gives none.
std::optional<StringMap> ReadStringMap(std::string_view text);
std::string WriteStringMap(const StringMap& map);
std::string WriteString(std::string_view text);

}  // namespace CommonJson

}  // namespace oskel::common
