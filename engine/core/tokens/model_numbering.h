#pragma once
// Models numbered densely as they are first met (0, 1, 2, ...), for folds
// and reports that group records by model. A run of records mostly carries
// a handful of models and keeps one for a while, so the last model and a
// short list are compared before any key is hashed; the model before the
// last is kept too, for records that take turns between two.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/core/model/token_keys.h"
#include "engine/core/tokens/byte_text.h"
#include "engine/core/tokens/flat_index.h"

namespace oskel::engine {

class ModelNumbering {
 public:
  // The number of `key`, which is kept by reference when it is new: it must
  // outlive the numbering. The checks against the last two models are
  // inline: a fold asks once per record and mostly finds one of them.
  [[gnu::always_inline]] std::uint32_t number(const TokenModelKey& key) {
    if (last_ < keys_.size() && sameModelKey(*keys_[last_], key)) return last_;
    // Records that take turns between two models find the other one here.
    if (before_ < keys_.size() && sameModelKey(*keys_[before_], key)) {
      std::swap(last_, before_);
      return last_;
    }
    return searched(key);
  }

  // By number.
  const std::vector<const TokenModelKey*>& keys() const { return keys_; }

 private:
  [[gnu::noinline]] std::uint32_t searched(const TokenModelKey& key) {
    before_ = last_;
    if (keys_.size() <= kCompared) {
      for (std::uint32_t i = 0; i < keys_.size(); ++i) {
        if (sameModelKey(*keys_[i], key)) return last_ = i;
      }
    }
    const auto next = static_cast<std::uint32_t>(keys_.size());
    std::uint32_t found = index_.findOrAdd(std::hash<TokenModelKey>{}(key), [&](std::uint32_t i) {
      return sameModelKey(*keys_[i], key);
    });
    if (found == FlatIndex::kAbsent) {
      found = next;
      keys_.push_back(&key);
    }
    return last_ = found;
  }

  static constexpr std::size_t kCompared = 8;
  std::vector<const TokenModelKey*> keys_;
  FlatIndex index_{16};
  std::uint32_t last_ = UINT32_MAX;
  std::uint32_t before_ = UINT32_MAX;  // the number given before `last_`
};

}  // namespace oskel::engine
