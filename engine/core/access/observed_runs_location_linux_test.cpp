// The observed-runs folder from the environment of this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/core/access/observed_runs_location.h"

namespace oskel::engine {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ObservedRunsLocation, CacheHomeWhenAbsoluteElseTheHomeFoldersCache) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/u/");
    EXPECT_EQ(ObservedRunsLocation::directory(), "/var/cache/u/oskel/observed-runs/v1");
  }
  for (const char* ignored : {"relative/cache", ""}) {
    ScopedEnv cache("XDG_CACHE_HOME", ignored);
    EXPECT_EQ(ObservedRunsLocation::directory(), "/home/u/.cache/oskel/observed-runs/v1")
        << ignored;
  }
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  EXPECT_EQ(ObservedRunsLocation::directory(), "/home/u/.cache/oskel/observed-runs/v1");
}

}  // namespace
}  // namespace oskel::engine
