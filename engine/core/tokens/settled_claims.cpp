/*
 * Moves a claim set between its hash table and its sorted array, and compares, writes and reads it
 * in either form.
 */
#include "engine/core/tokens/settled_claims.h"

namespace oskel::engine {

void SettledSet::compact() {
  if (!storage_->set) return;
  // Other copies may share this storage, so it is split off first and they keep their own form.
  makeUnique();
  auto& s = *storage_;
  s.keys.assign(s.set->begin(), s.set->end());
  // contains() bisects the settled keys, so they must be sorted.
  std::sort(s.keys.begin(), s.keys.end());
  s.set.reset();
}

void SettledSet::makeMutable() {
  makeUnique();
  auto& s = *storage_;
  if (s.set) return;
  s.set.emplace(s.keys.begin(), s.keys.end());
  s.keys.clear();
  s.keys.shrink_to_fit();
}

// Members are distinct, so with equal counts checking one direction is enough, even between
// different forms.
bool SettledSet::operator==(const SettledSet& other) const {
  if (count() != other.count()) return false;
  bool equal = true;
  forEach([&](const TokenClaimHash& key) { equal = equal && other.contains(key); });
  return equal;
}

Json toJson(const SettledSet& set) {
  Json a = Json::array();
  set.forEach([&](const TokenClaimHash& key) { a.push_back(toJson(key)); });
  return a;
}

void fromJson(const Json& j, SettledSet& out) {
  if (!j.is_array()) base::throwWrongType("an array of claims", j);
  SettledSet set;
  std::size_t index = 0;
  for (const auto& element : j) {
    TokenClaimHash key;
    try {
      fromJson(element, key);
    } catch (const base::JsonDecodeError& e) {
      base::throwDecode("[" + std::to_string(index) + "]: " + e.what());
    }
    set.insert(key);
    ++index;
  }
  out = std::move(set);
}

}  // namespace oskel::engine
