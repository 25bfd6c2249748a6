// Snapshots in the core: our MT19937 gives std::mt19937's outputs, a restored game continues
// bit for bit through later episodes, and any single changed byte of a snapshot is refused.
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "check.hpp"
#include "env/environment.hpp"
#include "env/snapshot.hpp"
#include "settings/settings.hpp"

namespace {

using zeb::SnapshotKind;
using zeb::SnapshotReader;
using zeb::SnapshotWriter;
using zeb::Vector3;
using zeb::ZEBEnvironment;

void engineMatchesTheStandardOne() {
  for (std::uint32_t seed : {0u, 1u, 42u, 5489u, 0x80000000u, 0xffffffffu}) {
    std::mt19937 reference(seed);
    zeb::Mt19937 engine;
    engine.seed(seed);
    bool same = true;
    // Several regenerations of the 624 words.
    for (int i = 0; i < 5000 && same; ++i) same = reference() == engine();
    CHECK(same);
  }
}

std::string saved(const ZEBEnvironment& game) {
  SnapshotWriter out(SnapshotKind::game);
  game.save(out);
  return out.finish();
}

// Steps with fixed small impulses and resets whenever an episode ends; returns the bytes of
// every observation.
std::string play(ZEBEnvironment& game, int steps) {
  std::string seen;
  double observations[ZEBEnvironment::num_agents * ZEBEnvironment::obs_size];
  for (int step = 0; step < steps; ++step) {
    const double k = 1e-3 * ((step % 7) - 3);
    game.step({Vector3(k, -k, 0.5 * k), Vector3(-k, k, k)});
    game.updateStatus();
    if (game.isTerminal() || game.isTruncated()) game.reset();
    game.writeObservations(observations);
    seen.append(reinterpret_cast<const char*>(observations), sizeof observations);
  }
  return seen;
}

void restoredGameContinuesBitForBit() {
  zeb::ZEBSettings settings;
  settings.set_float("terminal_time", 50.0f);  // several episodes, each drawn from the engine
  ZEBEnvironment game(&settings);
  play(game, 12);
  const std::string snapshot = saved(game);
  SnapshotReader in(snapshot.data(), snapshot.size(), SnapshotKind::game);
  ZEBEnvironment restored(&settings, in);
  in.finish();
  CHECK(saved(restored) == snapshot);
  CHECK(play(restored, 40) == play(game, 40));
}

void everyChangedByteIsRefused() {
  zeb::ZEBSettings settings;
  ZEBEnvironment game(&settings);
  const std::string snapshot = saved(game);
  int refused = 0;
  for (std::size_t at = 0; at < snapshot.size(); ++at) {
    std::string changed = snapshot;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    try {
      SnapshotReader in(changed.data(), changed.size(), SnapshotKind::game);
    } catch (const std::invalid_argument&) {
      ++refused;
    }
  }
  CHECK(refused == static_cast<int>(snapshot.size()));
}

}  // namespace

int main() {
  engineMatchesTheStandardOne();
  restoredGameContinuesBitForBit();
  everyChangedByteIsRefused();
  return zeb_test::exitStatus();
}
