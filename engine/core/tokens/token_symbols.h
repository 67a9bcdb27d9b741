#pragma once
// One stored copy per identifier for the whole process. Token sources read
// the same few session, request and model identifiers over and over; large
// tables keep a shared copy or a 4-byte symbol instead of a string each.
//
// `TokenSymbols::identifiers()` hands out symbols (1, 2, 3 ... in order of
// first interning, 0 meaning none) that stay valid for the life of the
// process. `TokenStringPool::identifiers()` is the entry point for code that
// only wants the shared copy.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace oskel::engine {

// A shared, immutable copy of a string; never null when handed out.
using TokenSharedString = std::shared_ptr<const std::string>;

class TokenSymbols {
 public:
  // New pooled-only strings beyond this many since the last trim drop every
  // pooled-only entry; interned strings are never dropped.
  static constexpr std::int64_t kPooledTrimThreshold = 200'000;

  TokenSymbols() = default;
  TokenSymbols(const TokenSymbols&) = delete;
  TokenSymbols& operator=(const TokenSymbols&) = delete;

  // The process-wide table, made on first use and never destroyed.
  static TokenSymbols& identifiers();

  // The shared copy of `s`; a new string is kept as pooled-only (no symbol).
  TokenSharedString shared(std::string_view s);

  // Guards the table. Hold it around `internLocked` and `resolveLocked`, and
  // never across a call into other code.
  std::mutex& lock() { return lock_; }
  // The symbol of `s`, issuing the next one for a new string. The caller
  // holds `lock()`. Gives 0 only in the unreachable case of a full table.
  std::uint32_t internLocked(std::string_view s);
  // The string of a symbol issued by this table; null for 0 or a symbol it
  // never issued. The caller holds `lock()`.
  const TokenSharedString* resolveLocked(std::uint32_t symbol) const;

  // `internLocked` and `resolveLocked` under one short hold of the lock each.
  std::uint32_t intern(std::string_view s);
  TokenSharedString resolve(std::uint32_t symbol);
  // The text of a symbol; the empty text for 0 or a symbol never issued.
  std::string text(std::uint32_t symbol);

  // Whether two symbols stand for the same text, canonically equivalent
  // Unicode spellings counting as equal; 0 equals only 0.
  bool equal(std::uint32_t a, std::uint32_t b);

  // For tests and diagnostics: pooled-only strings added since the last trim,
  // and the number of strings the table holds.
  std::int64_t pooledCount();
  std::size_t entryCount();

 private:
  struct Entry {
    TokenSharedString text;
    std::uint32_t symbol = 0;  // 0: pooled only
  };

  std::mutex lock_;
  // Keys view the entry's own string, which the entry keeps alive.
  std::unordered_map<std::string_view, Entry> entries_;
  std::vector<TokenSharedString> values_;  // symbol n is values_[n - 1]
  std::int64_t pooledCount_ = 0;
};

class TokenStringPool {
 public:
  // Without a symbol table the pool keeps at most this many strings.
  static constexpr std::int64_t kLimit = 1;

  // A pool that forwards to `symbols`, or keeps its own one-string memory
  // when given none.
  explicit TokenStringPool(TokenSymbols* symbols) : symbols_(symbols) {}
  TokenStringPool(const TokenStringPool&) = delete;
  TokenStringPool& operator=(const TokenStringPool&) = delete;

  // The process-wide pool over `TokenSymbols::identifiers()`.
  static TokenStringPool& identifiers();

  // A string equal to `s`; equal strings share one stored copy.
  TokenSharedString shared(std::string_view s);

 private:
  TokenSymbols* symbols_;
  std::mutex lock_;
  TokenSharedString last_;
};

}  // namespace oskel::engine
