/*
 * Runs the update library for one updater at a time. The first check that is due or asked for
 * loads and configures the library, and later checks reuse it. Library callbacks look up the
 * current updater under a lock and post an action; when that action runs it checks that the same
 * updater is still current before it touches any state. Events go through Apply, which logs them
 * and writes the state file only when the state changed. Once a start has failed, this updater
 * does not try again.
 */
#include "island/updates/sparkle_updater.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "base/never_destroyed.h"
#include "base/utf8.h"

namespace oskel::island {
namespace {

// The library's callbacks carry no context: one updater and one settings
// store are current at a time.
struct Current {
  std::mutex lock;
  SparkleUpdater* updater = nullptr;
  // Dispose leaves this set, so the library's settings calls still find their store during and
  // after cleanup. Shared ownership keeps a store alive for a call in progress when a new one
  // takes its place.
  std::shared_ptr<common::SparkleSettings> settings;
};
Current& current() {
  static base::NeverDestroyed<Current> c;
  return *c;
}

std::shared_ptr<common::SparkleSettings> currentSettings() {
  std::lock_guard<std::mutex> g(current().lock);
  return current().settings;
}

SparkleUpdater* currentUpdater() {
  std::lock_guard<std::mutex> g(current().lock);
  return current().updater;
}

// Compares addresses and does not follow the pointer, so a posted action can ask about an updater
// that was disposed in the meantime.
bool isCurrent(const SparkleUpdater* updater) {
  std::lock_guard<std::mutex> g(current().lock);
  return current().updater == updater;
}

}  // namespace

SparkleUpdater::SparkleUpdater(common::DirectUpdatePlan plan, std::string stateRoot,
                               common::Language language, LogLine log, Post post,
                               std::function<void()> quit, common::UpdateState initial,
                               Loader loader, UnixNow now)
    : plan_(std::move(plan)),
      stateRoot_(std::move(stateRoot)),
      language_(language),
      log_(std::move(log)),
      post_(std::move(post)),
      quit_(std::move(quit)),
      loader_(std::move(loader)),
      now_(now ? std::move(now) : UnixNow([] {
        // Unix seconds, used when the caller passes no clock.
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      })),
      state_(initial) {}

SparkleUpdater::~SparkleUpdater() {
  Dispose();
}

// The callbacks do not capture this updater. They find the current one when they are called, so
// the library may hold its copies for longer than the updater lives.
UpdateLibraryCallbacks SparkleUpdater::Callbacks() {
  auto event = [](common::SparkleEvent e) {
    return [e] {
      SparkleUpdater* self = currentUpdater();
      if (!self) return;
      self->post_("update event", [self, e] {
        // Asked a second time because Dispose can run between the posting and this action.
        if (isCurrent(self)) self->Apply(e);
      });
    };
  };
  using E = common::SparkleEvent;
  UpdateLibraryCallbacks c;
  c.Error = event(E::Error);
  c.Found = event(E::Found);
  c.NotFound = event(E::NotFound);
  c.Cancelled = event(E::Cancelled);
  c.Skipped = event(E::Skipped);
  c.Postponed = event(E::Postponed);
  c.Dismissed = event(E::Dismissed);
  // Answered at once on the library's thread, without asking the updater.
  c.CanShutdown = [] { return 1; };
  c.ShutdownRequest = [] {
    SparkleUpdater* self = currentUpdater();
    if (!self) return;
    self->post_("update shutdown", [self] {
      if (!isCurrent(self)) return;
      self->log_("updates: WinSparkle started the installer and asks Oskel to quit");
      if (self->quit_) self->quit_();
    });
  };
  c.RunInstaller = [](const std::u16string& installer) {
    // Only the file name goes to the log: /tmp/x/OskelSetup.exe is logged as OskelSetup.exe.
    std::string name = std::filesystem::path(base::utf16ToUtf8(installer)).filename().string();
    if (SparkleUpdater* self = currentUpdater())
      self->post_("update installer", [self, name] {
        if (isCurrent(self)) self->log_("updates: WinSparkle runs the verified installer " + name);
      });
    return 0;
  };
  c.ConfigRead = &SparkleUpdater::ConfigRead;
  c.ConfigWrite = [](const char* name, const char16_t* value) {
    auto settings = currentSettings();
    if (!settings || !name) return;
    // A null value is stored as empty text, not deleted.
    settings->Write(name, value ? base::utf16ToUtf8(value) : std::string());
  };
  c.ConfigDelete = [](const char* name) {
    if (auto settings = currentSettings(); settings && name) settings->Delete(name);
  };
  return c;
}

int SparkleUpdater::ConfigRead(const char* name, char16_t* buffer, std::size_t size) {
  // The library is the caller, so no exception may leave this function; a failing store or
  // conversion reads as "no value".
  try {
    auto settings = currentSettings();
    if (!settings || !name || !buffer) return 0;
    auto value = settings->Read(name);
    if (!value) return 0;
    std::u16string wide = base::utf8ToUtf16(*value);
    // The size counts UTF-16 units, ending zero included: "12345" needs 6, so a buffer of 5 is
    // refused and left untouched rather than filled with a cut value.
    if (wide.size() + 1 > size) return 0;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = u'\0';
    return 1;
  } catch (...) {
    return 0;
  }
}

// Both outcomes are remembered: a running library is reused and a failure is final. Dispose clears
// only started_, so a check after it goes through the whole start again.
bool SparkleUpdater::Start() {
  if (started_) return true;
  if (failed_) return false;
  try {
    auto loaded = loader_();
    // Thrown so that a load error and a refused key end in the same handler below.
    if (!loaded) throw std::runtime_error(loaded.error().message);
    library_ = std::move(*loaded);
    auto settings = std::make_shared<common::SparkleSettings>(stateRoot_);
    {
      std::lock_guard<std::mutex> g(current().lock);
      // Set before the library gets its settings functions, because those find the store only
      // here.
      current().settings = settings;
    }
    UpdateLibraryCallbacks callbacks = Callbacks();
    library_->SetConfigMethods(callbacks);
    library_->SetAppcastUrl(plan_.FeedUrl);
    if (library_->SetEddsaPublicKey(plan_.PublicKey) != 1)
      throw std::runtime_error("WinSparkle refused the update key");
    library_->SetAppDetails(u"Oskel", u"Oskel", base::utf8ToUtf16(plan_.DisplayVersion));
    library_->SetAppBuildVersion(base::utf8ToUtf16(plan_.BuildVersion));
    bool chinese = language_ == common::Language::SimplifiedChinese;
    library_->SetLang(chinese ? "zh_CN" : "en");
    // The library's own schedule stays off; CheckIfDue decides when a quiet check runs.
    library_->SetAutomaticCheckForUpdates(0);
    library_->SetCallbacks(callbacks);
    {
      std::lock_guard<std::mutex> g(current().lock);
      // Set before Init, since events may arrive on other threads as soon as the library runs and
      // are dropped while no updater is current.
      current().updater = this;
    }
    library_->Init();
    started_ = true;
    log_("updates: WinSparkle started (" + plan_.FeedUrl + "; build " + plan_.BuildVersion +
         ", shown as " + plan_.DisplayVersion + "; language " + (chinese ? "zh-CN" : "en") +
         "; settings in " + common::SparkleSettings::PathIn(stateRoot_) + ")");
    return true;
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> g(current().lock);
      if (current().updater == this) current().updater = nullptr;
    }
    library_.reset();
    failed_ = true;
    log_(std::string("updates: WinSparkle could not start: ") + e.what());
    // Replaces whatever state there was. It does not go through Apply because no library event
    // stands behind it.
    state_ = common::UpdateState::Resting().WithCheck(common::UpdateCheck::Failed);
    Publish();
    return false;
  }
}

