/*
 * Loads WinSparkle.dll, binds its functions by name and wraps them as an UpdateLibrary. The
 * library accepts plain function pointers, so it is given static functions that look up the real
 * callback in one block shared by the whole process. Keep fills that block before the pointers are
 * handed over. Each static function copies its callback under the lock and calls it after letting
 * go. Load returns only a fully bound library, which is why the wrappers call their pointers
 * without testing them.
 */
#include <windows.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>

#include "island/updates/update_library.h"

namespace oskel::island {
namespace {

// The library's block of settings callbacks, as its header lays it out.
struct ConfigMethods {
  // The order and types of these fields must match what the library expects, since it reads the
  // block as raw memory.
  int (*read)(const char* name, wchar_t* buffer, std::size_t size, void* user);
  void (*write)(const char* name, const wchar_t* value, void* user);
  void (*remove)(const char* name, void* user);
  // Handed over as null; the functions below ignore it.
  void* user;
};

using Plain = void (*)();
using Asks = int (*)();
using RunsInstaller = int (*)(const wchar_t*);

// The library calls back on threads of its own and passes no context
// (but to the settings callbacks): what it calls is kept here, set before
// the library starts and kept for the life of the process.
std::mutex callbacksLock;
// Created on first use and not destroyed at exit, so a library thread that calls late still finds
// it.
UpdateLibraryCallbacks& callbacks() {
  static auto* held = new UpdateLibraryCallbacks();
  return *held;
}
// A plain pointer cannot carry which event it stands for. The template argument gives each event a
// function, and so an address, of its own.
template <std::function<void()> UpdateLibraryCallbacks::*Member>
void relay() {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> g(callbacksLock);
    // Copied so that the call runs without the lock. A callback that led back to Keep would
    // otherwise block for good, as this mutex cannot be taken twice by one thread.
    f = callbacks().*Member;
  }
  if (f) f();
}
int canShutdown() {
  std::function<int()> f;
  {
    std::lock_guard<std::mutex> g(callbacksLock);
    f = callbacks().CanShutdown;
  }
  // With no callback set the answer is 0, not a silent yes.
  return f ? f() : 0;
}
int runInstaller(const wchar_t* path) {
  std::function<int(const std::u16string&)> f;
  {
    std::lock_guard<std::mutex> g(callbacksLock);
    f = callbacks().RunInstaller;
  }
  // 0 leaves the installer to the library, the same answer the updater gives.
  if (!f || !path) return 0;
  // On Windows wchar_t is 16 bits wide, so the text is read in place and wcslen counts the same
  // units as char16_t.
  return f(std::u16string(reinterpret_cast<const char16_t*>(path), std::wcslen(path)));
}
int configRead(const char* name, wchar_t* buffer, std::size_t size, void*) {
  std::function<int(const char*, char16_t*, std::size_t)> f;
  {
    std::lock_guard<std::mutex> g(callbacksLock);
    f = callbacks().ConfigRead;
  }
  // Size passes through unchanged because both sides count 16-bit units. A missing callback, name
  // or buffer reads as "no value".
  return f && name && buffer ? f(name, reinterpret_cast<char16_t*>(buffer), size) : 0;
}
void configWrite(const char* name, const wchar_t* value, void*) {
  std::function<void(const char*, const char16_t*)> f;
  {
    std::lock_guard<std::mutex> g(callbacksLock);
    f = callbacks().ConfigWrite;
  }
  // A null value is dropped here and leaves the stored setting as it was.
  if (f && name && value) f(name, reinterpret_cast<const char16_t*>(value));
}
void configDelete(const char* name, void*) {
  std::function<void(const char*)> f;
  {
    std::lock_guard<std::mutex> g(callbacksLock);
    f = callbacks().ConfigDelete;
  }
  if (f && name) f(name);
}

// The pointer belongs to the given text and ends with it, so it serves only for the length of one
// call.
const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Bind has to succeed before any other method is called: until then the pointers are null.
class WinSparkle final : public UpdateLibrary {
 public:
  // Holds the module without owning it; destroying this object does not unload the library.
  explicit WinSparkle(HMODULE module) : module_(module) {}

