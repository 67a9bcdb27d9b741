/*
 * Keeps one accepted catalogue in step across memory, three files on disk and the pack listing.
 * Text from the cache and text from the server take the same path: signature check, floor check,
 * then adoption as current_, preview lookup, Publish and garbage collection. Refresh first waits
 * for the single restore run, so the floor and the cached text are loaded before the server's
 * answer is judged. Both work under lock_, while the sequence number has a lock of its own for
 * outside readers.
 */
#include "shop/online/catalogue_store.h"

#include "base/crypto.h"
#include "common/packs/pack_shelf.h"
#include "shop/store/installed_packs.h"

namespace oskel::shop {

CatalogueStore::CatalogueStore(ShopClient& client, ShopPaths paths, ShopTrust trust,
                               PackCatalog& catalog, std::string programVersion,
                               std::optional<RigNames> rigs)
    : client_(client),
      paths_(paths),
      trust_(trust),
      previews_(paths, rigs),
      catalog_(catalog),
      programVersion_(std::move(programVersion)),
      rigs_(rigs ? *rigs : PackDescriptor::DefaultRigs()) {}

std::shared_future<void> CatalogueStore::Restore() {
  std::lock_guard<std::mutex> lock(restoreLock_);
  // The future is kept, so the cache is read once and a failed restore throws the same exception
  // to every later caller.
  if (!restore_) restore_ = std::async(std::launch::async, [this] { RestoreCache(); }).share();
  return *restore_;
}

std::optional<std::int64_t> CatalogueStore::CurrentSequence() const {
  // Does not take lock_, which Refresh holds across its network calls; a reader would otherwise
  // wait for the server.
  std::lock_guard<std::mutex> lock(sequenceLock_);
  return sequence_;
}

// With a floor of 5, sequence 6 passes, 5 passes if its text has the recorded hash, and 4 or a
// different text under 5 is refused. With no floor anything passes.
void CatalogueStore::CheckFloor(const SignedCatalogue& catalogue) const {
  if (!floor_) return;
  if (catalogue.Sequence > floor_->first) return;
  if (catalogue.Sequence == floor_->first && base::sha256Hex(catalogue.Text) == floor_->second)
    return;
  throw PackVerificationException("catalogue older than one already seen");
}

void CatalogueStore::WriteFloor(const SignedCatalogue& catalogue) {
  std::string hash = base::sha256Hex(catalogue.Text);
  base::Json doc = {{"seq", catalogue.Sequence}, {"hash", hash}};
  paths_.WriteAtomic(FloorFile(), doc.dump());
  // Set after the file is written, so a write that throws leaves the floor in memory as it was.
  floor_ = std::make_pair(catalogue.Sequence, hash);
}

// Saves the rows the listing remembers at this moment, so Remember has to run first for a new
// catalogue's rows to be in the receipt.
void CatalogueStore::WriteReceipt(const std::string& text, const std::optional<std::string>& etag) {
  base::Json doc = {{"text", text},
                    {"etag", etag ? base::Json(*etag) : base::Json(nullptr)},
                    {"rows", PackCatalog::WriteRows(catalog_.RememberedRows())}};
  paths_.WriteAtomic(ReceiptFile(), doc.dump());
}

void CatalogueStore::ReadUnreadable() {
  auto bytes = paths_.ReadSmall(UnreadableFile(), kSmallLimit);
  if (!bytes) return;
  auto doc = Json::Parse(*bytes);
  if (!doc || !doc->IsObject()) return;
  for (const JsonMember& member : doc->members) {
    // A member of the wrong shape is passed over by itself and the other records still load.
    if (!member.value.IsObject()) continue;
    auto version = member.value.Integer("version");
    const std::string* rig = member.value.StringMember("rig");
    if (version && rig) unreadable_[member.name] = {*version, *rig};
  }
}

void CatalogueStore::WriteUnreadable() {
  base::Json doc = base::Json::object();
  for (const auto& [id, record] : unreadable_)
    doc[id] = base::Json{{"version", record.first}, {"rig", record.second}};
  paths_.WriteAtomic(UnreadableFile(), doc.dump());
}

// A preview whose rig was unknown is left alone while the version is the same and the rig is still
// missing from rigs_. A new pack version, or a program that knows the rig, makes it eligible
// again.
bool CatalogueStore::Skipped(const CatalogueEntry& entry) const {
  auto at = unreadable_.find(entry.Id);
  return at != unreadable_.end() && at->second.first == entry.Version &&
         !rigs_.count(at->second.second);
}

// The entries this program lists: the compatible ones whose id the pack
// shelf and the shop's commands can carry (a longer id, or one with "-",
// would download but never show).
std::vector<CatalogueEntry> CatalogueStore::Listed(const SignedCatalogue& catalogue) const {
  std::vector<CatalogueEntry> out;
  for (CatalogueEntry& entry : SignedCatalogue::Compatible(catalogue, programVersion_))
    if (common::PackShelf::ValidId(entry.Id)) out.push_back(std::move(entry));
  return out;
}

void CatalogueStore::Publish(const SignedCatalogue& catalogue) {
  std::vector<PackRow> rows;
  std::map<std::string, PreviewBank> banks;
  std::map<std::string, std::int64_t> versions;
  for (const CatalogueEntry& entry : Listed(catalogue)) {
    rows.push_back(entry.Row());
    versions[entry.Id] = entry.Version;
    // A pack without a bank is still listed, just without its preview.
    if (auto bank = banks_.find(entry.Id); bank != banks_.end()) banks[entry.Id] = bank->second;
  }
  catalog_.Publish(rows, catalogue.Price, banks, versions);
}

void CatalogueStore::CollectGarbage(const SignedCatalogue& catalogue) {
  std::set<std::string> keep;
  // Goes over all entries, not the listed ones, so previews of packs this program does not list
  // are kept as well.
  for (const CatalogueEntry& entry : catalogue.Entries)
    if (entry.Preview) keep.insert(entry.Preview->Sha256);
  for (const auto& [id, bank] : banks_) {
    std::string name = bank.Directory.substr(bank.Directory.find_last_of('/') + 1);
    // The folder name ends in the 64 hex digits of the preview's SHA-256. For "owls-" and a hash
    // the name has 69 characters, and the part from index 5 on is the hash. This keeps a bank
    // still held in memory even if the catalogue has moved to another preview.
    if (name.size() >= 64) keep.insert(name.substr(name.size() - 64));
  }
  previews_.CollectGarbage(keep);
}

// Loads the unreadable records and the floor before the receipt, since Skipped and CheckFloor
// depend on them. Without a receipt the floor still stands and will be applied to the server's
// first answer.
void CatalogueStore::RestoreCache() {
  std::lock_guard<std::mutex> lock(lock_);
  ReadUnreadable();
  if (auto bytes = paths_.ReadSmall(FloorFile(), kSmallLimit)) {
    auto doc = Json::Parse(*bytes);
    auto seq = doc && doc->IsObject() ? doc->Integer("seq") : std::nullopt;
    const std::string* hash = doc && doc->IsObject() ? doc->StringMember("hash") : nullptr;
    // An unreadable floor is not given up: the verified receipt below sets
    // it again, as after the file was deleted, so a replayed older
    // catalogue still meets a floor.
    if (seq && hash) floor_ = std::make_pair(*seq, *hash);
  }
  auto bytes = paths_.ReadSmall(ReceiptFile(), kReceiptLimit);
  if (!bytes) return;
  auto doc = Json::Parse(*bytes);
  const std::string* text = doc && doc->IsObject() ? doc->StringMember("text") : nullptr;
  if (text == nullptr) throw PackVerificationException("receipt");
  const std::string* etag = doc->StringMember("etag");
  auto catalogue = SignedCatalogue::Validate(*text, trust_);
  if (!catalogue) throw PackVerificationException("cached catalogue");
  CheckFloor(*catalogue);
  // Moves the floor up when the receipt is newer, as after a stop between the two writes in
  // Refresh, and recreates it when the file was lost.
  WriteFloor(*catalogue);
  current_ = *catalogue;
  etag_ = etag ? std::optional<std::string>(*etag) : std::nullopt;
  {
    std::lock_guard<std::mutex> sequence(sequenceLock_);
    sequence_ = catalogue->Sequence;
  }
  if (const JsonValue* rows = doc->Find("rows")) {
    if (auto read = PackCatalog::ReadRows(*rows)) catalog_.Remember(*read);
  }
  for (const CatalogueEntry& entry : Listed(*catalogue)) {
    if (entry.Tier != PackTier::Paid || Skipped(entry)) continue;
    InstalledPacks::IgnoringRecoverable([&] {
      // Looks at previews on disk and asks the server for none; a pack not found here is left to
      // the next Refresh.
      if (auto bank = previews_.Cached(entry)) banks_[entry.Id] = *bank;
    });
  }
  Publish(*catalogue);
  CollectGarbage(*catalogue);
}

bool CatalogueStore::Refresh(std::stop_token stop) {
  if (!trust_.Key) return false;
  try {
    // Must come before lock_ is taken: RestoreCache runs on another thread and needs the same
    // lock, so waiting for it with the lock held would never end.
    Restore().get();
  } catch (const std::exception& e) {
    // A recoverable restore failure, such as a damaged receipt, does not end the refresh; it goes
    // on with no current catalogue and no entity tag.
    if (!InstalledPacks::Recoverable(e)) throw;
  }
  std::lock_guard<std::mutex> lock(lock_);
  if (stop.stop_requested()) throw CancelledException();
  CatalogueResponse answer = client_.Catalogue(etag_, stop);
  bool changed = false;
  if (answer.Text) {
    auto catalogue = SignedCatalogue::Validate(*answer.Text, trust_);
    if (!catalogue) throw ShopFailure(ShopFailureKind::Response);
    // A second text under the sequence number in use is a bad answer, not
    // an old one; anything below the floor is an old one.
    if (current_ && catalogue->Sequence == current_->Sequence && catalogue->Text != current_->Text)
      throw ShopFailure(ShopFailureKind::Response);
    CheckFloor(*catalogue);
    // Matters when WriteFloor failed after current_ was set. With the floor at 5 and current_ at
    // 7, an answer of 6 passes CheckFloor and is refused here.
    if (current_ && catalogue->Sequence < current_->Sequence)
      throw ShopFailure(ShopFailureKind::Response);
    changed = !current_ || current_->Text != catalogue->Text;
    std::vector<PackRow> rows;
    for (const CatalogueEntry& entry : catalogue->Entries) rows.push_back(entry.Row());
    catalog_.Remember(rows);
    // Written before the floor: a stop in between leaves a receipt newer than the floor, which a
    // restore accepts, while the opposite order would leave a receipt the floor refuses. current_
    // and etag_ follow the write, so the tag sent to the server belongs to a text that was stored.
    WriteReceipt(*answer.Text, answer.ETag);
    current_ = *catalogue;
    etag_ = answer.ETag;
    {
      std::lock_guard<std::mutex> sequence(sequenceLock_);
      sequence_ = catalogue->Sequence;
    }
    WriteFloor(*catalogue);
  } else if (!current_) {
    // An answer without text means the catalogue is unchanged, which makes no sense when there is
    // none to keep.
    throw ShopFailure(ShopFailureKind::Response);
  }
  bool incomplete = false;
  for (const CatalogueEntry& entry : Listed(*current_)) {
    if (entry.Tier != PackTier::Paid || Skipped(entry)) continue;
    auto held = banks_.find(entry.Id);
    // Both the version and the folder name, such as "owls-" and the hash, must match; a new
    // preview under an old version is therefore brought in again.
    if (held != banks_.end() && entry.Preview && held->second.Descriptor.Version == entry.Version &&
        held->second.Directory.substr(held->second.Directory.find_last_of('/') + 1) ==
            entry.Id + "-" + entry.Preview->Sha256)
      continue;
    try {
      if (auto bank = previews_.Cached(entry)) {
        banks_[entry.Id] = *bank;
        continue;
      }
      std::string bytes = client_.Preview(entry, stop);
      banks_[entry.Id] = previews_.Install(bytes, entry);
    } catch (const CancelledException&) {
      throw;
    } catch (const UnknownRigException& e) {
      // Remembered by version so that later refreshes skip this preview instead of downloading it
      // again. This refresh still counts as incomplete.
      unreadable_[entry.Id] = {entry.Version, e.Rig};
      InstalledPacks::IgnoringRecoverable([&] { WriteUnreadable(); });
      incomplete = true;
    } catch (const std::exception&) {
      incomplete = true;
    }
  }
  // Runs even when previews are missing. The exception comes after it, so the caller learns of the
  // gap while the new catalogue stays in force and a later refresh tries the missing previews
  // again.
  Publish(*current_);
  CollectGarbage(*current_);
  if (incomplete) throw PackVerificationException("a preview could not be brought in");
  return changed;
}

}  // namespace oskel::shop
