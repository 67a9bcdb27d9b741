/*
 * Runs the collector on real files in a scratch folder, with the association replaced by callbacks
 * that answer from a fixture. A test adjusts the fixture's binding, siblings, routing file or
 * attempts, then calls collectOne for one full pass and checks the merged details. Times are
 * offsets in seconds from a fixed process start, so the window checks do not depend on the clock.
 * The collector lives as long as its fixture, so a second pass meets filled caches.
 */
#include "engine/sources/taskdetail/pipeline_task_detail_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/internet_date_time.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/sources/taskdetail/task_detail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::roomyBudget;
using Binding = PipelineAssociation::Binding;

// A run of one process: its routing file, output folder and attempts.
struct PipelineRun {
  base::testing::ScratchFolder dir;
  base::Instant start = base::Instant::fromUnixSeconds(1'750'000'000);
  ProcessIdentity process{4242, start};
  Binding binding;
  std::vector<Binding> siblings;
  // The callbacks capture this and read the members when called, so a test may change binding or
  // siblings after construction. For the same reason a fixture must not be copied or moved.
  PipelineTaskDetailCollector collector{[this](const std::string& key) -> std::optional<Binding> {
                                          if (key == binding.key) return binding;
                                          return std::nullopt;
                                        },
                                        [this](const std::string&) {
                                          auto all = siblings;
                                          // The run's own binding is part of the answer, so the
                                          // collector has to take it out itself before it looks
                                          // for overlaps.
                                          all.push_back(binding);
                                          return all;
                                        },
                                        [](const std::string&) { return false; }};

  PipelineRun() {
    // The window opens at the start, was last seen 100 s later and has no end yet.
    binding = Binding{process.key(), dir / "routing.json", "c",         dir / "out", "label", "a",
                      start,         start + 100,          std::nullopt};
    routing(R"({"provider":"openai","model":"gpt-r","name":"Nightly"})", start - 10);
  }

  void routing(const std::string& text, base::Instant mtime) {
    dir.write("routing.json", text);
    // A freshly written file carries the present time, later than the fixed start, and would be
    // rejected. The time is therefore set by hand after the write.
    setTime(dir / "routing.json", mtime);
  }

  static void setTime(const std::string& path, base::Instant t) {
    const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(t.unixSeconds()));
    fs::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(since)));
  }

  // The offset sets only the recorded start, not the file's write time. The usage text is inserted
  // as raw JSON, which lets tests pass wrong types, and an empty run id is replaced by the file
  // name.
  std::string attempt(const std::string& run, const std::string& name, double offset,
                      const std::string& usage, const std::string& model = "gpt-a",
                      const std::string& runID = "") {
    fs::create_directories(dir / ("out/runs/" + run));
    const std::string id = runID.empty() ? name : runID;
    return dir.write("out/runs/" + run + "/" + name,
                     R"({"started_at":")" + base::formatInternetDateTime(start + offset) +
                         R"(","result":{"provider":"openai","model":")" + model +
                         R"(","run_id":")" + id + R"(","usage":)" + usage + "}}");
  }

  std::optional<AgentTaskDetails> collectOne() {
    // A new budget per pass keeps an earlier pass from starving a later one.
    auto budget = roomyBudget();
    TaskDetailContext context;
    context.now = start + 50;
    TaskDetailTarget target{AgentTaskBinding{}, AgentKind::pipeline, false};
    target.binding.rowID = "pipeline:1";
    target.binding.process = process;
    auto results = collector.collect({target}, context, budget);
    // No value means that the target got no entry, as opposed to an entry with empty fields.
    if (!results.count(target.binding)) return std::nullopt;
    return results.at(target.binding);
  }
};

const std::string kUsage = R"({"input_tokens":100,"output_tokens":20,"requests":1})";