  // Every entry point, or the name of the first one missing.
  std::string Bind() {
    // Stays empty when everything was found. Binding goes on after a miss, but only the first
    // missing name is kept.
    std::string missing;
    auto bind = [&](auto& slot, const char* name) {
      FARPROC at = ::GetProcAddress(module_, name);
      if (!at && missing.empty()) missing = name;
      // The slot's own type decides the cast, so each member must be declared with the exact
      // signature of the entry point. The step through void (*)() is the usual neutral type for
      // such casts.
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
          reinterpret_cast<void (*)()>(at));
    };
    // The names are looked up at run time: a misspelt one compiles and shows only when Load fails.
    bind(init_, "win_sparkle_init");
    bind(cleanup_, "win_sparkle_cleanup");
    bind(setLang_, "win_sparkle_set_lang");
    bind(setAppcastUrl_, "win_sparkle_set_appcast_url");
    bind(setEddsaPublicKey_, "win_sparkle_set_eddsa_public_key");
    bind(setAppDetails_, "win_sparkle_set_app_details");
    bind(setAppBuildVersion_, "win_sparkle_set_app_build_version");
    bind(setConfigMethods_, "win_sparkle_set_config_methods");
    bind(setAutomaticCheck_, "win_sparkle_set_automatic_check_for_updates");
    bind(setError_, "win_sparkle_set_error_callback");
    bind(setCanShutdown_, "win_sparkle_set_can_shutdown_callback");
    bind(setShutdownRequest_, "win_sparkle_set_shutdown_request_callback");
    bind(setFound_, "win_sparkle_set_did_find_update_callback");
    bind(setNotFound_, "win_sparkle_set_did_not_find_update_callback");
    bind(setCancelled_, "win_sparkle_set_update_cancelled_callback");
    bind(setSkipped_, "win_sparkle_set_update_skipped_callback");
    bind(setPostponed_, "win_sparkle_set_update_postponed_callback");
    bind(setDismissed_, "win_sparkle_set_update_dismissed_callback");
    bind(setRunInstaller_, "win_sparkle_set_user_run_installer_callback");
    bind(checkWithUi_, "win_sparkle_check_update_with_ui");
    bind(checkWithUiAndInstall_, "win_sparkle_check_update_with_ui_and_install");
    bind(checkWithoutUi_, "win_sparkle_check_update_without_ui");
    return missing;
  }

  void SetConfigMethods(const UpdateLibraryCallbacks& given) override {
    // Comes before the pointers are handed over, so a settings call made straight away finds its
    // callback.
    Keep(given);
    // Allocated once and never freed: the library holds on to it.
    static auto* methods = new ConfigMethods{configRead, configWrite, configDelete, nullptr};
    setConfigMethods_(methods);
  }
  void SetAppcastUrl(const std::string& url) override { setAppcastUrl_(url.c_str()); }
  int SetEddsaPublicKey(const std::string& key) override { return setEddsaPublicKey_(key.c_str()); }
  void SetAppDetails(const std::u16string& company, const std::u16string& app,
                     const std::u16string& version) override {
    setAppDetails_(wide(company), wide(app), wide(version));
  }
  void SetAppBuildVersion(const std::u16string& build) override {
    setAppBuildVersion_(wide(build));
  }
  void SetLang(const std::string& language) override { setLang_(language.c_str()); }
  void SetAutomaticCheckForUpdates(int on) override { setAutomaticCheck_(on); }
  void SetCallbacks(const UpdateLibraryCallbacks& given) override {
    // Stored first for the same reason: an event that fires during the lines below already has its
    // target.
    Keep(given);
    // The library receives only these fixed functions. A later updater changes what they reach
    // through Keep, not the pointers themselves.
    setError_(relay<&UpdateLibraryCallbacks::Error>);
    setCanShutdown_(canShutdown);
    setShutdownRequest_(relay<&UpdateLibraryCallbacks::ShutdownRequest>);
    setFound_(relay<&UpdateLibraryCallbacks::Found>);
    setNotFound_(relay<&UpdateLibraryCallbacks::NotFound>);
    setCancelled_(relay<&UpdateLibraryCallbacks::Cancelled>);
    setSkipped_(relay<&UpdateLibraryCallbacks::Skipped>);
    setPostponed_(relay<&UpdateLibraryCallbacks::Postponed>);
    setDismissed_(relay<&UpdateLibraryCallbacks::Dismissed>);
    setRunInstaller_(runInstaller);
  }
  void Init() override { init_(); }
  void Cleanup() override { cleanup_(); }
  void CheckUpdateWithUi() override { checkWithUi_(); }
  void CheckUpdateWithUiAndInstall() override { checkWithUiAndInstall_(); }
  void CheckUpdateWithoutUi() override { checkWithoutUi_(); }

