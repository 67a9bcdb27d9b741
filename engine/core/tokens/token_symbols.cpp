/*
 * Keeps one heap copy per string in a map whose entries are either pooled only (symbol 0) or
 * interned with a number that indexes values_. A string can enter through shared() and be promoted
 * by intern() later, keeping the same copy. One mutex guards the map, the vector and the count,
 * and the public calls take it for a short time each.
 */
#include "engine/core/tokens/token_symbols.h"

#include <limits>

#include "base/never_destroyed.h"
#include "base/utf8.h"

namespace oskel::engine {

TokenSymbols& TokenSymbols::identifiers() {
  static base::NeverDestroyed<TokenSymbols> table;
  return *table;
}

TokenSharedString TokenSymbols::shared(std::string_view s) {
  std::lock_guard guard(lock_);
  if (auto it = entries_.find(s); it != entries_.end()) return it->second.text;
  // Checked only after a failed lookup, so asking again for a known string never trims. Callers'
  // copies survive the trim, but a dropped string asked for later gets a new copy at another
  // address.
  if (pooledCount_ >= kPooledTrimThreshold) {
    std::erase_if(entries_, [](const auto& entry) { return entry.second.symbol == 0; });
    pooledCount_ = 0;
  }
  auto copy = std::make_shared<const std::string>(s);
  // The key must view the new copy, not `s`, whose bytes belong to the caller and may be gone
  // after the call.
  entries_.emplace(std::string_view(*copy), Entry{copy, 0});
  ++pooledCount_;
  return copy;
}

std::uint32_t TokenSymbols::internLocked(std::string_view s) {
  auto it = entries_.find(s);
  if (it != entries_.end() && it->second.symbol != 0) return it->second.symbol;
  if (values_.size() >= std::numeric_limits<std::uint32_t>::max()) return 0;
  const auto symbol = static_cast<std::uint32_t>(values_.size() + 1);
  // Promotes a pooled entry: it keeps its copy, stops counting as pooled and is from now on passed
  // over by the trim.
  if (it != entries_.end()) {
    it->second.symbol = symbol;
    --pooledCount_;
    values_.push_back(it->second.text);
  } else {
    auto copy = std::make_shared<const std::string>(s);
    entries_.emplace(std::string_view(*copy), Entry{copy, symbol});
    values_.push_back(std::move(copy));
  }
  return symbol;
}

// The result points into values_, which can move its elements when a string is interned, so use or
// copy it before releasing the lock.
const TokenSharedString* TokenSymbols::resolveLocked(std::uint32_t symbol) const {
  if (symbol == 0 || symbol > values_.size()) return nullptr;
  return &values_[symbol - 1];
}

// Takes the lock itself, and the mutex is not recursive: a caller already holding `lock()` must
// use internLocked.
std::uint32_t TokenSymbols::intern(std::string_view s) {
  std::lock_guard guard(lock_);
  return internLocked(s);
}

TokenSharedString TokenSymbols::resolve(std::uint32_t symbol) {
  std::lock_guard guard(lock_);
  const auto* text = resolveLocked(symbol);
  return text ? *text : nullptr;
}

std::string TokenSymbols::text(std::uint32_t symbol) {
  // 0 is the common "none" of the tables that keep symbols: no lock for it.
  if (symbol == 0) return std::string();
  std::lock_guard guard(lock_);
  const auto* text = resolveLocked(symbol);
  return text ? **text : std::string();
}

bool TokenSymbols::equal(std::uint32_t a, std::uint32_t b) {
  // The same number means the same text, so no lookup is needed. This also holds for a symbol
  // never issued, compared with itself.
  if (a == b) return true;
  if (a == 0 || b == 0) return false;
  // Shared copies keep both texts alive after the lock is released.
  TokenSharedString left, right;
  {
    std::lock_guard guard(lock_);
    const auto* l = resolveLocked(a);
    const auto* r = resolveLocked(b);
    if (!l || !r) return false;
    left = *l;
    right = *r;
  }
  // Normalising calls into utf8proc, so it happens outside the lock.
  return base::compareNfcCodePoints(*left, *right) == 0;
}

std::int64_t TokenSymbols::pooledCount() {
  std::lock_guard guard(lock_);
  return pooledCount_;
}

std::size_t TokenSymbols::entryCount() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

TokenStringPool& TokenStringPool::identifiers() {
  static base::NeverDestroyed<TokenStringPool> pool(&TokenSymbols::identifiers());
  return *pool;
}

TokenSharedString TokenStringPool::shared(std::string_view s) {
  if (symbols_) return symbols_->shared(s);
  std::lock_guard guard(lock_);
  // Only the last string is remembered: "x", "y", "x" makes three copies, while repeats in a row
  // share one.
  if (last_ && *last_ == s) return last_;
  last_ = std::make_shared<const std::string>(s);
  return last_;
}

}  // namespace oskel::engine
