/*
 * Holds a fixed cast of teams and the scenarios played with it, each a timed list of lines with
 * probe times, pointer steps and settings. All builds them in a fixed order and returns short
 * names with finished scripts. Simple scenarios go through framed, and those with pointer moves,
 * restarts or configuration steps fill a FrameScript by hand. Every script starts from a new Cast,
 * so no team state passes from one scenario to the next.
 */
#include "motion/scripts/scenarios.h"

namespace oskel::motion {

namespace {

using Lines = std::vector<std::pair<double, const char*>>;

// Feeds the lines in the order given, which must be by time, because each line is read as a change
// from the one before.
FrameScript framed(const Lines& lines, const std::vector<double>& probes) {
  FrameScript script = Scenarios::Cast();
  for (const auto& [t, line] : lines) script.Frame(t, line);
  script.ProbeTimes = probes;
  return script;
}

// Takes a plain function pointer, so the lambdas passed to it cannot capture anything. Each call
// starts from fresh Settings.
StageSettings with(void (*change)(StageSettings&)) {
  StageSettings settings = Scenarios::Settings();
  change(settings);
  return settings;
}

// These shared lists are filled during static initialization, so All must not be called from
// another file's static initializer.
const Lines kArrival{{0, "a:1 b:2"}, {0.7, "a:1 b:2 n:1"}};
const std::vector<double> kArrivalProbes{0.75, 0.85, 1, 1.1, 1.3};
// The finish needs two lines: "n!" shows the ending team in one frame, and the line at 2.7 without
// n takes it out.
const Lines kFinish{{0, "a:1 n:1 b:1"}, {0.7, "a:1 n! b:1"}, {2.7, "a:1 b:1"}};
const std::vector<double> kFinishProbes{0.4, 0.9, 1.2, 1.36, 1.6, 2, 2.4, 2.9, 3.3};
// Grows from five teams to seven, then lets b finish while the other six work on.
const Lines kFull{{0, "f:1 a:1 b:1 c:1 d:1"},
                  {0.7, "f:1 a:1 b:1 c:1 d:1 e:1"},
                  {2.4, "f:1 a:1 b:1 c:1 d:1 e:1 g:1"},
                  {4.2, "f:1 a:1 b! c:1 d:1 e:1 g:1"}};
const std::vector<double> kFullProbes{0.8, 1, 1.2, 2.5, 2.8, 4.5, 4.9, 5.1, 5.4, 6.2, 7.1};

FrameScript full() {
  FrameScript script = framed(kFull, kFullProbes);
  // The pointer goes to the overflow at 7 and leaves at 7.6, so the probe at 7.1 falls while it is
  // there.
  script.Point(7, "+n").Point(7.6, "");
  return script;
}

}  // namespace

StageSettings Scenarios::Settings() {
  StageSettings settings;
  settings.Pack = PackInfo::Scripted();
  return settings;
}

// A letter must be declared here before a line may use it; otherwise the frame is refused and
// Build throws.
FrameScript Scenarios::Cast() {
  FrameScript script;
  script.Add({"a", "vivide", "Clover", 3, std::nullopt})
      .Add({"b", "Ormlet", "Milo", 1, std::nullopt})
      .Add({"c", "tarnel", "Pip", 5, std::nullopt})
      .Add({"d", "notes", "Pebble", 6, std::nullopt})
      .Add({"e", "bids", "Juno", 2, std::nullopt})
      .Add({"f", "docs", "Otto", 0, std::nullopt})
      .Add({"g", "site", "Tansy", 4, std::nullopt})
      .Add({"n", "burnrounds", "Wren", 4, std::nullopt});
  return script;
}

// Builds everything on each call. An error in any line throws out of here, so no partial list is
// returned.
std::vector<std::pair<std::string, Script>> Scenarios::All() {
  std::vector<std::pair<std::string, Script>> all;
  auto add = [&](const char* name, const char* summary, const FrameScript& script,
                 StageSettings settings, double duration) {
    // The summary becomes the script's name, while the short name is only the key in the list.
    all.emplace_back(name, script.Build(summary, std::move(settings), duration));
  };
  const StageSettings base = Settings();
  const StageSettings leftOnly =
      with([](StageSettings& s) { s.Arrangement = Arrangement::LeftOnly; });

  add("arrival", "arrival: a new project arrives", framed(kArrival, kArrivalProbes), base, 2.5);
  add("arrival-left-only", "arrival, characters on the left only (the Vuz's default arrangement)",
      framed(kArrival, kArrivalProbes), leftOnly, 2.5);
  // The members that end are the newest ones: c grows to m-c0, m-c1 and m-c2, then loses m-c2 at
  // 4.2 and m-c1 at 5.9.
  add("plus-one", "+1 and -1 in the same project",
      framed({{0, "a:1 b:1 c:1"},
              {0.7, "a:1 b:1 c:2"},
              {2.4, "a:1 b:1 c:3"},
              {4.2, "a:1 b:1 c:2"},
              {5.9, "a:1 b:1 c:1"}},
             {0.8, 0.95, 1.04, 1.2, 2.5, 2.8, 4.4, 4.7, 6}),
      base, 7);
  add("finish-with-speech", "finish with speech", framed(kFinish, kFinishProbes), base, 4.5);
  {
    FrameScript script = Scenarios::Cast();
    // Pointer calls stand between the frames only for reading in time order, as the two kinds are
    // stored apart.
    script.Frame(0, "a:1 b:2 c:1")
        .Point(0.5, "b")
        .Frame(1.5, "a:1 b:2 c:2")
        .Frame(2.5, "a! b:2 c:2");
    script.Point(4.5, "c").Point(5.5, "");
    script.ProbeTimes = {0.55, 0.7, 1, 1.6, 2, 2.6, 3.2, 4, 4.6, 5.6, 6};
    add("hover-with-bubble", "hover with bubble", script, base, 6.5);
  }
  add("full-island", "full island: into +n and back out", full(), base, 8);
  add("full-island-left-only", "full island, characters on the left only", full(), leftOnly, 8);
  // Shows both kinds of ending: a and d finish as whole teams and are missing from the next line,
  // while c drops from two members to one at 10.2 and goes on working.
  add("chaos", "arrivals.html sample 7: a real mess, by the rules",
      framed({{0, "a:1 b:2"},
              {0.6, "a:1 b:2 c:1 d:1"},
              {1.8, "a:1 b:3 c:1 d:1"},
              {4.2, "a! b:3 c:1 d:1"},
              {4.9, "b:3 c:2 d:1"},
              {7.2, "b:3 c:2 d:1 e:1"},
              {7.7, "b:3 c:2 d:1 e:1 f:1"},
              {8.7, "b:3 c:2 d:1 e:1 f:1 g:1"},
              {10.2, "b:3 c:1 d:1 e:1 f:1 g:1"},
              {11.6, "b:3 c:1 d! e:1 f:1 g:1"},
              {13.6, "b:3 c:1 e:1 f:1 g:1"}},
             {5, 5.15, 12.5, 13}),
      base, 15);
  // The '~' makes b leave without adding to the finished count, unlike the '!' in the finish
  // scenarios.
  add("quiet-leave", "quiet leave (process exit)",
      framed({{0, "a:1 b:1 c:1"}, {0.7, "a:1 b~ c:1"}, {2.7, "a:1 c:1"}}, {0.8, 0.9, 1.1}), base,
      3.5);
  {
    FrameScript script = Scenarios::Cast();
    // The line at 2 repeats the first and gives no step. After the restart a keeps m-a0, and b
    // keeps its two members and gains m-b2.
    script.Frame(0, "a:1 b:2")
        .Frame(2, "a:1 b:2")
        .Restart(4)
        .Frame(6, "a:1 b:3 c:1")
        .Frame(8, "a:1 b! c:1");
    // The clear at 18 comes a second before the end, which leaves room for the probe at 18.2.
    script.Frame(14, "a:1 c:1 d:1").Clear(18);
    script.ProbeTimes = {14.2, 18.2};
    add("engine-restart", "engine restart (resync), then the link gives up (cleared)", script, base,
        19);
  }
  // The member is added at 0.3 so that the first of the shared probes, at 0.4, already follows it;
  // n then finishes at 0.7 as in kFinish.
  add("reduce-motion", "finish and +1 with the system's animation effects off",
      framed({{0, "a:1 n:1 b:1"}, {0.3, "a:2 n:1 b:1"}, {0.7, "a:2 n! b:1"}, {2.7, "a:2 b:1"}},
             kFinishProbes),
      with([](StageSettings& s) { s.ReduceMotion = true; }), 4.5);
  add("moments-off", "finish with Moments off: it celebrates and leaves in place, no speech",
      framed(kFinish, kFinishProbes), with([](StageSettings& s) { s.Moments = false; }), 4.5);
  add("names-zh", "finish with Names on, in Chinese", framed(kFinish, kFinishProbes),
      with([](StageSettings& s) {
        s.Names = true;
        s.Language = common::Language::SimplifiedChinese;
      }),
      4.5);
  {
    // All three probes lie after the change of settings at 0.8.
    FrameScript script = framed({{0, "a:1 b:2 c:1"}}, {0.9, 1, 1.3});
    script.Steps.push_back(HireStep{0.5, "gradient2"});
    // The script starts with the default pack and switches here to base, which has the scripted
    // one.
    script.Steps.push_back(ConfigureStep{0.8, base});
    StageSettings wearing = base;
    wearing.Pack = PackInfo::Default();
    add("hire", "hire: the hired pack's team moves in", script, wearing, 2);
  }
  {
    StageSettings think = with([](StageSettings& s) { s.WorkingState = RigState::Think; });
    // Copied from think, so the step at 0.4 changes TryOn alone and keeps the working state.
    StageSettings tryOn = think;
    tryOn.TryOn = true;
    FrameScript script = Scenarios::Cast();
    script.Frame(0, "a:1 b:1");
    script.Steps.push_back(ConfigureStep{0.4, tryOn});
    // The finish comes after TryOn is switched on at 0.4, so it is played under that setting.
    script.Frame(0.7, "a! b:1");
    script.ProbeTimes = {0.2, 1};
    add("try-on",
        "try-on: rest and cheer only (working state Think stands for a frame that carried an "
        "activity)",
        script, think, 3);
  }
  {
    // The words follow member order, so at 1 s the second member of c goes from no activity to a
    // command. b has no '@' and stays without one.
    FrameScript script = framed({{0, "a:1@thinking b:1 c:2@reading,-"},
                                 {1, "a:1@editing b:1 c:2@reading,command"},
                                 {2, "a:1@command b:1 c:2@thinking,command"},
                                 {3, "a:1@search b:1 c:2@thinking,command"},
                                 {4, "a! b:1 c:2@thinking,command"}},
                                {0.5, 1.5, 2.5, 3.5, 4.2, 5.5});
    // Comes after the last line, so the probe at 4.2 sees the finish without TryOn and the one at
    // 5.5 sees the stage with it.
    script.Steps.push_back(ConfigureStep{5, with([](StageSettings& s) { s.TryOn = true; })});
    add("activity", "activity: what working characters act out", script, base, 6);
  }
  {
    FrameScript script = Scenarios::Cast();
    script.Frame(0, "a:1@reading b:2@thinking,command c:1").Point(0.5, "a");
    // Nothing changes for a minute before this line, and the probes at 59.9 and 60.1 look at both
    // sides of that minute while the pointer rests on a.
    script.Frame(61, "a:1@editing b:2@thinking,command c:1")
        .Point(62, "b")
        .Point(63, "c")
        .Point(64, "");
    script.ProbeTimes = {0.6, 59.9, 60.1, 61.1, 62.1, 63.1};
    add("hover-activity", "hover with the activity line", script, base, 65);
  }
  {
    FrameScript script = Scenarios::Cast();
    script.Frame(0, "a:1 b:2 c:1 d:1 e:1 f:1 g:1").Point(0.5, "middle").Point(1.5, "panel");
    // The point and the click share one time, so their order here matters: the pointer is put on
    // the tab first.
    script.Point(1.6, "tab:stage").Click(1.6, "tab:stage");
    // n arrives after the Stage tab was clicked and before the pointer leaves at 3.5, so the
    // probes at 2.7 and 3.2 show the newcomer.
    script.Frame(2.6, "a:1 b:2 c:1 d:1 e:1 f:1 g:1 n:1").Point(3.5, "");
    script.ProbeTimes = {0.5, 0.56, 0.7, 1, 1.35, 1.7, 2, 2.4, 2.7, 3.2, 3.6, 3.8, 4.2};
    add("panel", "panel: open on the middle, the Stage, a newcomer, close", script,
        with([](StageSettings& s) { s.WindowHeight = 600; }), 4.5);
  }
  return all;
}

}  // namespace oskel::motion
