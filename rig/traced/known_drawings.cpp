#include "rig/traced/known_drawings.h"

#include "base/crypto.h"

namespace oskel::rig::traced {

KnownDrawings::KnownDrawings(SceneMemory& memory, std::size_t keptBytes)
    : memory_(memory), keptBytes_(keptBytes) {}

KnownDrawings& KnownDrawings::Process() {
  static KnownDrawings* const known = new KnownDrawings(SceneMemory::Process());
  return *known;
}

std::string KnownDrawings::Digest(std::string_view bytes) {
  return base::sha256Hex(bytes);
}

std::shared_ptr<const Performance> KnownDrawings::Read(std::string_view bytes) {
  return Read(bytes, Digest(bytes));
}

std::shared_ptr<const Performance> KnownDrawings::Read(std::string_view bytes,
                                                       const std::string& digest) {
  {
    std::lock_guard hold(lock_);
    if (auto it = parsedByDigest_.find(digest); it != parsedByDigest_.end()) {
      parsed_.splice(parsed_.begin(), parsed_, it->second);
      return it->second->Parsed;
    }
    if (auto it = refusals_.find(digest); it != refusals_.end()) {
      const Refusal& r = it->second;
      if (r.Budget) throw BudgetError(r.Words);
      throw RigError(r.Kind, r.Words);
    }
    ++reads_;
  }
  std::shared_ptr<const Performance> parsed;
  try {
    // What is kept read gives way to what is read now.
    parsed = GivingWay([&] { return Performance::Load(bytes, memory_); });
  } catch (const RoomHeldError&) {
    throw;
  } catch (const BudgetError& e) {
    // One read over its budget may be the machine's (a clock that charged
    // time slept): no verdict yet, and the next read of the same bytes
    // decides; a read that costs too much overruns again then.
    if (OverranOnce(digest)) KeepRefusal(digest, {RigError::Kind::InvalidData, e.what(), true});
    throw;
  } catch (const RigError& e) {
    KeepRefusal(digest, {e.kind(), e.what(), false});
    throw;
  }
  {
    std::lock_guard hold(lock_);
    overranOnce_.erase(digest);
  }
  KeepParsed(digest, parsed);
  return parsed;
}

bool KnownDrawings::OverranOnce(const std::string& digest) {
  std::lock_guard hold(lock_);
  if (overranOnce_.erase(digest)) return true;
  // A few hundred bytes each, bounded as the refusals are.
  if (overranOnce_.size() >= kRefusals) overranOnce_.erase(overranOnce_.begin());
  overranOnce_.insert(digest);
  return false;
}

void KnownDrawings::KeepParsed(const std::string& digest,
                               std::shared_ptr<const Performance> parsed) {
  std::lock_guard hold(lock_);
  if (parsedByDigest_.count(digest)) return;  // read at once by another thread
  parsed_.push_front({digest, std::move(parsed)});
  parsedByDigest_[digest] = parsed_.begin();
  parsedBytes_ += parsed_.front().Parsed->ParsedBytes;
  while (parsed_.size() > 1 && (parsed_.size() > kKept || parsedBytes_ > keptBytes_)) {
    parsedBytes_ -= parsed_.back().Parsed->ParsedBytes;
    parsedByDigest_.erase(parsed_.back().Digest);
    parsed_.pop_back();
  }
}

void KnownDrawings::KeepRefusal(const std::string& digest, Refusal refusal) {
  std::lock_guard hold(lock_);
  if (!refusals_.emplace(digest, std::move(refusal)).second) return;
  refusalOrder_.push_back(digest);
  if (refusalOrder_.size() > kRefusals) {
    refusals_.erase(refusalOrder_.front());
    refusalOrder_.pop_front();
  }
}

std::size_t KnownDrawings::Reads() const {
  std::lock_guard hold(lock_);
  return reads_;
}

std::size_t KnownDrawings::KeptBytes() const {
  std::lock_guard hold(lock_);
  return parsedBytes_;
}

bool KnownDrawings::LetGo() {
  std::list<Kept> gone;
  {
    std::lock_guard hold(lock_);
    gone.swap(parsed_);
    parsedByDigest_.clear();
    parsedBytes_ = 0;
  }
  // Destroyed outside the lock: a document gives its room back as it goes.
  return !gone.empty();
}

}  // namespace oskel::rig::traced
