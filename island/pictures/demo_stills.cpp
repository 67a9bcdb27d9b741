/*
 * Takes pictures of a visual at set times while a demonstration plays and shortly after it, then
 * writes them as PNGs with a text list. Start sets up a Run whose timer calls Tick; Tick moves the
 * pointer on and off a team, keeps the grabbed shots in memory and at the end hands them to Write.
 * No picture is written before then, since the crop they share depends on every shot.
 */
#include "island/pictures/demo_stills.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/file_io.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::island::DemoStills {

// With no shots it only logs and makes no folder. Throws std::runtime_error when the folder or
// stills.txt cannot be written; Tick catches that and logs it.
void Write(const std::vector<Shot>& all, const std::string& folder, const PictureLog& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  if (all.empty()) {
    say("demo stills: no frame arrived");
    return;
  }
  // A later shot of the same name takes the earlier one's place.
  std::vector<Shot> shots;
  for (const Shot& s : all) {
    auto same =
        std::find_if(shots.begin(), shots.end(), [&](const Shot& o) { return o.Name == s.Name; });
    if (same != shots.end())
      *same = s;
    else
      shots.push_back(s);
  }
  std::string full =
      std::filesystem::absolute(std::filesystem::path(folder)).lexically_normal().string();
  if (auto made = base::createDirectories(full); !made)
    throw std::runtime_error(made.error().message);
  int left = std::numeric_limits<int>::max(), top = left, right = std::numeric_limits<int>::min(),
      bottom = right;
  // One box around what is visible in any shot, so that the island keeps its place from picture to
  // picture.
  for (const Shot& s : all) {
    PixelBounds b = Picture::AlphaBounds(s.Picture);
    left = std::min(left, b.X);
    top = std::min(top, b.Y);
    right = std::max(right, b.X + b.Width);
    bottom = std::max(bottom, b.Y + b.Height);
  }
  std::string lines =
      "# Oskel --demo-stills: the island's real composition tree (not the screen), on a grey "
      "ground, all cropped "
      "alike\n";
  for (const Shot& s : shots) {
    // Leaves 16 pixels of ground on each side: with left 100 and right 300 the crop starts at 84
    // and is 232 wide, ending at 316.
    Pixels crop = Picture::Crop(Picture::Over(s.Picture, kFilmGround), left - 16, top - 16,
                                right - left + 32, bottom - top + 32, kFilmGround);
    Picture::SavePng(crop, (std::filesystem::path(full) / (s.Name + ".png")).string());
    lines += s.Name + ".png  " + s.Note + "\n";
  }
  if (auto written =
          base::writeFileAtomically((std::filesystem::path(full) / "stills.txt").string(), lines);
      !written)
    throw std::runtime_error(written.error().message);
  say("demo stills: " + std::to_string(shots.size()) + " written to " + full);
}

namespace {

// Rounds to whole seconds and pads, so 2.04 gives "02" and the names sort by time up to 99.
std::string TwoDigits(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%02.0f", std::nearbyint(v));
  return text;
}

struct Run : std::enable_shared_from_this<Run> {
  std::unique_ptr<Still::Grab> grab;
  std::shared_ptr<common::DispatcherQueueTimer> timer;
  common::DispatcherQueue* queue = nullptr;
  double started = 0;
  std::vector<Shot> shots;
  // Seconds since `started`, as is endedAt.
  double next = 2.0;
  bool ended = false;
  double endedAt = 0;
  // 0: not pointed yet, 1: pointing at the first team, 2: let go, for good.
  int hover = 0;
  std::string folder;
  StageSeam stage;
  std::function<bool()> playing;
  PictureLog log;
  std::function<void()> done;

  void Say(const std::string& line) const {
    if (log) log(line);
  }
  void Point(const std::optional<std::string>& team) const {
    if (stage.Point) stage.Point(team);
  }
  std::vector<std::string> Teams() const {
    return stage.TeamIds ? stage.TeamIds() : std::vector<std::string>{};
  }

  void Tick() {
    double t = queue->Now() - started;
    // An empty `playing` counts as ended on the first tick, which leaves only the "after-" shots.
    if (!ended && !(playing && playing())) {
      ended = true;
      endedAt = t;
      next = t + 3;
      if (hover == 1) {
        Point(std::nullopt);
        hover = 2;
      }
    }
    // Tried again each tick until there is a team. The shot due at 22 falls within the hover; a
    // team first found at 25 or later is let go of in the same tick, before any shot.
    if (!ended && hover == 0 && t >= 21) {
      auto teams = Teams();
      if (!teams.empty()) {
        Point(teams.front());
        hover = 1;
      }
    }
    if (hover == 1 && t >= 25) {
      Point(std::nullopt);
      hover = 2;
    }
    // The shot due 6 s after the end and this closing one are both named "after-6s" when they fall
    // on separate ticks; Write keeps the later.
    bool last = ended && t >= endedAt + 6.05;
    if (t >= next || last) {
      if (std::optional<Pixels> p = grab->Latest()) {
        std::string name =
            ended ? "after-" + motion::formatDecimals(std::nearbyint(t - endedAt), 0) + "s"
                  : "demo-" + TwoDigits(t) + "s" + (hover == 1 ? "-hover" : "");
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", t);
        std::string note = std::string(seconds) +
                           " s after the start: " + std::to_string(Teams().size()) +
                           " teams on the island";
        if (hover == 1) note += ", the pointer on the first";
        if (ended) note += " (the demonstration has ended)";
        shots.push_back({name, *p, note});
      }
      // Counts from the due time, not from t, so late ticks do not add up. A grab that gave
      // nothing is skipped, not retried.
      next += ended ? 3 : 4;
    }
    // 120 s is the limit for a demonstration that does not end.
    if (!last && t < 120) return;
    EndTimer(*timer);
    grab->Dispose();
    try {
      Write(shots, folder, log);
    } catch (const std::exception& e) {
      Say(std::string("demo stills: ") + e.what());
    }
    shots.clear();
    if (auto d = std::move(done)) d();
  }
};

}  // namespace

// `done` is called on the failure paths too, then before Start returns. The queue is kept as a
// plain pointer and must outlive the run.
void Start(rig::comp::ObjectRef visual, common::DispatcherQueue& queue, std::string folder,
           StageSeam stage, std::function<bool()> playing, PictureLog log,
           std::function<void()> done) {
  auto r = std::make_shared<Run>();
  r->queue = &queue;
  r->folder = std::move(folder);
  r->stage = std::move(stage);
  r->playing = std::move(playing);
  r->log = std::move(log);
  r->done = std::move(done);
  if (!visual) {
    r->Say("demo stills: no window");
    if (auto d = std::move(r->done)) d();
    return;
  }
  try {
    r->grab = std::make_unique<Still::Grab>(std::move(visual));
    r->started = queue.Now();
    // The tick's shared pointer keeps the Run alive once Start has returned.
    r->timer = StartTicking(queue, 0.1, [r] { r->Tick(); });
  } catch (const std::exception& e) {
    r->Say(std::string("demo stills: capture failed: ") + e.what());
    if (r->timer) r->timer->SetTick(nullptr);
    if (auto d = std::move(r->done)) d();
    return;
  }
  r->Say("demo stills: into " + r->folder);
}

}  // namespace oskel::island::DemoStills
