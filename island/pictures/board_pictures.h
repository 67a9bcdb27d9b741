#pragma once
// The `--boards` child run: pictures of the open panel for each board the
// settings program offers (the ready-made styles, the widgets one by one, or
// the user's own board), each drawn by a real island stage in a window-sized
// cell fed the sample island, posed at a fixed time, and cut out of the
// sheet's picture. A sheet's islands are posed and captured as many at a
// time as the process's scenes have room for, each group let go of before
// the next is posed, so that the boards hold no more characters at once
// than an island shows.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/settings/board_style.h"
#include "common/text/l10n.h"
#include "island/pictures/picture_run.h"
#include "rig/comp/composition.h"

namespace oskel::island {

class IslandCast;

namespace BoardPictures {

struct Entry {
  std::string Name;                         // the picture's file name without ".png"
  std::optional<common::BoardStyle> Style;  // none: the classic panel
  bool Widget = false;
  bool operator==(const Entry&) const = default;
};

struct SheetJob {
  std::vector<Entry> Entries;
  std::string Marker;   // empty: more of the part follows in the next sheet
  double Factor = 0.2;  // how much smaller the picture is than the stage window
};

// The sheets of a run, in drawing order: the own board alone when a style
// is given; else the styles and/or the widgets as the part asks. Styles
// named in `first` (the ones the settings window shows now) are drawn in a
// sheet of their own before the rest, so that they appear sooner.
std::vector<SheetJob> Sheets(const std::optional<common::BoardStyle>& style,
                             const std::optional<std::string>& part, bool cards,
                             const std::vector<std::string>& first = {});

// The whole run; its exit code (0 all drawn or drawn already, 1 a sheet
// failed or no art for the pack, 2 arguments missing, 3 an argument that
// cannot be read).
int Run(const std::vector<std::string>& arguments, const PictureLoop& loop);

using CastMaker = std::function<std::shared_ptr<IslandCast>(double pictureScale)>;

// Builds, poses and captures one sheet, a group of islands at a time; later calls `say` with log
// lines and `done` with whether its pictures were written, exactly once.
void Sheet(rig::comp::Compositor& compositor, common::DispatcherQueue& queue,
           const CastMaker& makeCast, const std::vector<Entry>& entries, double factor,
           double scale, common::Language language, const std::string& outputFolder,
           std::function<void(const std::string&)> say, std::function<void(bool)> done);

}  // namespace BoardPictures

}  // namespace oskel::island
