#pragma once
// A pack's characters on the Recruit page's photo stage, arranged as a team
// photo: rows from the back (small, many) to the front (large, few),
// staggered and slightly jittered, so that a redraw puts every character in
// the same place. Also the stage's share of the page's first screen.

#include <cstdint>
#include <vector>

namespace oskel::settings {

struct RecruitPhotoLayout {
  struct Place {
    std::int32_t Row = 0;  // 0 = the back row
    double Size = 0;       // DIP, before the pack's body-fill correction
    double Feet = 0;       // y of the feet line from the stage's top; may lie below it
    double X = 0;          // x of the character's centre
    bool operator==(const Place&) const = default;
  };

  // One place per character: back row first, each row left to right.
  static std::vector<Place> Layout(std::int32_t count, double width, double height);
  // How many characters each row of `Layout` holds, back row first.
  static std::vector<std::int32_t> RowCounts(std::int32_t count, double width, double height);
  // A step for walking `count` items so that consecutive steps land far
  // apart: the first of 7, 5, 11, 13, 3 coprime with `count`; else 1.
  static std::int32_t Coprime(std::int32_t count);
};

// The page's layout: the photo stage on top, taking what the first screen
// leaves beside the header and the cards, within limits.
class RecruitColumn {
 public:
  // The height available to the page's first screen; whether it moved by
  // more than half a DIP (only then the page measures again).
  bool SetColumn(double column);
  double Column() const { return column_; }
  // The stage's height when the header and the cards need `rest`.
  double StageHeight(double rest) const;

 private:
  double column_ = 0;
};

}  // namespace oskel::settings
