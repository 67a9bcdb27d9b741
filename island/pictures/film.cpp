/*
 * Films scripted scenes at 30 frames a second, with time taken from the frame number and not from
 * a clock. Run waits for the island to be laid out, puts the host into film mode and calls Scene
 * for each name with one shared Grab. Scene steps a motion::Stage through the script, poses each
 * sampled frame on the host and captures it, or repeats the previous picture when the frame's
 * signature has not changed. The pictures are then cropped alike and written as GIF, MP4, contact
 * sheet, optional stills and a text report.
 */
#include "island/pictures/film.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <typeinfo>

#include "base/file_io.h"
#include "island/pictures/gif.h"
#include "island/pictures/mp4.h"
#include "island/pictures/recording.h"
#include "island/stage/island_cast.h"
#include "island/stage/island_demo.h"
#include "island/stage/island_stage.h"
#include "motion/scripts/storyboard.h"
#include "motion/stage/stage.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::island::Film {

namespace {

std::string Lower(std::string s) {
  // Through unsigned char, because std::tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  // Text of nothing but blanks has no first character to keep; without this case npos would reach
  // substr and throw.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string Up(double v, int most) {
  return motion::formatDecimals(v, most);
}

std::string BoxText(const motion::Box& b) {
  return Fixed(b.X, 2) + "," + Fixed(b.Y, 2) + "," + Fixed(b.Width, 2) + "," + Fixed(b.Height, 2);
}

double TimeOfStep(const motion::Step& s) {
  return motion::TimeOf(s);
}

}  // namespace

