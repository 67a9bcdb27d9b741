/*
 * Reads and replaces small state files through a FileAccess, waiting out another program that
 * holds them, and converts their contents to and from text and JSON. A write is first checked
 * against the limits of its reader, then goes to a randomly named file beside the target, which is
 * moved over it in one step. The same size limit governs reads, writes and JSON parsing, so a file
 * written here is not too long to be read here. Nothing is kept between calls, and a caller may
 * pass its own FileAccess in place of the system's.
 */
#include "common/state/small_file.h"

#include <chrono>
#include <thread>

#include "base/crypto.h"
#include "base/json.h"
#include "base/stale_temporaries.h"
#include "base/utf8.h"
#include "common/state/state_root.h"

namespace oskel::common {
namespace {

void pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(SmallFile::kPauseMs));
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// substr stops at the end of the input, so bytes shorter than the prefix compare unequal and
// nothing is read past them.
bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

std::string fromUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Tested as i + 1 < size because size - 1 would wrap round on empty input. The bytes 41 00 give
  // U+0041 in little-endian order and U+4100 in big-endian.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  std::string out = base::utf16ToUtf8(units);
  // A last byte without its partner becomes one U+FFFD, so a cut-off file shows in the text.
  if (bytes.size() % 2 != 0) base::appendUtf8(out, base::kReplacementCharacter);
  return out;
}

std::string fromUtf32(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 3 < bytes.size(); i += 4) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      // Takes the most significant byte first: with bigEndian the indexes run 0 to 3, otherwise 3
      // to 0, so 41 00 00 00 in little-endian order builds up to 0x41.
      auto byte =
          static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(bigEndian ? k : 3 - k)]);
      v = v << 8 | byte;
    }
    // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
    bool valid = v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
    base::appendUtf8(out, valid ? static_cast<char32_t>(v) : base::kReplacementCharacter);
  }
  // One to three bytes left over give a single U+FFFD between them.
  if (i < bytes.size()) base::appendUtf8(out, base::kReplacementCharacter);
  return out;
}

}  // namespace

SmallRead SmallFile::TryRead(const std::string& path, std::string& bytes, FileAccess& files) {
  // Cleared first so that no answer but Read leaves the caller's earlier contents behind.
  bytes.clear();
  for (int attempt = 1;; ++attempt) {
    FileReadResult r = files.ReadWhole(path, kLimit);
    switch (r.answer) {
      case FileAnswer::Done:
        bytes = std::move(r.bytes);
        return SmallRead::Read;
      case FileAnswer::Missing:
        return SmallRead::Missing;
      case FileAnswer::TooLarge:
        return SmallRead::TooLarge;
      case FileAnswer::Failed:
        return SmallRead::Blocked;
      case FileAnswer::Busy:
        // With 40 attempts there are at most 39 pauses of 10 ms, so a held file blocks the calling
        // thread for about 0.4 seconds before the answer is Blocked.
        if (attempt >= kAttempts) return SmallRead::Blocked;
        pause();
        break;
    }
  }
}

std::string SmallFile::Text(std::string_view bytes) {
  // The four-byte marks first: UTF-32 little-endian begins like UTF-16's.
  if (startsWith(bytes, std::string_view("\xFF\xFE\0\0", 4)))
    return fromUtf32(bytes.substr(4), false);
  // The length is given because this mark begins with NUL bytes; as a plain literal it would be an
  // empty prefix, which every input matches.
  if (startsWith(bytes, std::string_view("\0\0\xFE\xFF", 4)))
    return fromUtf32(bytes.substr(4), true);
  if (startsWith(bytes, "\xEF\xBB\xBF")) return base::sanitizeUtf8(bytes.substr(3));
  if (startsWith(bytes, "\xFF\xFE")) return fromUtf16(bytes.substr(2), false);
  if (startsWith(bytes, "\xFE\xFF")) return fromUtf16(bytes.substr(2), true);
  return base::sanitizeUtf8(bytes);
}

// Sixteen random bytes make 32 hex digits, so writers of the same file at the same time do not
// share a temporary. IsTemporaryName must be changed along with this shape.
std::string SmallFile::TemporaryName(std::string_view fileName) {
  std::uint8_t random[16];
  base::secureRandomBytes(random, sizeof random);
  std::string name = ".";
  name += fileName;
  name += '.';
  name += base::hexLower(random, sizeof random);
  name += ".tmp";
  return name;
}