// The sums are 100 + 1 = 101 input and 20 + 2 = 22 output, 123 in total. The null request count of
// the second attempt does not make its usage incomplete, and its later start, 9 s against 5 s,
// makes it the source of run id and model.
TEST(PipelineTaskDetailCollector, TheLatestAttemptNamesTheRunAndAllAttemptsAreSummed) {
  PipelineRun run;
  run.attempt("r1", "attempt-1.json", 5, kUsage, "gpt-old", "run-1");
  run.attempt("r1", "attempt-2.json", 9, R"({"input_tokens":1,"output_tokens":2,"requests":null})",
              "gpt-new", "run-2");
  const auto d = run.collectOne();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "Nightly");
  EXPECT_EQ(d->sessionID, "run-2");
  EXPECT_EQ(d->modelID, "openai/gpt-new");
  ASSERT_TRUE(d->tokens);
  EXPECT_EQ(d->tokens->input, 101);
  EXPECT_EQ(d->tokens->output, 22);
  EXPECT_EQ(d->tokens->total, 123);
  EXPECT_FALSE(d->tokens->cacheRead);
  EXPECT_TRUE(d->sourceUpdatedAt);

  // Unchanged files are served from the caches.
  EXPECT_EQ(run.collector.recordCache().entries.size(), 2u);
  // The two results can be equal because collectOne passes the same fixed time as now in both
  // passes.
  EXPECT_EQ(run.collectOne(), d);
}

// A row places one attempt and says whether it counts. With a grace of 2 s an open window reaches
// to 102 s, so 101.5 is inside and 103 outside. Once the binding has ended at 20 s, an attempt at
// 30 s is out although the last sighting was later. The attempt at 50 s lies in both windows and
// belongs to neither.
TEST(PipelineTaskDetailCollector, AttemptsCountOnlyInsideTheBindingsWindow) {
  struct Case {
    double offset;
    std::optional<double> endedAfter;
    bool sibling;
    bool counted;
  };
  // The binding was last seen 100 s after its start; the sibling's window
  // covers 40–60 s.
  const Case cases[] = {
      {101.5, std::nullopt, false, true},
      {103, std::nullopt, false, false},
      {30, 20, false, false},
      {10, 20, false, true},
      {50, std::nullopt, true, false},
      {-1, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    PipelineRun run;
    if (c.endedAfter) run.binding.endedAt = run.start + *c.endedAfter;
    // Last seen at 58 s, the sibling stays live until 60 s through the same grace.
    if (c.sibling)
      run.siblings.push_back(Binding{"other", "", "", run.binding.outputDir, "", "", run.start + 40,
                                     run.start + 58, std::nullopt});
    run.attempt("r1", "attempt-1.json", c.offset, kUsage);
    const auto d = run.collectOne();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tokens.has_value(), c.counted) << c.offset;
    // The model shows which source was used: "gpt-a" comes from the attempt, "gpt-r" from the
    // routing file when no attempt is bound.
    EXPECT_EQ(d->modelID, c.counted ? "openai/gpt-a" : "openai/gpt-r") << c.offset;
  }
}

// The flag tells whether tokens are expected. A missing count or a boolean in place of one
// withholds them, while the text "7" is parsed as a number. The attempt is bound in all four rows,
// so its model appears regardless.
TEST(PipelineTaskDetailCollector, IncompleteUsageGivesNoTokensButKeepsTheModel) {
  const std::pair<const char*, bool> usages[] = {
      {R"({"input_tokens":1})", false},
      {R"({"input_tokens":1,"output_tokens":2,"requests":true})", false},
      {R"({"input_tokens":true,"output_tokens":2})", false},
      {R"({"input_tokens":"7","output_tokens":2})", true},
  };
  for (const auto& [usage, tokens] : usages) {
    PipelineRun run;
    run.attempt("r1", "attempt-1.json", 5, usage, "gpt-u");
    const auto d = run.collectOne();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tokens.has_value(), tokens) << usage;
    EXPECT_EQ(d->modelID, "openai/gpt-u");
  }
}

