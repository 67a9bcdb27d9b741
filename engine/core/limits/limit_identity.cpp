/*
 * Turns lists of text components into hexadecimal digests that serve as identifiers. The account,
 * window and source functions each choose a component list and pass it to opaque, which joins it
 * with keyText and looks the joined key up in a process-wide memo before hashing. The memo is
 * shared by all callers and used only under its lock.
 */
#include "engine/core/limits/limit_identity.h"

#include <mutex>
#include <unordered_map>

#include "base/crypto.h"
#include "base/never_destroyed.h"

namespace oskel::engine {
namespace {

struct Memo {
  std::mutex lock;
  std::unordered_map<std::string, std::string> values;
};

// Created on first use and never destroyed, so it stays usable while other static objects are torn
// down.
Memo& memo() {
  static base::NeverDestroyed<Memo> instance;
  return *instance;
}

}  // namespace

std::string LimitIdentity::keyText(const std::vector<std::string>& components) {
  std::string key;
  for (const auto& c : components) {
    key += std::to_string(c.size());
    key += ':';
    key += c;
  }
  return key;
}

std::string LimitIdentity::opaque(const std::vector<std::string>& components) {
  std::string key = keyText(components);
  Memo& m = memo();
  // The digest is made under the lock so that one new key is digested once.
  std::lock_guard guard(m.lock);
  if (auto it = m.values.find(key); it != m.values.end()) return it->second;
  std::string digest = base::sha256Hex(key);
  // Emptied before the insertion, so the new entry survives and the size never exceeds
  // kMemoCapacity.
  if (m.values.size() >= kMemoCapacity) m.values.clear();
  m.values.emplace(std::move(key), digest);
  return digest;
}

std::string LimitIdentity::source(std::string_view text) {
  return opaque({"source", std::string(text)});
}

AccountID LimitIdentity::account(ClientKind client, std::string_view root,
                                 const std::optional<std::string>& stamp) {
  const std::string kind(toString(client));
  // The second component keeps a stamp and a root with the same text from giving one identifier.
  if (stamp) return AccountID(opaque({kind, "verified", *stamp}));
  return AccountID(opaque({kind, "root-epoch-0", std::string(root)}));
}

WindowID LimitIdentity::window(const AccountID& account, std::string_view bucket,
                               std::string_view slot, const std::optional<std::string>& model,
                               const std::optional<std::string>& surface) {
  return WindowID(opaque({account.rawValue, std::string(bucket), std::string(slot),
                          model.value_or(""), surface.value_or("")}));
}

std::size_t LimitIdentity::memoSizeForTesting() {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  return m.values.size();
}

}  // namespace oskel::engine
