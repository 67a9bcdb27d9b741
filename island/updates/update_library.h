#pragma once
// The update library as the updater drives it: loaded at run time, never
// linked, every entry point bound by name. Platforms implement `Load`
// (update_library_linux.cpp): Linux has no update library, so loading it
// always fails and copies on Linux never update themselves.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.h"

namespace oskel::island {

// What the library calls back, from any of its threads.
struct UpdateLibraryCallbacks {
  std::function<void()> Error, Found, NotFound, Cancelled, Skipped, Postponed, Dismissed;
  std::function<int()> CanShutdown;
  std::function<void()> ShutdownRequest;
  // The installer's path; the answer 0 lets the library run it itself.
  std::function<int(const std::u16string& installer)> RunInstaller;
  // The library's settings store: read copies the value and its ending zero
  // into the buffer and answers 1 when it fits, else 0.
  std::function<int(const char* name, char16_t* buffer, std::size_t size)> ConfigRead;
  std::function<void(const char* name, const char16_t* value)> ConfigWrite;
  std::function<void(const char* name)> ConfigDelete;
};

class UpdateLibrary {
 public:
  virtual ~UpdateLibrary() = default;
  virtual void SetConfigMethods(const UpdateLibraryCallbacks& callbacks) = 0;
  virtual void SetAppcastUrl(const std::string& url) = 0;
  virtual int SetEddsaPublicKey(const std::string& key) = 0;  // 1 when accepted
  virtual void SetAppDetails(const std::u16string& company, const std::u16string& app,
                             const std::u16string& version) = 0;
  virtual void SetAppBuildVersion(const std::u16string& build) = 0;
  virtual void SetLang(const std::string& language) = 0;
  virtual void SetAutomaticCheckForUpdates(int on) = 0;
  virtual void SetCallbacks(const UpdateLibraryCallbacks& callbacks) = 0;
  virtual void Init() = 0;
  virtual void Cleanup() = 0;
  virtual void CheckUpdateWithUi() = 0;
  virtual void CheckUpdateWithUiAndInstall() = 0;
  virtual void CheckUpdateWithoutUi() = 0;

  // The library file with every entry point bound, or why not.
  static base::Expected<std::unique_ptr<UpdateLibrary>> Load();
};

}  // namespace oskel::island
