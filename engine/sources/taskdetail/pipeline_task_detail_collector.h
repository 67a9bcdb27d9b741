#pragma once
// Task details of evaluation-pipeline rows: the run's label, the provider
// and model it used, the latest attempt's run id, the summed token use of
// the attempts and when they were last written. The run's routing file and
// its attempt records ("runs/<run>/attempt-*.json" under the output folder)
// belong to another program: they are read only as regular files, never
// through a link, never beyond fixed sizes, and decoded with depth limits.
// Parsed files are kept per path while their time and size hold.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "engine/core/sources_api/task_detail_collecting.h"
#include "engine/sources/pipeline/pipeline_association.h"
#include "engine/sources/pipeline/signature_cache.h"

namespace oskel::engine {

class PipelineTaskDetailCollector : public TaskDetailCollecting {
 public:
  using Association =
      std::function<std::optional<PipelineAssociation::Binding>(const std::string& processKey)>;
  using Siblings =
      std::function<std::vector<PipelineAssociation::Binding>(const std::string& outputDir)>;
  using Tombstones = std::function<bool(const std::string& outputDir)>;

  static constexpr std::int64_t kMaxRoutingBytes = 65'536;
  static constexpr std::int64_t kMaxAttemptBytes = 98'304;
  static constexpr std::int64_t kMaxBytesPerRun = 262'144;
  static constexpr std::size_t kMaxRunFolders = 40;
  static constexpr std::size_t kMaxAttempts = 24;
  static constexpr double kGrace = PipelineAssociation::Binding::graceSeconds;

  struct Routing {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> name;
    bool operator==(const Routing&) const = default;
  };

  struct BoundRecord {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> runID;
    std::optional<std::int64_t> input;
    std::optional<std::int64_t> output;
    bool usageComplete = false;
    std::optional<base::Instant> mtime;
    base::Instant startedAt;
    bool operator==(const BoundRecord&) const = default;
  };

  struct Listing {
    std::vector<std::string> names;
    bool truncated = false;
  };

  struct Sums {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t total = 0;
    bool operator==(const Sums&) const = default;
  };

  // Absent functions take the engine-wide pipeline association.
  explicit PipelineTaskDetailCollector(Association association = nullptr,
                                       Siblings siblings = nullptr,
                                       Tombstones tombstones = nullptr);

  AgentKind kind() const override { return AgentKind::pipeline; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
                  ExecutionBudget& budget) override;

  // A routing file written after the process started is not trusted.
  std::optional<Routing> routing(const std::string& at, base::Instant procStart,
                                 ExecutionBudget& budget);
  // The attempts of the run, and whether every one was read.
  std::pair<std::vector<BoundRecord>, bool> boundRecords(
      const std::string& outputDir, const PipelineAssociation::Binding& binding,
      const std::vector<PipelineAssociation::Binding>& siblings, ExecutionBudget& budget);
  // The folder's visible folders (or files), at most `cap`; absent when the
  // budget refuses the folder.
  std::optional<Listing> listEntries(const std::string& path, bool wantDirs, std::size_t cap,
                                     ExecutionBudget& budget);

  static std::optional<std::int64_t> strictCount(const base::Json* value);
  static std::optional<Sums> checkedSum(const std::vector<BoundRecord>& records);
  // "provider/model", or whichever of the two is present (blanks trimmed).
  static std::optional<std::string> providerModelLabel(const std::optional<std::string>& provider,
                                                       const std::optional<std::string>& model);

  const SignatureCache<std::optional<Routing>>& configCache() const { return configCache_; }
  const SignatureCache<std::optional<base::Json>>& recordCache() const { return recordCache_; }

 private:
  Association association_;
  Siblings siblings_;
  Tombstones tombstones_;
  TargetRotation rotation_;
  SignatureCache<std::optional<Routing>> configCache_;
  SignatureCache<std::optional<base::Json>> recordCache_;
};

}  // namespace oskel::engine
