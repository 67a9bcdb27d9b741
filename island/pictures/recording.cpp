/*
 * Turns a live visual into a 30 fps recording on disk. Start sets up a shared Recording whose
 * timer calls Tick. Tick grabs the latest picture, fills frame slots by elapsed time and, once the
 * requested duration has passed, hands the frames to Write. Write crops them over a solid ground
 * and produces a GIF, a double-size MP4, a contact sheet and a text report beside one another.
 * Repeated frames share one pixel buffer, and the helpers use that buffer's address to avoid
 * processing the same picture twice.
 */
#include "island/pictures/recording.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "base/file_io.h"
#include "island/pictures/gif.h"
#include "island/pictures/mp4.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::island {

// Unites the alpha bounds of the distinct pictures, then adds a 16 px margin clamped to the
// picture. The first frame's size supplies the limits, so the frames must all be equally large.
FrameCrop CropFor(const std::vector<Pixels>& frames, bool fromTop) {
  if (frames.empty()) return {};
  int left = std::numeric_limits<int>::max(), top = left, right = std::numeric_limits<int>::min(),
      bottom = right;
  std::vector<const void*> seen;
  for (const Pixels& f : frames) {
    const void* id = f.Bgra.get();
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    PixelBounds b = Picture::AlphaBounds(f);
    left = std::min(left, b.X);
    top = std::min(top, b.Y);
    right = std::max(right, b.X + b.Width);
    bottom = std::max(bottom, b.Y + b.Height);
  }
  const int w = frames.front().Width, h = frames.front().Height;
  FrameCrop crop;
  crop.X = std::max(0, left - 16);
  crop.Y = fromTop ? 0 : std::max(0, top - 16);
  // Rounds down to an even size: with left 50, right 151 and a 400 px picture, X is 34 and 167 -
  // 34 = 133 becomes 132. The outer max turns a negative extent into 0.
  crop.Width = std::max(0, (std::min(right + 16, w) - crop.X) / 2 * 2);
  crop.Height = std::max(0, (std::min(bottom + 16, h) - crop.Y) / 2 * 2);
  return crop;
}

std::vector<Pixels> CropFrames(const std::vector<Pixels>& frames, const FrameCrop& crop,
                               Rgb ground) {
  // Keying by address is sound because the input frames keep their buffers alive throughout the
  // call, so no address can be reused.
  std::map<const void*, Pixels> done;
  std::vector<Pixels> out;
  out.reserve(frames.size());
  for (const Pixels& f : frames) {
    auto it = done.find(f.Bgra.get());
    if (it == done.end())
      it = done.emplace(f.Bgra.get(), Picture::Crop(Picture::Over(f, ground), crop.X, crop.Y,
                                                    crop.Width, crop.Height, ground))
               .first;
    // Repeats get a copy of the same cached entry, which lets WriteDoubledMp4 recognise them by
    // address again.
    out.push_back(it->second);
  }
  return out;
}

void WriteDoubledMp4(const std::string& path, const std::vector<Pixels>& frames) {
  std::vector<Pixels> doubled;
  std::map<const void*, Pixels> twice;
  for (const Pixels& c : frames) {
    auto it = twice.find(c.Bgra.get());
    if (it == twice.end()) it = twice.emplace(c.Bgra.get(), Picture::Nearest(c, 2)).first;
    doubled.push_back(it->second);
  }
  Mp4::Write(path, doubled, 30, Recorder::Mp4Encoder);
}

Pixels ContactSheet(const std::vector<Pixels>& frames, int interval, std::vector<int>* taken) {
  std::vector<Pixels> cells;
  // An interval of 0 would keep the loop below from advancing.
  interval = std::max(1, interval);
  for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(interval)) {
    cells.push_back(Picture::Nearest(frames[i], 2));
    if (taken) taken->push_back(static_cast<int>(i));
  }
  if (cells.empty()) return NewPixels(0, 0);
  const int cw = cells.front().Width, ch = cells.front().Height, n = static_cast<int>(cells.size());
  // Four columns with five 8 px gaps give the extra 40. Rows round up: 5 cells make (5 + 3) / 4 =
  // 2 rows, and the fifth lands at x 8, y ch + 16.
  Pixels sheet = Pictures::Filled(cw * 4 + 40, ((n + 3) / 4) * (ch + 8) + 8, kSheetGround);
  for (int i = 0; i < n; ++i)
    Pictures::Paste(sheet, cells[i], (i % 4) * (cw + 8) + 8, (i / 4) * (ch + 8) + 8);
  return sheet;
}

