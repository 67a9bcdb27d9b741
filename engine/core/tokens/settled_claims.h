#pragma once
// The containers in which token sources keep their claims (one usage request
// or row each, by claim hash), so that a request seen again, in the same
// file or in a copy of it, is counted once. A claim store grows while a file
// is read and then sits unchanged for long stretches, so each container has
// two forms with the same content: a hash table while claims are added, and
// a settled form of dense arrays sorted by claim hash, searched by
// bisection. `compact()` settles; the first write makes it mutable again.
// Copies share their storage until one of them writes.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/token_claim_hash.h"

namespace oskel::engine {

namespace settled_detail {

// Lower-bound bisection in claim-hash order (hi, then lo, both unsigned).
inline std::optional<std::size_t> find(const std::vector<TokenClaimHash>& keys,
                                       const TokenClaimHash& key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || !(*it == key)) return std::nullopt;
  return static_cast<std::size_t>(it - keys.begin());
}

}  // namespace settled_detail

template <class V>
class SettledMap {
 public:
  using Dictionary = std::unordered_map<TokenClaimHash, V>;

  SettledMap() : storage_(std::make_shared<Storage>()) {}
  explicit SettledMap(Dictionary dictionary) : storage_(std::make_shared<Storage>()) {
    storage_->dictionary = std::move(dictionary);
  }
  // The keys must all differ.
  SettledMap(std::initializer_list<std::pair<const TokenClaimHash, V>> pairs)
      : SettledMap(Dictionary(pairs.begin(), pairs.end())) {}

  // The settled form of `pairs` made at once, without a hash table first;
  // of pairs with one key the later one counts, as when a repeated key is
  // read.
  static SettledMap settled(std::vector<std::pair<TokenClaimHash, V>> pairs) {
    // Pairs stored from a settled map come in order already.
    const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(pairs.begin(), pairs.end(), before))
      std::stable_sort(pairs.begin(), pairs.end(), before);
    SettledMap out;
    Storage& s = *out.storage_;
    s.dictionary.reset();
    s.keys.reserve(pairs.size());
    s.values.reserve(pairs.size());
    for (auto& [key, value] : pairs) {
      if (!s.keys.empty() && s.keys.back() == key) {
        s.values.back() = std::move(value);
        continue;
      }
      s.keys.push_back(key);
      s.values.push_back(std::move(value));
    }
    return out;
  }

  std::size_t count() const {
    return storage_->dictionary ? storage_->dictionary->size() : storage_->keys.size();
  }
  bool isEmpty() const { return count() == 0; }
  bool isSettled() const { return !storage_->dictionary; }

  // The value stored for `key`, or null.
  const V* find(const TokenClaimHash& key) const {
    if (storage_->dictionary) {
      auto it = storage_->dictionary->find(key);
      return it == storage_->dictionary->end() ? nullptr : &it->second;
    }
    auto index = settled_detail::find(storage_->keys, key);
    return index ? &storage_->values[*index] : nullptr;
  }
  bool contains(const TokenClaimHash& key) const { return find(key) != nullptr; }

  // The value to write for `key` (made and default-valued when new); the map
  // becomes mutable and unshared first.
  V& operator[](const TokenClaimHash& key) {
    makeMutable();
    return (*storage_->dictionary)[key];
  }
  void erase(const TokenClaimHash& key) {
    makeMutable();
    storage_->dictionary->erase(key);
  }

  void compact() {
    if (!storage_->dictionary) return;
    makeUnique();
    auto& s = *storage_;
    s.keys.clear();
    s.keys.reserve(s.dictionary->size());
    for (const auto& entry : *s.dictionary) s.keys.push_back(entry.first);
    std::sort(s.keys.begin(), s.keys.end());
    s.values.clear();
    s.values.reserve(s.keys.size());
    for (const auto& key : s.keys) s.values.push_back(std::move(s.dictionary->at(key)));
    s.dictionary.reset();
  }

  void makeMutable() {
    makeUnique();
    auto& s = *storage_;
    if (s.dictionary) return;
    Dictionary dictionary;
    dictionary.reserve(s.keys.size());
    for (std::size_t i = 0; i < s.keys.size(); ++i)
      dictionary.emplace(s.keys[i], std::move(s.values[i]));
    s.dictionary = std::move(dictionary);
    s.keys.clear();
    s.keys.shrink_to_fit();
    s.values.clear();
    s.values.shrink_to_fit();
  }

  // Every key in claim-hash order.
  std::vector<TokenClaimHash> orderedKeys() const {
    if (!storage_->dictionary) return storage_->keys;
    std::vector<TokenClaimHash> keys;
    keys.reserve(storage_->dictionary->size());
    for (const auto& entry : *storage_->dictionary) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // In the settled form, the index of `key`.
  std::optional<std::size_t> compactIndex(const TokenClaimHash& key) const {
    if (storage_->dictionary) return std::nullopt;
    return settled_detail::find(storage_->keys, key);
  }

  // Calls `fn(key, value)` for every pair: in the hash table's own order
  // while mutable, in claim-hash order when settled.
  template <class F>
  void forEach(F&& fn) const {
    if (storage_->dictionary) {
      for (const auto& [key, value] : *storage_->dictionary) fn(key, value);
    } else {
      for (std::size_t i = 0; i < storage_->keys.size(); ++i)
        fn(storage_->keys[i], storage_->values[i]);
    }
  }

  bool operator==(const SettledMap& other) const {
    if (count() != other.count()) return false;
    bool equal = true;
    forEach([&](const TokenClaimHash& key, const V& value) {
      if (!equal) return;
      const V* theirs = other.find(key);
      equal = theirs && *theirs == value;
    });
    return equal;
  }

 private:
  struct Storage {
    std::optional<Dictionary> dictionary = Dictionary();
    std::vector<TokenClaimHash> keys;
    std::vector<V> values;
  };

  void makeUnique() {
    if (storage_.use_count() > 1) storage_ = std::make_shared<Storage>(*storage_);
  }

  std::shared_ptr<Storage> storage_;
};

