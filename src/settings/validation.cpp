/*
 * Checks a settings object as a whole: setters accept values one at a time, and the rules here
 * also relate keys to each other. A value is read through one lambda as a float and tested by a
 * helper that throws on the first broken rule, so the order of the rules decides which message a
 * caller sees. Nothing is modified, and returning normally means that no rule failed.
 */
#include <stdexcept>
#include <string>

#include "orbit/constants.hpp"
#include "settings/settings.hpp"

namespace zeb {

namespace {

// The condition is evaluated before the call, so a read inside it can throw its own exception
// first.
void fail_if(bool failed, const char* message) {
  if (failed) throw std::invalid_argument(message);
}

}  // namespace

// Comparisons with 0, 1 and between settings are made in single precision; those with pi and
// 2*pi on the widened value. Every condition is an ordered comparison, so NaN passes them all.
void ZEBSettings::validate() const {
  // With strict false, a missing key leaves validate() as std::out_of_range; strict true would end
  // the process instead. Keys set as integers are parsed as floats here too.
  const auto get = [this](const char* key) { return get_float(key, false); };
  const float sma_base = get("sma_base");
  fail_if(sma_base <= 0.0f, "ZEBSettings: sma_base must be > 0");
  const float ecc_base = get("ecc_base");
  // Zero, a circular orbit, passes; 1 is refused because the orbit would no longer be closed.
  fail_if(ecc_base < 0.0f || ecc_base >= 1.0f, "ZEBSettings: ecc_base must be in [0, 1)");
  const double incl_base = get("incl_base");
  // Widening to double makes the bound exact: the text 3.14159 passes, while 3.1415927 reads as
  // the float 3.14159274, just above pi, and is refused.
  fail_if(incl_base < 0.0 || incl_base > kPi, "ZEBSettings: incl_base must be in [0, pi] rad");
  const double ra_base = get("RA_base");
  fail_if(ra_base < 0.0 || ra_base > kTwoPi, "ZEBSettings: RA_base must be in [0, 2*pi] rad");
  const double w_base = get("w_base");
  fail_if(w_base < 0.0 || w_base > kTwoPi, "ZEBSettings: w_base must be in [0, 2*pi] rad");
  const double ta_base = get("TA_base");
  fail_if(ta_base < 0.0 || ta_base > kTwoPi, "ZEBSettings: TA_base must be in [0, 2*pi] rad");
  fail_if(get("dv_init_red") <= 0.0f, "ZEBSettings: dv_init_red must be > 0");
  fail_if(get("dv_init_blue") <= 0.0f, "ZEBSettings: dv_init_blue must be > 0");
  fail_if(get("dv_max_per_step_red") <= 0.0f, "ZEBSettings: dv_max_per_step_red must be > 0");
  fail_if(get("dv_max_per_step_blue") <= 0.0f, "ZEBSettings: dv_max_per_step_blue must be > 0");
  fail_if(get("capture_distance") <= 0.0f, "ZEBSettings: capture_distance must be > 0");
  const float timestep = get("timestep");
  fail_if(timestep <= 0.0f, "ZEBSettings: timestep must be > 0");
  const float terminal_time = get("terminal_time");
  fail_if(terminal_time <= 0.0f, "ZEBSettings: terminal_time must be > 0");
  // Equality passes: a timestep of 10 with a terminal_time of 10 leaves room for one step.
  fail_if(timestep > terminal_time, "ZEBSettings: terminal_time must be >= timestep");
  const float sma_perturb_max = get("sma_perturb_max");
  fail_if(sma_perturb_max <= 0.0f, "ZEBSettings: sma_perturb_max must be > 0");
  // Needs sma_base already checked as positive; the strict bound then keeps sma_base minus the
  // perturbation above zero.
  fail_if(sma_perturb_max >= sma_base, "ZEBSettings: sma_perturb_max must be < sma_base");
  const float offset_min = get("dist_init_offset_min");
  fail_if(offset_min < 0.0f, "ZEBSettings: dist_init_offset_min must be >= 0");
  // Only zero can fail here, since negatives were refused just above with their own message.
  fail_if(offset_min == 0.0f, "ZEBSettings: dist_init_offset_min must be > 0");
  fail_if(offset_min >= get("dist_init_offset_max"),
          "ZEBSettings: dist_init_offset_min must be < dist_init_offset_max");
  // The sign rules keep penalties at or below zero and rewards at or above it; a weight of zero
  // passes either way.
  fail_if(get("reward_time_weight") > 0.0f,
          "ZEBSettings: reward_time_weight (penalty) must be <= 0");
  fail_if(get("reward_formation_weight") < 0.0f,
          "ZEBSettings: reward_formation_weight must be >= 0");
  fail_if(get("reward_fuel_weight") > 0.0f,
          "ZEBSettings: reward_fuel_weight (penalty) must be <= 0");
  fail_if(get("reward_capture_weight") < 0.0f,
          "ZEBSettings: reward_capture_weight must be >= 0");
  fail_if(get("reward_timeout_weight") > 0.0f,
          "ZEBSettings: reward_timeout_weight (penalty) must be <= 0");
  fail_if(get("reward_fuelout_weight") > 0.0f,
          "ZEBSettings: reward_fuelout_weight (penalty) must be <= 0");
  fail_if(get("reward_phase_dist_weight") < 0.0f,
          "ZEBSettings: reward_phase_dist_weight must be >= 0");
}

}  // namespace zeb
