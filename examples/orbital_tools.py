"""The game's orbital routines outside the game: reproduce one step of the pursuer exactly."""

from datetime import datetime, timezone

import numpy as np

import _zeb_py
from zeb import orbit

game = _zeb_py.ZEBInterface()
game.init()
states = game.get_sat_states()
blue, red = states["blue_sat"], states["red_sat"]

# The evader as the pursuer sees it: offset (km) and its rate (km/s) along R, S, W;
# rho is the pursuer's observation entries 6 to 8.
rho, rho_dot = orbit.inertial_to_relative(red.r_j2000, red.v_j2000, blue.r_j2000, blue.v_j2000)

# A naive pursuer: thrust along the line of sight, 5 m/s (within the per-step maximum).
dv = 0.005 * rho / np.linalg.norm(rho)
game.act(np.array([np.zeros(3), dv]))

# The same step outside the game, with the same bits: impulse in the local frame, then coast.
_, v_after = orbit.relative_to_inertial(red.r_j2000, red.v_j2000, np.zeros(3), dv)
r_next, v_next = orbit.propagate_kepler(red.r_j2000, v_after, 10.0)
assert (r_next == game.get_sat_states()["red_sat"].r_j2000).all()

# Batches: a geostationary orbit sampled every minute for a day, and the Sun over that day.
r0, v0 = orbit.elements_to_state([42164.0, 0.0, 0.0, 0.0, 0.0, 0.0])
t = np.arange(0.0, 86400.0, 60.0)
r, v = orbit.propagate_kepler(r0, v0, t)  # two (1440, 3) arrays
epoch_ms = int(datetime(2027, 9, 1, 16, tzinfo=timezone.utc).timestamp() * 1000)  # the default
sun = orbit.sun_position(orbit.julian_date(t, epoch_ms))  # (1440, 3), km, mean equator of date
radius = np.linalg.norm(r, axis=1)
print(f"radius {radius.min():.3f} to {radius.max():.3f} km, Sun {np.linalg.norm(sun[0]):.4g} km")