void SparkleUpdater::CheckIfDue(bool allowed) {
  if (failed_) return;
  auto settings = currentSettings();
  // Before the first start there is no current store. A temporary one over the same folder answers
  // the question, so a check that is not due does not load the library.
  if (!settings) settings = std::make_shared<common::SparkleSettings>(stateRoot_);
  std::int64_t now = now_();
  if (!common::AutoUpdateCheck::Due(settings->Read("OskelAutoCheckTime"),
                                    settings->Read("LastCheckTime"), now, allowed))
    return;
  if (!Start()) return;
  // Written before the check runs, so a check that fails or gets no answer still counts as made.
  if (auto current = currentSettings()) current->Write("OskelAutoCheckTime", std::to_string(now));
  // Set before Apply, which reads it to tell a daily check from the user's own.
  daily_ = true;
  Apply(common::SparkleEvent::AutoCheckAsked);
  library_->CheckUpdateWithoutUi();
}

void SparkleUpdater::CheckNow() {
  if (!Start()) return;
  // The user's check takes over from a daily one still running; results from now on count as the
  // user's.
  daily_ = false;
  Apply(common::SparkleEvent::CheckAsked);
  library_->CheckUpdateWithUi();
}

void SparkleUpdater::Update() {
  if (!Start()) return;
  daily_ = false;
  Apply(common::SparkleEvent::InstallAsked);
  library_->CheckUpdateWithUiAndInstall();
}

void SparkleUpdater::Apply(common::SparkleEvent event) {
  auto old = state_;
  bool wasDaily = daily_;
  state_ = common::DirectUpdateStates::After(old, event, wasDaily);
  // Relies on the order of the enum: events from Found to Dismissed end the daily check, while
  // AutoCheckAsked lies outside the range and keeps the flag for the result to come.
  if (event >= common::SparkleEvent::Found && event <= common::SparkleEvent::Dismissed)
    daily_ = false;
  std::string line = "updates: " + std::string(common::toString(event));
  if (wasDaily) line += " (daily check)";
  if (!(state_ == old))
    line += " -> " + std::string(common::toString(state_.Phase)) + "/" +
            std::string(common::toString(state_.Check));
  log_(line);
  if (!(state_ == old)) Publish();
}

void SparkleUpdater::Publish() {
  auto written = common::UpdateStateFile::Write(stateRoot_, state_);
  // A failed write is only logged; the state in memory stands.
  if (!written) log_("updates: state not written: " + written.error().message);
}

void SparkleUpdater::Dispose() {
  // Makes a second call do nothing, as when the destructor follows an explicit Dispose.
  if (!started_) return;
  started_ = false;
  try {
    // Called without the lock, because callbacks that arrive during cleanup need to take it.
    library_->Cleanup();
  } catch (const std::exception& e) {
    log_(std::string("updates: cleanup: ") + e.what());
  }
  std::lock_guard<std::mutex> g(current().lock);
  if (current().updater == this) current().updater = nullptr;
}

}  // namespace oskel::island
