#pragma once
// A private scratch folder for tests and benchmarks: a fresh, randomly named
// folder under the system's temporary folder, removed with everything in it
// when the object goes. Its path uses "/" on every system (on Windows as
// "C:/Users/..."), the form the engine gives back for paths it was handed.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace oskel::base::testing {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "oskel-test-") {
    std::random_device rd;
    path_ = (std::filesystem::temp_directory_path() /
             (prefix + std::to_string(rd()) + "-" + std::to_string(rd())))
                .generic_string();
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes `bytes` to `name` inside the folder, replacing it; gives its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string path = *this / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

 private:
  std::string path_;
};

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names of the entries of `folder`, sorted, so a test can say exactly
// what a folder holds.
inline std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A full path as the island's messages give it: normalised, in the system's
// own form ("\\" between the names on Windows).
inline std::string ShownPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace oskel::base::testing
