/*
 * Turns a pack into a working table, picks a character's clips one after another, and describes
 * moves as loops that can be sampled at a given time. The caller carries what changes between
 * calls: it hands the previous clip back to Clip and owns the generator state that the random
 * draws advance. Loops hold plain numbers for a channel, so nothing here touches a drawing
 * surface.
 */
#pragma once
// The pure model of a working character: temperaments and their styles,
// each pack's working table (the drawings it works with, its light
// material, its acting pieces), the choice of the next working clip, the
// repeating motion loops, and the small generator that makes every choice
// repeatable from a character's seed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rig/character_state.h"

namespace oskel::rig {

class Pack;

// The order counts: for characters beyond a pack's signature a number modulo 4 is cast to this
// type, so moving or adding a value changes their temperaments.
enum class WorkingTemperament { Hasty, Steady, Distracted, Shy };
enum class WorkingMove { None, Bounce, Hop, Sway, Wobble, Squash, Lean, Peek, Tiptoe, Spin };
enum class WorkingMaterial { Light, Soft, Ink, Flat, None };
enum class WorkingChannel {
  TranslationX,
  TranslationY,
  ScaleX,
  ScaleY,
  Scale,
  RotationZ,
  RotationY
};
enum class CharacterPresence { Working, Waiting, Resting };

// Equality covers Name and Orbits too, so one drawing under two names makes two different pieces.
struct WorkingPiece {
  CharacterState State = CharacterState::Idle;
  std::int32_t Variant = 0;
  std::string Name;
  bool Orbits = false;
  bool operator==(const WorkingPiece&) const = default;
};

struct WorkingStyle {
  float Speed = 1;
  double Acting = 1, Tempo = 1, Amplitude = 1, ClipLow = 4, ClipHigh = 6;
  std::vector<WorkingMove> Moves;
  double LookAround = 0, PieceChange = 0, Lap = 1.5, Breath = 1.4;
};

struct WorkingClip {
  double Length = 0;
  WorkingMove Move = WorkingMove::None;
  float Speed = 1;
  bool Glancing = false;
  bool Continues = false;
  WorkingPiece Piece;
  bool operator==(const WorkingClip&) const = default;
};

// Times holds fractions of Duration, and At wraps the time into one cycle: with a Duration of
// 0.42, both 0.105 and -0.315 land on the key at 0.25.
struct WorkingLoop {
  WorkingChannel Channel = WorkingChannel::TranslationY;
  std::vector<double> Values;
  std::vector<double> Times;
  double Duration = 1;
  bool Eased = false;
  bool operator==(const WorkingLoop&) const = default;

  static double At(const WorkingLoop& loop, double time);
  // The (0.42, 0, 0.58, 1) timing curve.
  static double EaseInOut(double x);
};

// A draw changes the caller's state, so the order of draws decides the outcome and an extra draw
// shifts those after it.
struct WorkingRandom {
  static std::uint64_t Next(std::uint64_t& state);  // SplitMix64
  static double Unit(std::uint64_t& state);         // [0, 1)
};

struct WorkingTemperaments {
  static std::optional<WorkingTemperament> Parse(const std::string& text);
  static const WorkingStyle& Style(WorkingTemperament temperament);
};

struct WorkingPack {
  WorkingMaterial Material = WorkingMaterial::Light;
  std::vector<WorkingPiece> BasePieces;
  std::map<int, std::pair<std::string, bool>> Acts;
  std::vector<WorkingPiece> Phrases;
  // Stays empty when the spec names a drawing that is not a waiting one: idle.0 is turned down,
  // idle.2 is taken.
  std::optional<std::pair<CharacterState, int>> Waiting;

  bool Glows() const {
    return Material == WorkingMaterial::Light || Material == WorkingMaterial::Soft;
  }
  // Material None owns its acting even without phrases; a default table, Light with no phrases,
  // does not.
  bool OwnsActing() const { return Material == WorkingMaterial::None || !Phrases.empty(); }

  // Made once per pack object and kept while it lives.
  static std::shared_ptr<const WorkingPack> Of(const std::shared_ptr<Pack>& pack);
  static WorkingPack Make(const Pack& pack);
  static std::optional<WorkingPack> Phrased(const Pack& pack);
  static std::vector<WorkingPiece> Pieces(int index, const Pack& pack, const WorkingPack& working);
  static std::map<int, std::pair<std::string, bool>> InkSignatures(const std::string& text);
  static std::optional<WorkingMaterial> ParseMaterial(const std::string& text);
  static std::optional<std::pair<CharacterState, int>> Name(const std::string& text);
};

struct WorkingMotion {
  static std::optional<CharacterPresence> Presence(CharacterState state);
  static WorkingTemperament Temperament(const Pack& pack, int index);
  // Equal arguments give equal clips. The previous clip keeps a glance from following a glance and
  // lets a repeated move step on to another.
  static WorkingClip Clip(int count, const std::optional<WorkingClip>& previous,
                          WorkingTemperament temperament, std::uint64_t seed,
                          const std::shared_ptr<Pack>& pack, int index);
};

struct WorkingLayers {
  static std::vector<WorkingLoop> Habit(WorkingTemperament temperament, double h);
  static std::vector<WorkingLoop> Move(WorkingMove move, double h, const WorkingStyle& style);
  static WorkingLoop Hop(double h);
  static WorkingLoop Glance(double amplitude, double seconds);
};

}  // namespace oskel::rig
