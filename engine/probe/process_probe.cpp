/*
 * Shapes raw process data (a path, a command line, an environment block, UTF-16 text) into buffers
 * the caller owns, without asking the system anything. The packing functions measure before they
 * report success, so a caller given -2 can allocate `needed` bytes and call again.
 * `trimmedWorkingFolder` ends in `copyText`, and `selectEnvironment` relies on `nameMatches` to
 * pick entries. No state is kept between calls.
 */
#include "engine/probe/process_probe.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace oskel::engine::probe {
namespace {

char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The entry's name part (up to "=") equals `name` in ASCII upper case.
bool nameMatches(std::string_view entry, std::string_view name) {
  // The size test comes first because it makes `entry[name.size()]` a valid index. Requiring "="
  // there rejects longer names: for "PATH", the entry "PATHEXT=x" has "E" at index 4.
  if (name.empty() || entry.size() <= name.size() || entry[name.size()] != '=') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto e = static_cast<unsigned char>(entry[i]);
    // Only ASCII names can match, so a byte above 0x7F refuses the entry even where the key holds
    // the same byte.
    if (e >= 0x80) return false;
    if (upperAscii(entry[i]) != upperAscii(name[i])) return false;
  }
  return true;
}

}  // namespace

void wipe(void* data, std::size_t size) {
#if defined(__GNUC__)
  // A whole-block clear, which the empty statement after it, claiming to
  // read the memory, keeps from being dropped as a dead store: a byte at a
  // time through a volatile pointer costs a store per byte, and a command
  // line read wipes its 4 KiB buffer.
  if (size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  // Stores through a volatile pointer count as observable, so the compiler has to perform each
  // one.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#endif
}

std::int32_t copyText(const char* text, std::int32_t length, char* out, std::int32_t outSize,
                      std::int32_t* needed) {
  if (needed) *needed = 0;
  // The length must stay below `outSize` to leave a byte for the NUL: five characters need six
  // bytes. On this path `out` is not written.
  if (out == nullptr || length < 0 || length >= outSize) {
    if (needed) *needed = length + 1;
    return -2;
  }
  std::memcpy(out, text, static_cast<std::size_t>(length));
  out[length] = '\0';
  return length;
}

std::int32_t trimmedWorkingFolder(const char* path, std::int32_t length, char* out,
                                  std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (out == nullptr || outSize < 2) return -1;
  // Leaves an empty string in `out` should the copy below fail, since `copyText` writes nothing
  // then.
  out[0] = '\0';
  if (path == nullptr || length <= 0) return -1;
  while (length > 3 && (path[length - 1] == '/' || path[length - 1] == '\\')) --length;
  // The engine's strings are UTF-8: a folder whose name is not is still
  // handed over, and decoded with replacement characters by the engine.
  return copyText(path, length, out, outSize, needed);
}

// Makes two passes over the same split: the first counts and sizes, the second copies, so -2
// leaves `out` untouched. "ls", NUL, "-l" without a last NUL is 5 bytes long, yet gives a total of
// 6 and an argc of 2. Two NULs in a row yield an empty argument, which is counted.
std::int32_t packArguments(const char* cmdline, std::int64_t length, char* out,
                           std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (cmdline == nullptr || length <= 0) return 0;
  std::int64_t total = 0;
  std::int32_t argc = 0;
  for (std::int64_t i = 0; i < length;) {
    const void* nul = std::memchr(cmdline + i, '\0', static_cast<std::size_t>(length - i));
    std::int64_t end = nul ? static_cast<const char*>(nul) - cmdline : length;
    total += (end - i) + 1;
    ++argc;
    // Both results are returned as 32-bit values, so a larger total is refused before the cast.
    if (total > INT32_MAX || argc == INT32_MAX) return -1;
    i = end + 1;
  }
  if (needed) *needed = static_cast<std::int32_t>(total);
  if (out == nullptr || outSize < total) return -2;
  std::int64_t w = 0;
  for (std::int64_t i = 0; i < length;) {
    const void* nul = std::memchr(cmdline + i, '\0', static_cast<std::size_t>(length - i));
    std::int64_t end = nul ? static_cast<const char*>(nul) - cmdline : length;
    std::memcpy(out + w, cmdline + i, static_cast<std::size_t>(end - i));
    w += end - i;
    out[w++] = '\0';
    i = end + 1;
  }
  return argc;
}

// Walks the block once and compares each entry with the keys in order, so output follows the
// block's order, not that of the keys. A variable that occurs twice in the block is returned and
// counted twice.
std::int32_t selectEnvironment(const char* block, std::int64_t length, const char* keys, char* out,
                               std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (keys == nullptr || keys[0] == '\0') return 0;
  if (block == nullptr || length <= 0 || block[0] == '\0') return -1;
  std::int64_t total = 0;
  std::int32_t found = 0;
  for (std::int64_t i = 0; i < length;) {
    const void* nul = std::memchr(block + i, '\0', static_cast<std::size_t>(length - i));
    std::int64_t end = nul ? static_cast<const char*>(nul) - block : length;
    std::string_view entry(block + i, static_cast<std::size_t>(end - i));
    i = end + 1;
    if (entry.empty()) break;
    if (entry[0] == '=') continue;  // per-drive folder entries
    for (const char* key = keys; *key != '\0'; key += std::strlen(key) + 1) {
      std::string_view name(key);
      if (!nameMatches(entry, name)) continue;
      std::string_view value = entry.substr(name.size() + 1);
      if (!base::isValidUtf8(value)) break;  // a value that cannot be text is skipped
      // The 2 covers "=" and the NUL: HOME with the value "/x" takes 4 + 2 + 2 = 8 bytes.
      std::int64_t size = static_cast<std::int64_t>(name.size() + value.size()) + 2;
      if (total + size > INT32_MAX) break;
      std::int64_t at = total;
      total += size;
      ++found;
      // `total` grows even when nothing is copied, so `needed` covers all the matches. Once one
      // entry fails to fit, no later one is written, and `out` may hold the earlier ones when -2
      // is returned.
      if (out != nullptr && total <= outSize) {
        std::memcpy(out + at, name.data(), name.size());
        out[at + static_cast<std::int64_t>(name.size())] = '=';
        std::memcpy(out + at + static_cast<std::int64_t>(name.size()) + 1, value.data(),
                    value.size());
        out[total - 1] = '\0';
      }
      break;
    }
  }
  if (needed) *needed = static_cast<std::int32_t>(total);
  if (out == nullptr || total > outSize) return -2;
  return found;
}

}  // namespace oskel::engine::probe

extern "C" std::int32_t cpw_utf8(const char16_t* wide, std::int32_t wideCount, char* out,
                                 std::int32_t outSize, std::int32_t* needed) {
  if (needed) *needed = 0;
  if (out != nullptr && outSize > 0) out[0] = '\0';
  if (wide == nullptr || wideCount < 1) return 0;
  std::u16string_view w(wide, static_cast<std::size_t>(wideCount));
  // Strict: an unpaired surrogate is a failed conversion.
  for (std::size_t i = 0; i < w.size(); ++i) {
    char16_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed by a low one: D83D DE00 passes and the index skips its
      // second half, while D83D at the end fails.
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return -1;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return -1;
    }
  }
  std::string utf8 = oskel::base::utf16ToUtf8(w);
  // Compared as signed 64-bit values, so a zero or negative `outSize` also gives -2.
  if (out == nullptr || static_cast<std::int64_t>(utf8.size()) >= outSize) {
    if (needed) *needed = static_cast<std::int32_t>(utf8.size() + 1);
    return -2;
  }
  std::memcpy(out, utf8.data(), utf8.size());
  out[utf8.size()] = '\0';
  return static_cast<std::int32_t>(utf8.size());
}