namespace Recorder {

void Write(const std::vector<Pixels>& frames, const std::string& path, int distinct, double seconds,
           const PictureLog& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  if (frames.empty()) {
    say("record: no frame arrived");
    return;
  }
  std::string base = PictureBase(path);
  FrameCrop crop = CropFor(frames, true);
  std::vector<Pixels> cropped = CropFrames(frames, crop, kFilmGround);
  Gif::Write(base + ".gif", cropped, 30);
  // An MP4 failure is only logged, so the sheet and report still get written; exceptions from the
  // other outputs reach the caller.
  try {
    WriteDoubledMp4(base + ".mp4", cropped);
  } catch (const std::exception& e) {
    say(std::string("record: mp4 failed: ") + e.what());
  }
  // Every sixth frame at 30 fps is the 0.2 s spacing quoted in the report.
  Picture::SavePng(ContactSheet(cropped, 6), base + "-sheet.png");
  std::string report =
      "# live recording of the island (Oskel --play … --record): the island's composition tree "
      "drawn by its own cairo renderer on the island's clock, sampled at 30 fps\n" +
      std::to_string(frames.size()) + " frames over " + motion::formatDecimals(seconds, 2) +
      " s; " + std::to_string(distinct) + " distinct pictures delivered by the compositor; crop " +
      std::to_string(crop.Width) + " x " + std::to_string(crop.Height) +
      " px; sheet every 0.2 s, 2x\n";
  if (auto written = base::writeFileAtomically(base + ".txt", report); !written)
    throw std::runtime_error(written.error().message);
  say("record: " + std::to_string(frames.size()) + " frames, " + std::to_string(distinct) +
      " distinct, written to " + base + ".gif");
}

namespace {

struct Recording : std::enable_shared_from_this<Recording> {
  std::unique_ptr<Still::Grab> grab;
  std::shared_ptr<common::DispatcherQueueTimer> timer;
  // Not owned; the queue must outlive the recording.
  common::DispatcherQueue* queue = nullptr;
  std::vector<Pixels> frames;
  int distinct = 0;
  std::optional<Pixels> last;
  double started = 0, seconds = 0;
  std::string path;
  PictureLog log;
  std::function<void()> done;

  void Say(const std::string& line) const {
    if (log) log(line);
  }

  void Tick() {
    double elapsed = queue->Now() - started;
    // Slot i belongs to time i / 30. At 0.11 s due is 3, so the loop below tops frames up to 4
    // entries, repeating the last picture after a late tick. Slots that passed before the first
    // picture arrived are filled with that picture.
    auto due = static_cast<long long>(std::floor(elapsed * 30));
    std::optional<Pixels> p = grab->Latest();
    // Compares buffers by identity, not content, so distinct counts changes of buffer.
    if (p && (!last || p->Bgra != last->Bgra)) {
      last = p;
      ++distinct;
    }
    while (last && static_cast<long long>(frames.size()) <= due) frames.push_back(*last);
    // Read again because grabbing and filling took time; this value decides the end and is the
    // duration reported.
    elapsed = queue->Now() - started;
    if (seconds > elapsed) return;
    EndTimer(*timer);
    grab->Dispose();
    try {
      Write(frames, path, distinct, elapsed, log);
    } catch (const std::exception& e) {
      Say(std::string("record: ") + e.what());
    }
    // Reached even when Write threw, so the frames are released and done still runs.
    frames.clear();
    if (auto d = std::move(done)) d();
  }
};

}  // namespace

void Start(rig::comp::ObjectRef visual, common::DispatcherQueue& queue, std::string path,
           double seconds, PictureLog log, std::function<void()> done) {
  auto r = std::make_shared<Recording>();
  r->queue = &queue;
  r->path = std::move(path);
  r->seconds = seconds;
  r->log = std::move(log);
  r->done = std::move(done);
  if (!visual) {
    r->Say("record: no window");
    if (auto d = std::move(r->done)) d();
    return;
  }
  try {
    // At the window's time: what it has drawn, glides and all.
    r->grab = std::make_unique<Still::Grab>(std::move(visual), [q = &queue] { return q->Now(); });
    r->started = queue.Now();
    // The callback's copy of r keeps the recording alive after Start returns.
    r->timer = StartTicking(queue, 1.0 / 30, [r] { r->Tick(); });
  } catch (const std::exception& e) {
    r->Say(std::string("record: capture failed: ") + e.what());
    // The recording holds the timer and its callback holds the recording; clearing the callback
    // breaks that cycle.
    if (r->timer) r->timer->SetTick(nullptr);
    if (auto d = std::move(r->done)) d();
    return;
  }
  r->Say("record: " + motion::formatDecimals(seconds, 1) + " s live into " + r->path);
}

}  // namespace Recorder

}  // namespace oskel::island
