#pragma once
// What a learner observes of a game: one row of values per agent, of one of two kinds.
//
// "game": the game's own 12 values (ZEBEnvironment::getObservations).
// "full": those 12, then what a learner without memory cannot rebuild from them:
//   12-14  the opponent's relative velocity in the agent's local frame, the rate of the offset
//          of entries 6-8 as seen in that rotating frame (inertialToRelative's rho_dot), km/s
//   15     the agent's fuel fraction: its fuel left (never negative) over its budget
//   16     the opponent's fuel fraction, the same way
//   17     the time left fraction: (terminal_time - t) / terminal_time, never negative
// The first 12 values of a full row are the game's row, bit for bit.
#include <array>
#include <cstdint>
#include <string>

namespace zeb {

enum class ObservationKind : std::int8_t { game = 0, full = 1 };

// Names and row lengths, indexed by the kind's code: the only place they are written.
inline constexpr std::array<const char*, 2> kObservationNames = {"game", "full"};
inline constexpr std::array<int, 2> kObservationSizes = {12, 18};

inline constexpr int observationSize(ObservationKind kind) {
  return kObservationSizes[static_cast<std::size_t>(kind)];
}

// The longest row: room for either kind.
inline constexpr int kMaxObservationSize = observationSize(ObservationKind::full);

// The kind named `name`; throws std::invalid_argument for another name.
ObservationKind observationKind(const std::string& name);

}  // namespace zeb
