#pragma once
// Two small values that token sources keep in their state.
//
// `TokenSnapshotMemo` answers a scan with the snapshot built last time, read
// nothing, while the source's summary of its inputs is unchanged and no
// session has yet aged out of the source's look-back window. Scans with live
// agent rows are never served from it, nor a scan after one that had them.
//
// `TokenIndirect` keeps a large value in a shared box so that copying the
// enclosing record copies a reference; the first write through a shared copy
// copies the value.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/model/token_records.h"

namespace oskel::engine {

class TokenSnapshotMemo {
 public:
  std::optional<TokenRecordSnapshot> reused(const std::string& key, Instant at,
                                            bool hasLiveRows) const;
  void store(TokenRecordSnapshot snapshot, std::string key, double lookbackSeconds,
             bool hasLiveRows);

  Instant expiry() const { return expiry_; }

 private:
  std::optional<TokenRecordSnapshot> snapshot_;
  std::optional<std::string> key_;
  Instant expiry_;
  bool hadLiveRows_ = false;
};

template <class T>
class TokenIndirect {
 public:
  TokenIndirect() : storage_(std::make_shared<T>()) {}
  explicit TokenIndirect(T value) : storage_(std::make_shared<T>(std::move(value))) {}

  const T& value() const { return *storage_; }
  // The value to change in place, made this wrapper's own first.
  T& mutableValue() {
    if (storage_.use_count() > 1) storage_ = std::make_shared<T>(*storage_);
    return *storage_;
  }

  bool operator==(const TokenIndirect& other) const {
    return storage_ == other.storage_ || *storage_ == *other.storage_;
  }

 private:
  std::shared_ptr<T> storage_;
};

}  // namespace oskel::engine