// The two keywords are compared with the whole value, so in "all,arrival" the word "all" is an
// ordinary scene name. An empty value gives an empty list.
std::vector<std::string> SceneList(const std::string& value, const std::vector<std::string>& all) {
  if (Lower(value) == "acceptance") return DebugInput::Acceptance();
  if (Lower(value) == "all") return all;
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = value.find(',', at);
    std::string part =
        Trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

// Frames at 0, 1/30, 2/30 s and so on, the first one included: 2 s gives 60 + 1 = 61. The 1e-9
// keeps a product such as 59.999999999999 from losing the last frame; a duration between two
// frames is rounded down.
int FrameCount(double duration) {
  return static_cast<int>(std::floor(duration * 30 + 1e-9)) + 1;
}

// Scene compares this text with that of the last picture to decide whether to draw again, so
// whatever changes the drawing must show up here. A part left out would freeze in the film until
// something else changed.
std::string Signature(const motion::StageFrame& frame, double t) {
  std::string s = motion::Storyboard::Probe(frame, {});
  for (const motion::CharacterView& c : *frame.Characters) {
    s += "|" + c.Key() + ":" + std::string(motion::toString(c.State)) + ":" +
         std::string(motion::toString(c.Motion)) + ":" +
         (c.Drawing ? std::to_string(*c.Drawing) : std::string("-"));
    // A character in full motion changes with time alone. Frames are 0.033 s apart, so three
    // decimals make each such frame's text different and it is drawn anew.
    if (c.Motion == motion::MotionLevel::Full) s += "@" + Fixed(t, 3);
  }
  if (frame.Bubble)
    s += "|bubble " + Up(frame.Bubble->Opacity, 3) + " " + BoxText(frame.Bubble->Box);
  if (frame.Moment && frame.Moment->Bubble)
    s += "|moment " + BoxText(frame.Moment->Bubble->Box) + " " +
         Up(frame.Moment->Bubble->Opacity, 3);
  if (frame.Overflow)
    s += "|+n " + Up(frame.Overflow->Figure.Progress, 3) + " " + BoxText(frame.Overflow->Box);
  return s;
}

// False when the scene is unknown, no picture was taken or a capture came back empty; in the last
// case the files are written all the same. A GIF or report that cannot be written throws, which
// Run counts as a failure.
bool Scene(const Island& island, Still::Grab& grab, const std::string& name,
           const std::string& folder, const PictureLog& log,
           std::optional<std::pair<double, double>> range) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  IslandStage& host = *island.Host;
  std::optional<motion::Script> script = island.Scene ? island.Scene(name) : std::nullopt;
  if (!script) {
    std::string names;
    for (const std::string& n :
         island.SceneNames ? island.SceneNames() : std::vector<std::string>{})
      names += (names.empty() ? "" : ", ") + n;
    say("film: no scene '" + name + "' (" + names + ")");
    return false;
  }
  // Kept so that the dress can be put back once the frames are taken.
  std::optional<Dress> remembered = island.Cast->Worn();
  bool hires = std::any_of(script->Steps.begin(), script->Steps.end(), [](const motion::Step& s) {
    return std::holds_alternative<motion::HireStep>(s);
  });
  // A scene with a hire step starts in the script's own pack. This comes before Cast->Info() is
  // read below, as that has to describe the pack now worn; other scenes are filmed in whatever the
  // cast wears.
  if (hires) host.Wear(Dress{script->Settings.Pack.Id, true}, false);

  // The script decides what is shown, but text measuring, screen, window, edge and shapes come
  // from the live host, so that the stage lays out for the window that is really drawn.
  motion::StageSettings film = script->Settings;
  film.Pack = island.Cast->Info();
  film.Measure = host.Settings().Measure;
  film.ScreenWidth = host.Settings().ScreenWidth;
  film.WindowWidth = host.Settings().WindowWidth;
  film.WindowHeight = host.Settings().WindowHeight;
  film.Edge = host.Settings().Edge;
  film.Shapes = host.Settings().Shapes;
  film.Visible = true;
  film.DrawsTotals = false;
  host.Binding().SetLanguage(film.Language);
  host.Binding().Clear();
  motion::Stage stage(film);

  std::vector<motion::Step> steps = script->Steps;
  // Stable, so steps with the same time run in script order, for example an update at 1 s before
  // the click at 1 s that relies on it. The loop below needs ascending times, since it never goes
  // back.
  std::stable_sort(steps.begin(), steps.end(), [](const motion::Step& a, const motion::Step& b) {
    return TimeOfStep(a) < TimeOfStep(b);
  });
  const int n = FrameCount(script->Duration);
  auto started = std::chrono::steady_clock::now();
  std::vector<Pixels> frames;
  int unchanged = 0, timeouts = 0;
  std::optional<std::string> lastSignature;
  std::optional<Pixels> last;
  std::size_t next = 0;
  for (int k = 0; k < n; ++k) {
    const double t = k / 30.0;
    // Applies the steps due by this frame, each at its own time and not the frame's: a step at
    // 0.05 s runs before frame 2 (0.067 s) but is dated 0.05. The 1e-9 stops rounding from pushing
    // a step on a frame boundary to the next frame.
    for (; next < steps.size() && TimeOfStep(steps[next]) <= t + 1e-9; ++next) {
      const motion::Step& step = steps[next];
      const double at = TimeOfStep(step);
      if (auto* u = std::get_if<motion::UpdateStep>(&step))
        stage.Apply(u->Update, at);
      else if (auto* p = std::get_if<motion::PointStep>(&step))
        stage.Point(p->Target, at);
      else if (auto* c = std::get_if<motion::ClickStep>(&step))
        stage.Click(c->Target, at);
      else if (auto* h = std::get_if<motion::HireStep>(&step))
        stage.Hire(h->PackId, at);
      else if (auto* cs = std::get_if<motion::ConfigureStep>(&step)) {
        // A later configure step may change the pack in a hiring scene. film.Pack follows, so the
        // steps after it, the storyboard and the report name the pack worn last.
        if (hires && cs->Settings.Pack.Id != film.Pack.Id) {
          host.Wear(Dress{cs->Settings.Pack.Id, true}, false);
          film.Pack = island.Cast->Info();
          say("film " + name + ": wearing " + film.Pack.Id + " from " +
              island.Cast->WornFolder().value_or(""));
        }
        // The step's settings replace the stage's as a whole, so the host's measurements have to
        // be put back in, or the layout would no longer fit the filmed window.
        motion::StageSettings s = cs->Settings;
        s.Measure = film.Measure;
        s.WindowWidth = film.WindowWidth;
        s.ScreenWidth = film.ScreenWidth;
        s.Pack = film.Pack;
        s.WindowHeight = film.WindowHeight;
        s.Edge = film.Edge;
        s.Shapes = film.Shapes;
        stage.Configure(s, at);
      }
    }
    motion::StageFrame frame = stage.Sample(t);
    std::string signature = Signature(frame, t);
    // Same text, same picture: the frame is repeated without posing or capturing.
    if (lastSignature && signature == *lastSignature && last) {
      frames.push_back(*last);
      ++unchanged;
      continue;
    }
    host.Pose(frame, t);
    // Our capture draws the posed tree at once: no picture only while the
    // window has no size.
    std::optional<Pixels> picture = grab.Latest();
    // A missed capture repeats the last picture, if there is one, and makes the scene count as
    // failed at the end.
    if (!picture) {
      ++timeouts;
      picture = last;
    }
    if (picture) {
      frames.push_back(*picture);
      lastSignature = signature;
      last = picture;
    }
  }
  // Done before the check for no frames, so that return leaves the old dress on as well.
  if (hires && remembered) host.Wear(*remembered, false);
  if (frames.empty()) {
    say("film " + name + ": no frames");
    return false;
  }

  // One rectangle worked out from all frames together, so the cut pictures have one size, as the
  // GIF needs.
  FrameCrop crop = CropFor(frames, !film.Edge.has_value());
  std::vector<Pixels> cropped = CropFrames(frames, crop, kFilmGround);
  std::filesystem::path dir(folder);
  std::string baseName = name;
  // A scene named by a script file loses its directory and extension and gains the language:
  // "x/talk.jsonl" becomes "talk-en". The directory has to go for the files to land in `folder`.
  if (baseName.size() > 6 && Lower(baseName.substr(baseName.size() - 6)) == ".jsonl")
    baseName = std::filesystem::path(name).stem().string() + "-" +
               (film.Language == common::Language::SimplifiedChinese ? "zh-Hans" : "en");
  std::string base = (dir / baseName).string();
  if (range) {
    for (std::size_t i = 0; i < cropped.size(); ++i) {
      double t = static_cast<double>(i) / 30;
      // Both ends belong to the range: 1.5 to 1.5 gives the single frame 45.
      if (t < range->first - 1e-9 || t > range->second + 1e-9) continue;
      char stamp[32];
      // Padded to six characters, so 1.5 becomes "01.500" and stills under 100 s sort by name in
      // time order.
      std::snprintf(stamp, sizeof stamp, "%06.3f", t);
      Picture::SavePng(cropped[i], base + "-" + stamp + "s.png");
    }
  }
  Gif::Write(base + ".gif", cropped, 30);
  std::string mp4 = "written";
  // A failed MP4 is logged and noted in the report but does not fail the scene; the other files
  // are still made.
  try {
    WriteDoubledMp4(base + ".mp4", cropped);
  } catch (const std::exception& e) {
    mp4 = std::string("failed: ") + e.what();
    say("film " + name + ": mp4 " + mp4);
  }
  std::vector<int> taken;
  // Takes every sixth frame, 0.2 s apart at 30 frames a second. `taken` receives the frame numbers
  // used, which the report turns into times.
  Picture::SavePng(ContactSheet(cropped, 6, &taken), base + "-sheet.png");

  // The same script with the film's settings in place of its own, so the storyboard is worked out
  // with the sizes and pack that were filmed.
  motion::Script board(script->Name, script->Source, film);
  board.Duration = script->Duration;
  board.Steps = script->Steps;
  board.ProbeTimes = script->ProbeTimes;
  if (range)
    for (int i = static_cast<int>(std::ceil(range->first * 30 - 1e-9));
         i / 30.0 <= range->second + 1e-9 && i < n; ++i)
      board.ProbeTimes.push_back(i / 30.0);
  std::string times;
  for (int i : taken) times += (times.empty() ? "" : " ") + Fixed(i / 30.0, 1);
  double made = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string report =
      "# " + name +
      ": pose-stepped offscreen film of the real island (Oskel --film)\n"
      "# Each frame: the scene's script run on a fresh Stage to the frame's time, the frame "
      "posed through\n"
      "# the island's own StageBinding (rig characters posed at that time, no clock), and the "
      "island's composition\n"
      "# tree drawn offscreen by its own cairo renderer, the one the window shows (nothing is "
      "read from the screen).\n"
      "# Not a live recording: no accent blinks or blink bridges, no glide between samples, "
      "loops at phase 0.\n"
      "pack " +
      film.Pack.Id + ", " + std::string(motion::toString(film.Arrangement)) + ", " +
      std::string(motion::languageName(film.Language)) + ", window " + Up(film.WindowWidth, 1) +
      " DIP, screen " + Up(film.ScreenWidth, 1) + " DIP, scale " + Up(island.Cast->Scale(), 3) +
      "\n" + std::to_string(frames.size()) + " frames at 30 fps (" + Up(script->Duration, 2) +
      " s); " + std::to_string(static_cast<int>(frames.size()) - unchanged - timeouts) +
      " rendered, " + std::to_string(unchanged) + " unchanged (the previous picture), " +
      std::to_string(timeouts) + " capture timeouts; crop " + std::to_string(crop.Width) + " x " +
      std::to_string(crop.Height) + " px at (" + std::to_string(crop.X) + ", " +
      std::to_string(crop.Y) + ") of the window; " + Up(made, 1) + " s to make\n" +
      "gif: " + std::filesystem::path(base + ".gif").filename().string() + " (1x); mp4: " + mp4 +
      " (2x); sheet: every 0.2 s, 2x, 4 per row: " + times + " s\n\n" +
      "## The storyboard of the same script (text widths from pango, as drawn)\n\n" +
      motion::Storyboard::Render(board);
  if (auto w = base::writeFileAtomically(base + ".txt", report); !w)
    throw std::runtime_error(w.error().message);
  say("film " + name + ": " + std::to_string(frames.size()) + " frames (" +
      std::to_string(unchanged) + " unchanged, " + std::to_string(timeouts) + " timeouts), " +
      std::to_string(crop.Width) + " x " + std::to_string(crop.Height) + " px, mp4 " + mp4);
  return timeouts == 0;
}