// An array alternating keys and values. Reading gives a mutable map; a
// repeated key keeps its later value; an odd length fails.
template <class V>
Json toJson(const SettledMap<V>& map) {
  Json a = Json::array();
  map.forEach([&](const TokenClaimHash& key, const V& value) {
    a.push_back(toJson(key));
    a.push_back(toJson(value));
  });
  return a;
}

template <class V>
void fromJson(const Json& j, SettledMap<V>& out) {
  if (!j.is_array()) base::throwWrongType("an array of alternating claims and values", j);
  if (j.size() % 2 != 0)
    base::throwDecode("an array of alternating claims and values has an odd length");
  typename SettledMap<V>::Dictionary dictionary;
  dictionary.reserve(j.size() / 2);
  for (std::size_t i = 0; i < j.size(); i += 2) {
    TokenClaimHash key;
    V value{};
    try {
      fromJson(j[i], key);
      fromJson(j[i + 1], value);
    } catch (const base::JsonDecodeError& e) {
      base::throwDecode("[" + std::to_string(i) + "]: " + e.what());
    }
    dictionary.insert_or_assign(key, std::move(value));
  }
  out = SettledMap<V>(std::move(dictionary));
}

class SettledSet {
 public:
  SettledSet() : storage_(std::make_shared<Storage>()) {}
  SettledSet(std::initializer_list<TokenClaimHash> members) : SettledSet() {
    storage_->set->insert(members.begin(), members.end());
  }

  // The settled form of keys already ascending and distinct.
  static SettledSet settled(std::vector<TokenClaimHash> ascendingKeys) {
    SettledSet out;
    out.storage_->set.reset();
    out.storage_->keys = std::move(ascendingKeys);
    return out;
  }

  std::size_t count() const {
    return storage_->set ? storage_->set->size() : storage_->keys.size();
  }
  bool isEmpty() const { return count() == 0; }
  bool isSettled() const { return !storage_->set; }
  bool contains(const TokenClaimHash& key) const {
    if (storage_->set) return storage_->set->contains(key);
    return settled_detail::find(storage_->keys, key).has_value();
  }
  void insert(const TokenClaimHash& key) {
    makeMutable();
    storage_->set->insert(key);
  }
  void erase(const TokenClaimHash& key) {
    makeMutable();
    storage_->set->erase(key);
  }

  void compact();
  void makeMutable();

  template <class F>
  void forEach(F&& fn) const {
    if (storage_->set) {
      for (const auto& key : *storage_->set) fn(key);
    } else {
      for (const auto& key : storage_->keys) fn(key);
    }
  }

  bool operator==(const SettledSet& other) const;

 private:
  struct Storage {
    std::optional<std::unordered_set<TokenClaimHash>> set = std::unordered_set<TokenClaimHash>();
    std::vector<TokenClaimHash> keys;
  };

  void makeUnique() {
    if (storage_.use_count() > 1) storage_ = std::make_shared<Storage>(*storage_);
  }

  std::shared_ptr<Storage> storage_;
};

Json toJson(const SettledSet& set);
void fromJson(const Json& j, SettledSet& out);

}  // namespace oskel::engine