// WriteAtomic lets this choose which leftovers to clear, so the match is strict. The 38 is two
// dots, 32 digits and ".tmp": for "a.json" the name must be 44 long. Once the length agrees, the
// indexes below are in range.
bool SmallFile::IsTemporaryName(std::string_view name, std::string_view fileName) {
  // "." + fileName + "." + 32 lowercase hex digits + ".tmp"
  if (fileName.empty() || name.size() != fileName.size() + 38) return false;
  if (name[0] != '.' || name.substr(1, fileName.size()) != fileName ||
      name[fileName.size() + 1] != '.' || !name.ends_with(".tmp"))
    return false;
  for (char c : name.substr(fileName.size() + 2, 32))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> SmallFile::Refusal(std::string_view bytes, const ReadBack& reader) {
  // Exactly kLimit bytes pass and one more is refused. The length is checked first, so the reader
  // is not run on bytes that are too long.
  if (bytes.size() > kLimit)
    return "as written it would be " + std::to_string(bytes.size()) + " bytes, more than the " +
           std::to_string(kLimit) + " bytes its readers take";
  if (!reader) return std::nullopt;
  base::Status read = reader(bytes);
  if (read.ok()) return std::nullopt;
  return "as written it would not be read back (" + read.error().message + ")";
}

std::string SmallFile::RefusedWrite(const std::string& path, std::string_view why) {
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  return name + " is not written: " + std::string(why) + "; the file is left as it was";
}

base::Status SmallFile::WriteReadable(const std::string& path, std::string_view bytes,
                                      const ReadBack& reader, FileAccess& files) {
  // The reader is asked before WriteAtomic touches the disk, so a refusal creates no folder and no
  // temporary.
  if (auto why = Refusal(bytes, reader)) return base::Error{RefusedWrite(path, *why)};
  return WriteAtomic(path, bytes, files);
}

base::Status SmallFile::WriteAtomic(const std::string& path, std::string_view bytes,
                                    FileAccess& files) {
  if (auto why = Refusal(bytes)) return base::Error{RefusedWrite(path, *why)};
  const std::string target = StateRoot::FullPath(path);
  const std::string folder = folderOf(target);
  FileResult made = files.CreateFolders(folder);
  if (!made.ok()) return base::Error{made.message};
  const std::string fileName = target.substr(target.find_last_of('/') + 1);
  // Writers killed between writing aside and renaming left their copies here.
  (void)base::removeStaleTemporaries(
      target, [&](std::string_view name) { return IsTemporaryName(name, fileName); });
  // In the target's own folder because a rename cannot cross file systems; a shared temporary
  // folder might be on another one.
  const std::string temp = folder + "/" + TemporaryName(fileName);

  base::Status result = base::okStatus();
  FileResult written = files.WriteNew(temp, bytes);
  if (!written.ok()) {
    result = base::Error{written.message};
  } else {
    // A failed move leaves the temporary where it is, so the same copy is tried again. Only Busy
    // is worth the wait; any other failure ends the loop at once.
    for (int attempt = 1;; ++attempt) {
      FileResult moved = files.MoveReplacing(temp, target);
      if (moved.ok()) break;
      if (moved.answer != FileAnswer::Busy || attempt >= kAttempts) {
        result = base::Error{moved.message};
        break;
      }
      pause();
    }
  }
  // After a successful move the temporary's name is gone and this does nothing. After a failed
  // move or a write that broke off, it deletes the leftover, and the first error is still the one
  // returned.
  if (files.Exists(temp)) (void)files.Remove(temp);
  return result;
}

namespace CommonJson {

// Used by both writers below, so maps and single strings are escaped alike.
base::JsonWriteOptions WriterOptions() {
  base::JsonWriteOptions options;
  options.asciiOnly = true;
  options.escapeMarkup = true;
  return options;
}

std::optional<StringMap> ReadStringMap(std::string_view text) {
  auto parsed =
      base::parseJson(text, base::JsonLimits{SmallFile::kLimit, 64, SmallFile::kKeptLimit});
  if (!parsed.ok()) return std::nullopt;
  if (parsed->is_null()) return StringMap{};
  if (!parsed->is_object()) return std::nullopt;
  StringMap map;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    // One member of another type rejects the whole map: {"a":"x","b":1} gives none, not a map with
    // only "a".
    if (!it.value().is_string()) return std::nullopt;
    map[it.key()] = it.value().get<std::string>();
  }
  return map;
}

std::string WriteStringMap(const StringMap& map) {
  // Started as an object so that an empty map is written as {} and not as null.
  base::Json object = base::Json::object();
  for (const auto& [key, value] : map) object[key] = value;
  return base::writeJsonOrThrow(object, WriterOptions());
}

std::string WriteString(std::string_view text) {
  std::string out;
  base::appendJsonString(out, text, WriterOptions());
  return out;
}

}  // namespace CommonJson

}  // namespace oskel::common