int Run(const Island& island, rig::comp::ObjectRef visual, const std::vector<std::string>& scenes,
        const std::string& folder, const PictureLog& log,
        std::optional<std::pair<double, double>> frames) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  // Without a window or a folder nothing can be filmed, so all the scenes count as failed.
  if (!visual || !island.Host || !island.Cast) {
    say("film: no window");
    return static_cast<int>(scenes.size());
  }
  if (auto made = base::createDirectories(folder); !made) {
    say("film: " + made.error().message);
    return static_cast<int>(scenes.size());
  }
  auto pump = [&](double s) {
    if (island.PumpFor) island.PumpFor(s);
  };
  pump(0.5);
  // After the first half second, waits up to 50 x 0.1 = 5 s more for the island to get a centre
  // above 0. Filming goes on even if it does not; the logged centre shows which it was.
  for (int i = 0; i < 50 && island.Host->Binding().CentreX() <= 0; ++i) pump(0.1);
  say("film: island centre at " + Up(island.Host->Binding().CentreX(), 1) + " DIP");
  island.Host->BeginFilm();
  int bad = 0;
  // Optional because building it may throw: the code after the try then still runs and disposes of
  // a grab only if there is one.
  std::optional<Still::Grab> grab;
  try {
    grab.emplace(visual);
    pump(0.3);
    for (const std::string& name : scenes) {
      // Caught for each scene, so one that throws is counted and the next is still filmed.
      try {
        if (!Scene(island, *grab, name, folder, log, frames)) ++bad;
      } catch (const std::exception& e) {
        say("film " + name + ": " + typeid(e).name() + ": " + e.what());
        ++bad;
      }
    }
  } catch (const std::exception& e) {
    say(std::string("film: ") + e.what());
    // Reached when the grab cannot be set up: no scene was filmed, so all of them count.
    bad = static_cast<int>(scenes.size());
  }
  if (grab) grab->Dispose();
  // Pairs with BeginFilm, also after a caught exception, so the host does not stay in film mode.
  island.Host->EndFilm();
  return bad;
}

}  // namespace oskel::island::Film