 private:
  // The settings callbacks and the event callbacks come in two calls; each
  // keeps what the other set.
  static void Keep(const UpdateLibraryCallbacks& given) {
    std::lock_guard<std::mutex> g(callbacksLock);
    auto& held = callbacks();
    auto take = [](auto& slot, const auto& from) {
      // An empty function leaves the slot alone, so a callback can be replaced here but not
      // removed.
      if (from) slot = from;
    };
    take(held.Error, given.Error);
    take(held.Found, given.Found);
    take(held.NotFound, given.NotFound);
    take(held.Cancelled, given.Cancelled);
    take(held.Skipped, given.Skipped);
    take(held.Postponed, given.Postponed);
    take(held.Dismissed, given.Dismissed);
    take(held.CanShutdown, given.CanShutdown);
    take(held.ShutdownRequest, given.ShutdownRequest);
    take(held.RunInstaller, given.RunInstaller);
    take(held.ConfigRead, given.ConfigRead);
    take(held.ConfigWrite, given.ConfigWrite);
    take(held.ConfigDelete, given.ConfigDelete);
  }

  // The library stays loaded for the life of the process: its threads may
  // still run after cleanup.
  HMODULE module_;
  // These pointers are null until Bind fills them, and Load discards the object if any stays null.
  void (*init_)() = nullptr;
  void (*cleanup_)() = nullptr;
  void (*setLang_)(const char*) = nullptr;
  void (*setAppcastUrl_)(const char*) = nullptr;
  int (*setEddsaPublicKey_)(const char*) = nullptr;
  void (*setAppDetails_)(const wchar_t*, const wchar_t*, const wchar_t*) = nullptr;
  void (*setAppBuildVersion_)(const wchar_t*) = nullptr;
  void (*setConfigMethods_)(ConfigMethods*) = nullptr;
  void (*setAutomaticCheck_)(int) = nullptr;
  void (*setError_)(Plain) = nullptr;
  void (*setCanShutdown_)(Asks) = nullptr;
  void (*setShutdownRequest_)(Plain) = nullptr;
  void (*setFound_)(Plain) = nullptr;
  void (*setNotFound_)(Plain) = nullptr;
  void (*setCancelled_)(Plain) = nullptr;
  void (*setSkipped_)(Plain) = nullptr;
  void (*setPostponed_)(Plain) = nullptr;
  void (*setDismissed_)(Plain) = nullptr;
  void (*setRunInstaller_)(RunsInstaller) = nullptr;
  void (*checkWithUi_)() = nullptr;
  void (*checkWithUiAndInstall_)() = nullptr;
  void (*checkWithoutUi_)() = nullptr;
};

}  // namespace

base::Expected<std::unique_ptr<UpdateLibrary>> UpdateLibrary::Load() {
  // Only the program's own folder and the system's: never a library that
  // lies in the current folder or on the search path.
  HMODULE module =
      ::LoadLibraryExW(L"WinSparkle.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module)
    return base::Error{"WinSparkle.dll could not be loaded: " +
                       std::system_category().message(static_cast<int>(::GetLastError()))};
  auto library = std::make_unique<WinSparkle>(module);
  std::string missing = library->Bind();
  // The one place where the module is unloaded: none of its entry points has been called yet. The
  // object still holds the handle afterwards but does not use it when destroyed.
  if (!missing.empty()) {
    ::FreeLibrary(module);
    return base::Error{"WinSparkle.dll has no entry point " + missing};
  }
  return std::unique_ptr<UpdateLibrary>(std::move(library));
}

}  // namespace oskel::island
