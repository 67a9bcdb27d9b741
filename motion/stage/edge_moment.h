#pragma once
// A finish moment along a screen edge: up to three finished teams (or agent
// runs) come fully out of the edge at their place, hop, speak one line in an
// edge bubble and sink back. Made once per moment group; sampled at any time.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "motion/stage/body_shape.h"
#include "motion/stage/edge_layout.h"
#include "motion/stage/moments.h"

namespace oskel::motion {

class EdgeMomentScene {
 public:
  struct Part {
    FinishMoment Finish;
    int Drawing = 0;
    double OutWidth = 0;
    double OutHeight = 0;
    Vec Rest;  // drawing centres, window coordinates
    Vec Out;
    Vec Sunk;
    double StartScale = 1;
    int Index = 0;
    bool InStrip = false;
    std::string Key;
    bool operator==(const Part&) const = default;
  };

  // (along, reach) of a head at rest, window coordinates.
  using RestPlaces = OrdinalMap<std::pair<double, double>>;
  using ShapeOf = std::function<BodyShape(int drawing)>;

  EdgeMomentScene(const MomentGroup& group, const StageSettings& settings, const EdgeLayout& layout,
                  const RestPlaces& restPlaces, const ShapeOf& shapeOf,
                  const OrdinalMap<int>* drawings, bool perAgent);

  std::vector<Part> Parts;
  std::string Words;
  double HalfWidth = 0;
  double Length = 0;
  std::int64_t Serial = 0;
  double BeganAt = 0;
  bool ReduceMotion = false;
  bool Mirrored = false;
  Box BubbleBox;  // x already in stage coordinates

  std::vector<std::string> Speakers() const;
  MomentView At(double t) const;
};

}  // namespace oskel::motion
