/*
 * Simulates a pursuit between two satellites: each step adds a limited delta-v to each velocity,
 * then coasts both along Kepler orbits for one timestep. step moves the satellites and the clock
 * but not the alive flags, so updateStatus has to run before isTerminal and isCaptured reflect the
 * new state. Observations and rewards are computed from the current state without changing it. The
 * parameters are fixed at construction, while reset reads the base orbit from the settings each
 * time, so the settings must outlive the game. The random generator runs on across resets, so
 * successive episodes are successive draws from one seeded sequence.
 */
#include "env/environment.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "env/epoch.hpp"
#include "orbit/elements.hpp"
#include "orbit/kepler.hpp"
#include "orbit/local_frame.hpp"
#include "orbit/sun.hpp"
#include "orbit/vector_ops.hpp"
#include "settings/settings.hpp"

namespace zeb {

namespace {

constexpr int kBlue = ZEBEnvironment::evader_index;
constexpr int kRed = ZEBEnvironment::pursuer_index;
// An action shorter than this commands nothing; a budget this close to 0 is spent.
constexpr double kZeroThreshold = 1e-12;

// Each parameter's setting key and field, in the order they are read and saved.
constexpr std::pair<const char*, double GameParameters::*> kParameterFields[] = {
    {"dv_init_red", &GameParameters::dv_init_red},
    {"dv_init_blue", &GameParameters::dv_init_blue},
    {"dv_max_per_step_red", &GameParameters::dv_max_per_step_red},
    {"dv_max_per_step_blue", &GameParameters::dv_max_per_step_blue},
    {"capture_distance", &GameParameters::capture_distance},
    {"timestep", &GameParameters::timestep},
    {"terminal_time", &GameParameters::terminal_time},
    {"sma_perturb_max", &GameParameters::sma_perturb_max},
    {"dist_init_offset_max", &GameParameters::dist_init_offset_max},
    {"dist_init_offset_min", &GameParameters::dist_init_offset_min},
    {"reward_time_weight", &GameParameters::reward_time_weight},
    {"reward_fuel_weight", &GameParameters::reward_fuel_weight},
    {"reward_capture_weight", &GameParameters::reward_capture_weight},
    {"reward_phase_dist_weight", &GameParameters::reward_phase_dist_weight},
};

// The table of member pointers drives both this reading and the snapshot layout, so a new entry
// there also changes what visitState saves and loads.
GameParameters readParameters(const ZEBSettings& settings) {
  GameParameters params{};
  for (const auto& [key, field] : kParameterFields)
    params.*field = static_cast<double>(settings.get_float(key, false));
  return params;
}

double distanceBetween(const Vector3& a, const Vector3& b) { return norm3(b - a); }

}  // namespace

ZEBEnvironment::ZEBEnvironment(const ZEBSettings* settings_in)
    : ZEBEnvironment(settings_in, settings_in->get_int("random_seed", true)) {}

ZEBEnvironment::ZEBEnvironment(const ZEBSettings* settings_in, std::int32_t random_seed_in)
    : settings(settings_in),
      random_seed(random_seed_in),
      params(readParameters(*settings_in)) {
  settings->validate();
  epoch_ms = epochFromCalendar(*settings);
  // reset draws from rng and the distributions and writes into sat_states by index, so all three
  // must be ready before it is called.
  rng.seed(static_cast<std::uint32_t>(random_seed));
  setDistributions();
  agent_names = {"blue_sat", "red_sat"};
  sat_states.assign(num_agents, SatState{});
  current_time = 0.0;
  reset();
}

// Does not call reset, which would draw from the generator and overwrite the loaded states.
// sat_states gets its size first because visitState fills existing entries and adds none.
ZEBEnvironment::ZEBEnvironment(const ZEBSettings* settings_in, SnapshotReader& in)
    : settings(settings_in),
      agent_names{"blue_sat", "red_sat"},
      sat_states(num_agents, SatState{}) {
  visitState(*this, [&in](auto& field) { in.get(field); });
  // The distributions are not in the snapshot; they follow from the parameters just loaded.
  setDistributions();
}

void ZEBEnvironment::save(SnapshotWriter& out) const {
  visitState(*this, [&out](const auto& field) { out.put(field); });
}

// One field order serves both directions: Environment is const when saving and mutable when
// loading. Adding, removing or moving a visit changes the snapshot format. The generator's state
// is included, so with the same settings a restored game goes on to the same later episodes.
template <typename Environment, typename Visit>
void ZEBEnvironment::visitState(Environment& env, Visit&& visit) {
  visit(env.random_seed);
  for (const auto& entry : kParameterFields) visit(env.params.*entry.second);
  for (auto& sat : env.sat_states) {
    visit(sat.r_j2000);
    visit(sat.v_j2000);
    visit(sat.dv_remain);
    visit(sat.is_alive);
  }
  visit(env.current_time);
  visit(env.epoch_ms);
  visit(env.rng);
}

void ZEBEnvironment::setDistributions() {
  sma_perturb_dist = {-params.sma_perturb_max, params.sma_perturb_max};
  anomaly_dist = {0.0, kTwoPi};
  // With a capture distance of 10 km and offsets from 5 to 20, the starting separation is drawn
  // between 15 and 30 km.
  init_distance_dist = {params.capture_distance + params.dist_init_offset_min,
                        params.capture_distance + params.dist_init_offset_max};
  side_dist = {0, 1};
}

void ZEBEnvironment::reset() {
  current_time = 0.0;
  OrbitalElements base;
  base.sma = settings->get_float("sma_base", true);
  base.ecc = settings->get_float("ecc_base", true);
  base.incl = settings->get_float("incl_base", true);
  base.RA = settings->get_float("RA_base", true);
  base.w = settings->get_float("w_base", true);

  // The draws in this method are taken in a fixed order; swapping any of them would give different
  // episodes for the same seed.
  const double blue_sma_offset = uniformReal(sma_perturb_dist, rng);
  const double blue_anomaly = uniformReal(anomaly_dist, rng);
  OrbitalElements blue = base;
  blue.sma = base.sma + blue_sma_offset;
  blue.TA = blue_anomaly;
  elementsToState(blue, sat_states[kBlue].r_j2000, sat_states[kBlue].v_j2000);

  const double side = uniformInt(side_dist, rng) == 0 ? -1.0 : 1.0;
  const double separation = uniformReal(init_distance_dist, rng);  // arc length, km
  const double red_sma_offset = uniformReal(sma_perturb_dist, rng);
  OrbitalElements red = base;
  red.sma = base.sma + red_sma_offset;
  // Arc length over radius gives the angle: 70 km at a semi-major axis of 7000 km is 0.01 rad,
  // added to the evader's anomaly or, when side is -1, subtracted from it. The result is not
  // wrapped to [0, 2 pi) here.
  red.TA = ((separation * side) / red.sma) + blue_anomaly;
  elementsToState(red, sat_states[kRed].r_j2000, sat_states[kRed].v_j2000);

  sat_states[kBlue].is_alive = true;
  sat_states[kBlue].dv_remain = params.dv_init_blue;
  sat_states[kRed].is_alive = true;
  sat_states[kRed].dv_remain = params.dv_init_red;
}

void ZEBEnvironment::act(const std::vector<Vector3>& actions) {
  if (actions.size() != static_cast<std::size_t>(num_agents))
    throw std::invalid_argument("actions.size() != num_agents");
  requireFiniteActions(actions.data(), actions.size());
  // step indexes this array by agent, so the order here must agree with kBlue and kRed.
  step({actions[kBlue], actions[kRed]});
}

// Testing the length covers all three components at once, since a NaN or an infinity in one of
// them carries into the norm. step and pursuerReward do not repeat the test, so their callers have
// to make it.
void ZEBEnvironment::requireFiniteActions(const Vector3* actions, std::size_t count) {
  for (std::size_t agent = 0; agent < count; ++agent)
    if (!std::isfinite(norm3(actions[agent])))
      throw std::invalid_argument(
          "actions must be finite (got a NaN, an infinity or a delta-v whose length overflows)");
}

void ZEBEnvironment::step(const std::array<Vector3, num_agents>& actions) {
  for (int agent = 0; agent < num_agents; ++agent) applyAction(agent, actions[agent]);
  // The clock advances only once both satellites have been propagated. Neither motion depends on
  // the other, so the agents' order does not matter.
  current_time += params.timestep;
}

// Treats the delta-v as an impulse at the start of the step. A satellite with no fuel or a
// negligible action still coasts, with dv left at zero.
void ZEBEnvironment::applyAction(int agent, const Vector3& action) {
  SatState& sat = sat_states[agent];
  const double max_per_step =
      agent == kBlue ? params.dv_max_per_step_blue : params.dv_max_per_step_red;
  Vector3 dv = Vector3::Zero();
  if (sat.dv_remain > 0.0) {
    const double n = norm3(action);
    if (!(n < kZeroThreshold)) {
      const double limit = sat.dv_remain < max_per_step ? sat.dv_remain : max_per_step;
      // Too long an action is shortened with its direction kept: with 0.0004 km/s left and a
      // per-step maximum of 0.001, (0.002, 0, 0) becomes (0.0004, 0, 0).
      if (n > limit)
        dv = Vector3(limit * (action.x() / n), limit * (action.y() / n), limit * (action.z() / n));
      else
        dv = action;
    }
  }
  Vector3 unused_position;
  Vector3 new_velocity;
  // Passing dv as a relative velocity at zero relative position turns it from the local frame to
  // inertial axes and adds the satellite's own velocity. An impulse does not move the satellite,
  // so the position result is dropped.
  relativeToInertial(sat.r_j2000, sat.v_j2000, Vector3::Zero(), dv, unused_position,
                     new_velocity);
  sat.v_j2000 = new_velocity;
  // Charges the thrust applied, not the one requested. Rounding can leave a tiny remainder of
  // either sign, which is why updateStatus compares with a threshold and the observations clamp at
  // 0.
  sat.dv_remain -= norm3(dv);
  Vector3 r_next;
  Vector3 v_next;
  propagateKepler(sat.r_j2000, sat.v_j2000, params.timestep, r_next, v_next);
  sat.r_j2000 = r_next;
  sat.v_j2000 = v_next;
}

void ZEBEnvironment::getObservations(std::vector<Eigen::VectorXd>& observations) const {
  observations.resize(num_agents);
  Vector3 sun;
  // The sun's position depends only on the time, so one computation serves both agents.
  sunPosition(julianDate(current_time, epoch_ms), sun);
  for (int agent = 0; agent < num_agents; ++agent) {
    Eigen::VectorXd& entry = observations[agent];
    if (entry.size() != obs_size) entry.resize(obs_size);
    observeAgent(agent, sun, ObservationKind::game, entry.data());
  }
}

// `out` must have room for num_agents * observationSize(kind) values; the second agent's row
// follows the first directly.
void ZEBEnvironment::writeObservations(double* out, ObservationKind kind) const {
  Vector3 sun;
  sunPosition(julianDate(current_time, epoch_ms), sun);
  const int size = observationSize(kind);
  for (int agent = 0; agent < num_agents; ++agent)
    observeAgent(agent, sun, kind, out + agent * size);
}

void ZEBEnvironment::observeAgent(int agent, const Vector3& sun, ObservationKind kind,
                                  double* out) const {
  const SatState& own = sat_states[agent];
  // This picks the other satellite only because there are exactly two agents, numbered 0 and 1.
  const SatState& other = sat_states[1 - agent];
  for (int k = 0; k < 3; ++k) {
    out[k] = own.r_j2000[k];
    out[3 + k] = own.v_j2000[k];
  }
  Vector3 rho;
  Vector3 rho_dot;
  inertialToRelative(own.r_j2000, own.v_j2000, other.r_j2000, other.v_j2000, rho, rho_dot);
  for (int k = 0; k < 3; ++k) out[6 + k] = rho[k];
  const Vector3 to_sun = sun - own.r_j2000;
  double cosine = dot3(to_sun, own.r_j2000) / (norm3(own.r_j2000) * norm3(to_sun));
  // Rounding can push the quotient just past 1 or -1, where acos would return NaN.
  if (cosine > 1.0) cosine = 1.0;
  if (cosine < -1.0) cosine = -1.0;
  // The angle between the satellite's position vector and its direction to the sun, in radians: 0
  // with the sun straight overhead, pi with it straight below.
  out[9] = std::acos(cosine);
  // Reserved entries: always defined, so no uninitialised memory reaches the caller.
  out[10] = 0.0;
  out[11] = 0.0;
  // The game kind ends after 12 values; writing on would run into the next agent's row.
  if (kind == ObservationKind::game) return;
  for (int k = 0; k < 3; ++k) out[12 + k] = rho_dot[k];
  // Fuel is given as a share of the starting budget. States set through resetWithStates can hold
  // more than that budget, which gives a share above 1.
  out[15] = std::max(own.dv_remain, 0.0) / budget(agent);
  out[16] = std::max(other.dv_remain, 0.0) / budget(1 - agent);
  // The share of the episode still left: at 250 s of 1000 s it is 0.75, and it stays 0 once the
  // time is up.
  out[17] = std::max(params.terminal_time - current_time, 0.0) / params.terminal_time;
}

double ZEBEnvironment::budget(int agent) const {
  return agent == kBlue ? params.dv_init_blue : params.dv_init_red;
}

std::vector<double> ZEBEnvironment::getRewards(const std::vector<Vector3>& actions) const {
  requireFiniteActions(actions.data(), actions.size());
  return {0.0, pursuerReward(actions.at(kRed))};
}

double ZEBEnvironment::pursuerReward(const Vector3& pursuer_action) const {
  const double d = distanceBetween(sat_states[kBlue].r_j2000, sat_states[kRed].r_j2000);
  double reward = 0.0;
  // With a capture distance of 10 km and a weight of 0.5, a distance of 30 km gives -1. Inside the
  // capture distance the term changes sign.
  reward -= ((d - params.capture_distance) * params.reward_phase_dist_weight) /
            params.capture_distance;
  reward += d < params.capture_distance ? params.reward_capture_weight : 0.0;
  double fuel = norm3(pursuer_action);
  // The cap uses dv_remain as it stands at the call, so the result can depend on whether step has
  // already run.
  if (fuel > sat_states[kRed].dv_remain) fuel = sat_states[kRed].dv_remain;
  if (fuel > params.dv_max_per_step_red) fuel = params.dv_max_per_step_red;
  // The fuel and time weights are added with the sign they are set with, so a cost needs a
  // negative weight.
  reward += fuel * params.reward_fuel_weight;
  reward += params.reward_time_weight;
  return reward;
}

// Flags are only ever cleared here, so a capture holds even if the satellites later drift apart;
// reset brings both back to true. Both flags can fall in the same call.
void ZEBEnvironment::updateStatus() {
  const double d = distanceBetween(sat_states[kRed].r_j2000, sat_states[kBlue].r_j2000);
  if (d < params.capture_distance) sat_states[kBlue].is_alive = false;
  if (std::fabs(sat_states[kRed].dv_remain) < kZeroThreshold) sat_states[kRed].is_alive = false;
}

bool ZEBEnvironment::isTerminal() const {
  return !sat_states[kBlue].is_alive || !sat_states[kRed].is_alive;
}

// Independent of isTerminal: both can be true after the same step.
bool ZEBEnvironment::isTruncated() const { return current_time >= params.terminal_time; }

bool ZEBEnvironment::isCaptured() const { return !sat_states[kBlue].is_alive; }

SatStateMap ZEBEnvironment::getSatStates() const {
  SatStateMap states;
  for (int agent = 0; agent < num_agents; ++agent)
    states.emplace(agent_names[agent], sat_states[agent]);
  return states;
}

void ZEBEnvironment::resetWithStates(const SatStateMap& states) {
  current_time = 0.0;
  for (int agent = 0; agent < num_agents; ++agent) {
    const auto found = states.find(agent_names[agent]);
    // A satellite missing from the map keeps its current orbit, fuel and alive flag. Nothing is
    // drawn from rng, so the next reset gives the episode it would have given anyway.
    if (found != states.end()) sat_states[agent] = found->second;
  }
}

}  // namespace zeb