TEST(PipelineTaskDetailCollector, ListingCapsAndHostileAttemptsMakeTheRunIncomplete) {
  {
    PipelineRun run;
    // The listing of the folder stops at 24 of the 30 names and is marked as truncated, which is
    // enough to withhold the tokens.
    for (int i = 0; i < 30; ++i)
      run.attempt("r1", "attempt-" + std::to_string(100 + i) + ".json", 5, kUsage);
    const auto d = run.collectOne();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->tokens);
    EXPECT_EQ(d->modelID, "openai/gpt-a");
  }
  // One byte over the limit, a nesting too deep to decode, a pipe: each is
  // unreadable, the good attempt still counts for the model, no tokens.
  std::vector<std::function<void(PipelineRun&)>> hostile = {
      [](PipelineRun& r) {
        const std::string p = r.attempt("r1", "attempt-0.json", 5, kUsage);
        // The text around the padding takes 10 characters, 8 before and 2 after, so the file comes
        // to 98,305 bytes, one more than the 98,304 allowed.
        std::string padded = R"({"pad":")" + std::string(98'305 - 10, 'x') + R"("})";
        r.dir.write("out/runs/r1/attempt-0.json", padded);
        ASSERT_EQ(fs::file_size(p), 98'305u);
      },
      [](PipelineRun& r) {
        r.attempt("r1", "attempt-0.json", 5, kUsage);
        // At 50,000 bytes the file passes the size check, so it is the decoding that has to refuse
        // it.
        r.dir.write("out/runs/r1/attempt-0.json", std::string(50'000, '['));
      },
      [](PipelineRun& r) {
        fs::create_directories(r.dir / "out/runs/r1");
        // A failed ASSERT leaves only this lambda; the loop below would still go on with the pass.
        ASSERT_TRUE(base::testing::createFifo(r.dir / "out/runs/r1/attempt-0.json"));
      },
  };
  // This removes whichever case stands last, so the pipe must stay at the end of the list.
  if (!base::testing::systemHasFifos()) hostile.pop_back();  // the last case needs a FIFO
  for (const auto& make : hostile) {
    PipelineRun run;
    make(run);
    run.attempt("r1", "attempt-1.json", 6, kUsage, "gpt-good");
    const auto d = run.collectOne();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->tokens);
    EXPECT_EQ(d->modelID, "openai/gpt-good");
  }
}

// With the routing file rejected, not even the binding's label serves as title, since the label
// only stands in for a missing name in an accepted file.
TEST(PipelineTaskDetailCollector, RoutingNewerThanTheProcessIsNotTrusted) {
  PipelineRun run;
  run.routing(R"({"provider":"openai","model":"gpt-r","name":"Nightly"})", run.start + 1);
  run.attempt("r1", "attempt-1.json", 5, kUsage, "gpt-a");
  const auto d = run.collectOne();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->title);
  EXPECT_EQ(d->modelID, "openai/gpt-a");

  // Without a routing name the run's label is the title.
  run.routing(R"({"provider":"openai"})", run.start - 1);
  // The rewrite changed the file's size and time, so the rejection remembered from the first pass
  // no longer applies and the same collector reads it again.
  EXPECT_EQ(run.collectOne()->title, "label");
}

TEST(PipelineTaskDetailCollector, TargetsWithoutABindingGetNothing) {
  PipelineRun run;
  // The binding's key was computed in the constructor and does not follow this change.
  run.process.pid = 1;  // the association knows 4242 only
  run.binding.key = "nobody";
  EXPECT_FALSE(run.collectOne());
}

TEST(PipelineTaskDetailCollector, ProviderModelLabel) {
  using C = PipelineTaskDetailCollector;
  EXPECT_EQ(C::providerModelLabel(" openai ", "gpt-x"), "openai/gpt-x");
  // An empty provider counts as missing, so no leading slash appears.
  EXPECT_EQ(C::providerModelLabel("", "gpt-x"), "gpt-x");
  EXPECT_EQ(C::providerModelLabel("openai", std::nullopt), "openai");
  EXPECT_EQ(C::providerModelLabel(std::nullopt, std::nullopt), std::nullopt);
  C::BoundRecord big;
  // Input and output each fit by themselves; only adding them for the total overflows, and that
  // alone must void the sums.
  big.input = INT64_MAX;
  big.output = 1;
  EXPECT_FALSE(C::checkedSum({big}));
}

}  // namespace
}  // namespace oskel::engine
