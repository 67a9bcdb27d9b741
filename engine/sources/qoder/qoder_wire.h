#pragma once
// What the engine knows of the files the Qoder agents keep under a data
// root: session logs at logs/sessions/<project>/<session>/segments/<run>.jsonl
// and run manifests at logs/runs/<run>/manifest.json, the manifest and event
// records, the supported versions, and the one bounded read every Qoder file
// goes through.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/time.h"

namespace oskel::engine {

struct QoderWire {
  struct Segment {
    std::string path;
    std::string root;
    std::string project;
    std::string session;
    std::string run;
    bool operator==(const Segment&) const = default;
  };
  // Absent unless the path is an absolute session log path.
  static std::optional<Segment> segment(std::string_view path);

  // At most `cap` bytes at `offset` of a regular file, never through a link;
  // empty at or past the end or for a cap below 1; absent on any failure.
  static std::optional<std::string> read(const std::string& path, std::int64_t offset,
                                         std::int64_t cap);

  // Timestamps always carry fractional seconds.
  static std::optional<base::Instant> parseTime(std::string_view text);
  static const std::set<std::string>& vocabulary();
  static const std::set<std::string>& reasons();
};

struct QoderManifest {
  std::string runID;
  std::string startedAt;
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  std::string processRole;
  std::string cliVersion;
  std::string cwd;
  std::string projectID;
  std::string processLog;  // "log_files"."process"

  // Every listed key with its type, or nothing.
  static std::optional<QoderManifest> decode(std::string_view bytes);
  // Versions from 1.1.55 up to, not including, 2.0.0, with a role and the
  // agent's own process log.
  bool supported() const;
  bool operator==(const QoderManifest&) const = default;
};

struct QoderEvent {
  std::string ts;
  std::int64_t seq = 0;
  std::string level;
  std::string type;
  std::optional<std::string> turnID;
  std::optional<std::string> toolCallID;
  struct Fields {
    std::optional<std::string> reason;
    std::optional<std::string> model;
    std::optional<bool> isSubagent;
    bool operator==(const Fields&) const = default;
  };
  std::optional<Fields> data;

  static std::optional<QoderEvent> decode(std::string_view line);
  bool operator==(const QoderEvent&) const = default;
};

}  // namespace oskel::engine
