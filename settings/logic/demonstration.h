#pragma once
// The demonstration seam: whether the island plays its demonstration, and
// the way to start and end it. The island's asks the island link; the fixed
// one answers a playing flag given once (bench runs: never plays).

#include "settings/logic/island_link.h"

namespace oskel::settings {

class IDemonstration {
 public:
  virtual ~IDemonstration() = default;
  virtual bool Playing() const = 0;
  // True when the request went out.
  virtual bool Play() = 0;
  virtual void End() = 0;
};

class IslandDemonstration final : public IDemonstration {
 public:
  explicit IslandDemonstration(const IslandLink& link) : link_(link) {}
  bool Playing() const override;
  bool Play() override;
  void End() override;

 private:
  const IslandLink& link_;
};

class FixedDemonstration final : public IDemonstration {
 public:
  explicit FixedDemonstration(bool playing) : playing_(playing) {}
  bool Playing() const override { return playing_; }
  bool Play() override { return true; }
  void End() override {}

 private:
  bool playing_;
};

}  // namespace oskel::settings
