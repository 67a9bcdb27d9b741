// Project cards from the history file: the store hands its card reader the
// file and the revisions that let it reuse earlier answers, and drops an
// answer that a write may have outdated while the read ran off the lock.

#include "engine/core/history/engine_history_store.h"

namespace oskel::engine {

void EngineHistoryStore::setSummaryReadConfiguration(Configure configure) {
  std::lock_guard guard(lock_);
  summaryReadConfiguration_ = std::move(configure);
}

std::optional<EngineHistoryStore::ProjectCardContext> EngineHistoryStore::projectCardContext(
    const std::optional<std::string>& projectID) {
  std::lock_guard guard(lock_);
  // Until every run is written the file would answer for less than the store knows.
  if (!enabled_ || state_.kind != Persistence::Kind::persisted || !pendingCompletions_.empty())
    return std::nullopt;
  ProjectCardContext context{cardRevision_, cardRevision_, summaryReadConfiguration_};
  if (projectID) {
    auto it = cardProjectRevisions_.find(*projectID);
    context.readRevision = it == cardProjectRevisions_.end() ? 0 : it->second;
  }
  return context;
}

std::optional<ProjectLifetimeFacts> EngineHistoryStore::requestedProjectLifetime(
    const ProjectCardIdentity& identity, const TokenCalendar& timeZone, Instant now) {
  auto before = projectCardContext(identity.id.rawValue);
  if (!before) return std::nullopt;
  auto facts = projectCardReader_.lifetime(file_, identity, timeZone, now, before->readRevision,
                                           before->configure);
  auto after = projectCardContext(identity.id.rawValue);
  if (!after || after->readRevision != before->readRevision) return std::nullopt;
  return facts;
}

std::optional<ProjectAlbumPage> EngineHistoryStore::requestedProjectAlbum(
    const std::vector<ProjectCardIdentity>& identities, std::int64_t limit,
    const std::optional<ProjectAlbumCursor>& cursor, Instant now) {
  auto before = projectCardContext(std::nullopt);
  if (!before) return std::nullopt;
  if (cursor &&
      (cursor->revision != before->cardRevision || cursor->readerInstance != cardReaderInstance_))
    return std::nullopt;
  auto page = projectCardReader_.album(file_, identities, limit, cursor, now, before->cardRevision,
                                       cardReaderInstance_, before->configure);
  auto after = projectCardContext(std::nullopt);
  if (!after || after->cardRevision != before->cardRevision) return std::nullopt;
  return page;
}

}  // namespace oskel::engine
