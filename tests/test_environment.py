"""The game through ZEBInterface: construction, reset draws, epoch and episode members."""

import collections
import math
import types
from typing import Optional

import numpy as np
import pytest
from conftest import apply_settings, epoch_ms, f32, new_game, sat_state, snapshot

import _zeb_py
from zeb.core.orbit import MU_EARTH, elements_to_state, julian_date, sun_position

TWO_PI = 6.283185307179586
NO_ACTION = np.zeros((2, 3))


def mt19937_outputs(seed: int, count: int) -> list:
    """The first raw 32-bit outputs of MT19937 seeded with one integer.

    The seeding recurrence is written out here; NumPy's MT19937 then runs the twister."""
    key = [seed & 0xFFFFFFFF]
    for i in range(1, 624):
        key.append((1812433253 * (key[-1] ^ (key[-1] >> 30)) + i) & 0xFFFFFFFF)
    engine = np.random.MT19937()
    engine.state = {
        "bit_generator": "MT19937",
        "state": {"key": np.array(key, dtype=np.uint32), "pos": 624},
    }
    return [int(x) for x in engine.random_raw(count)]


def uniform_real(x1: int, x2: int, low: float, high: float) -> float:
    m = (x2 << 21) + (x1 >> 11)  # 53 bits: the second output high
    return (high - low) * (m / 2.0**53) + low


def settings_as_read(settings: dict) -> dict:
    """The float parameters as the environment holds them: single precision, widened."""
    return {key: f32(settings.get(key, default)) for key, default in DEFAULTS.items()}


def expected_draws(settings: dict, count: int) -> list:
    """(u1, u2, k, u3, u4) of the first `count` resets after init(), from the raw stream."""
    get = settings_as_read(settings)
    perturb = (-get["sma_perturb_max"], get["sma_perturb_max"])
    separation = (
        get["capture_distance"] + get["dist_init_offset_min"],
        get["capture_distance"] + get["dist_init_offset_max"],
    )
    outputs = mt19937_outputs(int(settings.get("random_seed", 42)), 9 * count)
    draws = []
    for n in range(count):
        x = outputs[9 * n : 9 * n + 9]
        u1 = uniform_real(x[0], x[1], *perturb)
        u2 = uniform_real(x[2], x[3], 0.0, TWO_PI)
        k = x[4] >> 31  # a two-value draw takes the most significant bit
        u3 = uniform_real(x[5], x[6], *separation)
        u4 = uniform_real(x[7], x[8], *perturb)
        draws.append((u1, u2, k, u3, u4))
    return draws


def expected_orbits(draws: tuple, settings: dict) -> tuple:
    """Elements of the evader and the pursuer for one reset's draws."""
    u1, u2, k, u3, u4 = draws
    get = settings_as_read(settings)
    base = [get["ecc_base"], get["incl_base"], get["RA_base"], get["w_base"]]
    red_sma = get["sma_base"] + u4
    blue = [get["sma_base"] + u1, *base, u2]
    red = [red_sma, *base, ((u3 * (1.0 if k else -1.0)) / red_sma) + u2]
    return blue, red


DEFAULTS = {
    "sma_base": 42164.0,
    "ecc_base": 0.0,
    "incl_base": 0.0,
    "RA_base": 0.0,
    "w_base": 0.0,
    "sma_perturb_max": 10.0,
    "capture_distance": 5.0,
    "dist_init_offset_min": 1.0,
    "dist_init_offset_max": 20.0,
    "dv_init_red": 0.2,
    "dv_init_blue": 0.2,
}


def make_interface(settings: Optional[dict] = None) -> _zeb_py.ZEBInterface:
    interface = _zeb_py.ZEBInterface()
    apply_settings(interface, settings or {})
    return interface


def vis_viva_sma(r, v) -> float:
    return 1.0 / (2.0 / np.linalg.norm(r) - np.dot(v, v) / MU_EARTH)


def test_numpy_gives_the_raw_mt19937_stream():
    # std::mt19937 with its default seed: the first output, and the 10000th that the C++
    # standard gives.
    outputs = mt19937_outputs(5489, 10000)
    assert outputs[0] == 3499211612 and outputs[-1] == 4123659995


SEEDED_SETTINGS = [
    {},
    {"random_seed": 0},
    {"random_seed": -1},  # seeds with its two's-complement bits
    {"random_seed": 2**31 - 1},
    {
        "random_seed": 2024,
        "sma_base": 7000.5,
        "ecc_base": 0.01,
        "incl_base": 0.5,
        "RA_base": 1.0,
        "w_base": 2.0,
        "sma_perturb_max": 2.7,
        "capture_distance": 0.3,
        "dist_init_offset_min": 0.7,
        "dist_init_offset_max": 3.3,
        "dv_init_red": 0.3,
        "dv_init_blue": 0.15,
    },
]


@pytest.mark.parametrize("settings", SEEDED_SETTINGS)
def test_resets_draw_nine_engine_outputs_each_in_a_fixed_order(settings):
    interface = new_game(settings=settings)
    for n, draws in enumerate(expected_draws(settings, 3)):
        if n:
            interface.reset()
        blue, red = expected_orbits(draws, settings)
        states = interface.get_sat_states()
        for name, elements in (("blue_sat", blue), ("red_sat", red)):
            r, v = elements_to_state(np.array(elements))
            assert np.array_equal(states[name].r_j2000, r), (n, name)
            assert np.array_equal(states[name].v_j2000, v), (n, name)
            assert vis_viva_sma(r, v) == pytest.approx(elements[0], rel=1e-12)
        assert states["blue_sat"].dv_remain == f32(settings.get("dv_init_blue", 0.2))
        assert states["red_sat"].dv_remain == f32(settings.get("dv_init_red", 0.2))
        assert states["blue_sat"].is_alive and states["red_sat"].is_alive
        assert interface.get_current_time() == 0.0


def test_default_draws_place_two_satellites_near_the_base_orbit():
    interface = new_game()
    sides = set()
    for u1, u2, k, u3, u4 in expected_draws({}, 12):
        states = interface.get_sat_states()
        blue, red = states["blue_sat"], states["red_sat"]
        assert -10.0 <= u1 < 10.0 and -10.0 <= u4 < 10.0
        assert 0.0 <= u2 < TWO_PI and 6.0 <= u3 < 25.0
        # Circular equatorial orbits, worked out by hand from the draws.
        for state, sma in ((blue, 42164.0 + u1), (red, 42164.0 + u4)):
            assert vis_viva_sma(state.r_j2000, state.v_j2000) == pytest.approx(sma, rel=1e-13)
            assert np.linalg.norm(state.r_j2000) == pytest.approx(sma, rel=1e-14)
            assert state.r_j2000[2] == state.v_j2000[2] == 0.0
        assert math.atan2(blue.r_j2000[1], blue.r_j2000[0]) % TWO_PI == pytest.approx(u2, abs=1e-12)
        # The pursuer sits u3 km of arc ahead (k = 1) or behind (k = 0) on its own orbit.
        lead = math.atan2(np.cross(blue.r_j2000, red.r_j2000)[2], np.dot(blue.r_j2000, red.r_j2000))
        assert lead * (42164.0 + u4) == pytest.approx(u3 if k else -u3, rel=1e-9)
        assert 5.0 < np.linalg.norm(red.r_j2000 - blue.r_j2000) < 35.0
        sides.add(k)
        interface.reset()
    assert sides == {0, 1}


def test_every_init_reseeds_and_resets_continue_the_sequence():
    interface = new_game()
    first = snapshot(interface)
    interface.reset()
    second = snapshot(interface)
    assert second != first
    interface.act(NO_ACTION)
    interface.init()
    assert interface.get_current_time() == 0.0
    assert snapshot(interface) == first
    interface.reset()
    assert snapshot(interface) == second
    assert snapshot(new_game()) == first
    assert snapshot(new_game(settings={"random_seed": 43})) != first


def test_reset_reads_the_base_orbit_again_but_keeps_the_other_parameters():
    interface = new_game()
    settings = interface.get_settings()
    settings.set_float("sma_base", 30000.0)
    settings.set_float("incl_base", 0.25)
    for key in ("sma_perturb_max", "capture_distance", "dist_init_offset_min"):
        settings.set_float(key, 0.5)
    settings.set_float("dv_init_red", 0.01)
    settings.set_int("random_seed", 1)
    interface.reset()
    orbits = expected_orbits(expected_draws({}, 2)[1], {"sma_base": 30000.0, "incl_base": 0.25})
    for name, elements in zip(("blue_sat", "red_sat"), orbits):
        r, v = elements_to_state(np.array(elements))
        state = interface.get_sat_states()[name]
        assert np.array_equal(state.r_j2000, r) and np.array_equal(state.v_j2000, v)
        assert state.dv_remain == f32(0.2)


def test_reset_uses_base_elements_that_validation_would_refuse():
    interface = new_game()
    interface.setFloat("ecc_base", 2.0)
    interface.reset()
    for state in interface.get_sat_states().values():
        assert np.isnan(state.r_j2000).all() and np.isnan(state.v_j2000).all()
        assert state.is_alive


def expected_epoch_ms(year, month, day, hour, minute, second):
    """The epoch of a calendar as the store holds it: the seconds in single precision."""
    return epoch_ms(year, month, day, hour, minute, f32(second))


def sun_angles(interface, epoch_ms: int) -> list:
    """Each agent's Sun angle at time 0, worked out from the satellites and the epoch."""
    sun = sun_position(julian_date(0.0, epoch_ms))
    angles = []
    for state in interface.get_sat_states().values():
        r = state.r_j2000
        d = sun - r
        angles.append(
            math.acos(max(-1.0, min(1.0, np.dot(d, r) / (np.linalg.norm(r) * np.linalg.norm(d)))))
        )
    return angles


CALENDARS = [
    ((2027, 9, 1, 16, 0, 0.0), expected_epoch_ms(2027, 9, 1, 16, 0, 0.0)),
    ((2024, 2, 29, 23, 59, 59.0), expected_epoch_ms(2024, 2, 29, 23, 59, 59.0)),
    ((1969, 7, 20, 20, 17, 40.0), expected_epoch_ms(1969, 7, 20, 20, 17, 40.0)),
    ((1600, 2, 29, 6, 30, 1.5), expected_epoch_ms(1600, 2, 29, 6, 30, 1.5)),
    # The fraction rounds to the nearest millisecond, here into the next year.
    ((2027, 12, 31, 23, 59, 59.9996), expected_epoch_ms(2028, 1, 1, 0, 0, 0.0)),
    # Julian date 0 in the proleptic Gregorian calendar.
    ((-4713, 11, 24, 12, 0, 0.0), round(-2440587.5 * 86400000)),
]


def test_default_epoch_is_the_first_of_september_2027_at_1600_utc():
    assert expected_epoch_ms(2027, 9, 1, 16, 0, 0.0) == 1819814400000


@pytest.mark.parametrize("calendar, epoch_ms", CALENDARS)
def test_epoch_from_the_calendar_sets_the_sun(calendar, epoch_ms):
    keys = ("year", "month", "day", "hour", "minute", "second")
    settings = dict(zip(keys, calendar)) if calendar[0] != 2027 or calendar[1] != 9 else {}
    interface = new_game(settings=settings)
    observed = interface.get_observations()[:, 9].tolist()
    assert observed == pytest.approx(sun_angles(interface, epoch_ms), abs=1e-12)
    # The check has teeth: one second off moves the Sun by far more than the tolerance.
    assert abs(sun_angles(interface, epoch_ms + 1000)[0] - observed[0]) > 1e-9


@pytest.mark.parametrize(
    "settings, message",
    [
        ({"year": 10000}, "year must be in [-9999, 9999]"),
        ({"year": -10000}, "year must be in [-9999, 9999]"),
        ({"month": 0}, "month must be in [1, 12]"),
        ({"month": 13, "day": 40}, "month must be in [1, 12]"),
        ({"day": 0}, "day must be in [1, 30]"),
        ({"day": 31}, "day must be in [1, 30]"),
        ({"month": 1, "day": 32}, "day must be in [1, 31]"),
        ({"year": 2023, "month": 2, "day": 29}, "day must be in [1, 28]"),
        ({"year": 1900, "month": 2, "day": 29}, "day must be in [1, 28]"),
        ({"year": 2000, "month": 2, "day": 30}, "day must be in [1, 29]"),
        ({"hour": 24}, "hour must be in [0, 23]"),
        ({"hour": -1}, "hour must be in [0, 23]"),
        ({"minute": 60}, "minute must be in [0, 59]"),
        ({"second": 60.0}, "second must be in [0, 60)"),
        ({"second": -0.001}, "second must be in [0, 60)"),
        ({"second": math.nan}, "second must be in [0, 60)"),
        ({"second": math.inf}, "second must be in [0, 60)"),
    ],
)
def test_calendar_fields_out_of_range_refuse_init(settings, message):
    interface = make_interface(settings)
    with pytest.raises(ValueError) as error:
        interface.init()
    assert str(error.value) == "ZEBEnvironment: " + message
    with pytest.raises(RuntimeError, match=r"^reset\(\) called before init\(\)$"):
        interface.reset()


@pytest.mark.parametrize(
    "key, value, error, message",
    [
        ("month", 13, ValueError, "ZEBEnvironment: month must be in [1, 12]"),
        ("dist_init_offset_min", 0.0, ValueError, "ZEBSettings: dist_init_offset_min must be > 0"),
    ],
)
def test_failing_init_keeps_the_previous_environment(key, value, error, message):
    interface = new_game()
    interface.reset()
    interface.act(NO_ACTION)
    before = snapshot(interface)
    time = interface.get_current_time()
    assert time > 0.0
    apply_settings(interface, {key: value})
    with pytest.raises(error) as raised:
        interface.init()
    assert str(raised.value) == message
    assert interface.get_current_time() == time
    assert snapshot(interface) == before


GAME_MEMBERS = [
    ("reset", ()),
    ("get_current_time", ()),
    ("get_sat_states", ()),
    ("reset_with_states", ({},)),
    ("act", (NO_ACTION,)),
    ("get_observations", ()),
    ("get_rewards", (NO_ACTION,)),
    ("is_terminal", ()),
    ("is_truncated", ()),
    ("is_captured", ()),
]


@pytest.mark.parametrize("member, args", GAME_MEMBERS)
def test_game_members_before_init_raise_runtime_error(member, args):
    interface = _zeb_py.ZEBInterface()
    with pytest.raises(RuntimeError) as raised:
        getattr(interface, member)(*args)
    assert str(raised.value) == member + "() called before init()"
    assert interface.get_obs_size() == 12


def test_sat_states_are_copies_in_agent_order():
    interface = new_game()
    states = interface.get_sat_states()
    assert type(states) is dict and list(states) == ["blue_sat", "red_sat"]
    assert all(type(s) is _zeb_py.SatState for s in states.values())
    before = snapshot(interface)
    states["blue_sat"].r_j2000[0] = 1.0
    states["red_sat"].dv_remain = 5.0
    states["red_sat"].is_alive = False
    assert snapshot(interface) == before
    assert interface.get_sat_states()["blue_sat"] is not states["blue_sat"]


class ReadOnlyMapping(collections.abc.Mapping):
    def __init__(self, items):
        self._items = dict(items)

    def __getitem__(self, key):
        return self._items[key]

    def __iter__(self):
        return iter(self._items)

    def __len__(self):
        return len(self._items)


PURSUER = ([7000.0, -1.0, 2.0], [0.0, 7.5, 0.25], -0.5, False)


@pytest.mark.parametrize(
    "wrap",
    [dict, ReadOnlyMapping, types.MappingProxyType, collections.OrderedDict],
)
def test_reset_with_states_replaces_only_the_named_agents(wrap):
    interface = new_game()
    interface.act(NO_ACTION)
    before = snapshot(interface)
    states = wrap(
        {"red_sat": sat_state(*PURSUER), "green_sat": sat_state([1.0] * 3, [1.0] * 3, 1, True)}
    )
    assert interface.reset_with_states(states) is None
    assert interface.get_current_time() == 0.0
    after = snapshot(interface)
    assert list(after) == ["blue_sat", "red_sat"]
    assert after["blue_sat"] == before["blue_sat"]
    assert after["red_sat"] == PURSUER


def test_reset_with_states_copies_and_round_trips():
    interface = new_game()
    interface.act(NO_ACTION)
    states = interface.get_sat_states()
    before = snapshot(interface)
    interface.reset_with_states(states)
    assert snapshot(interface) == before
    assert interface.get_current_time() == 0.0
    states["blue_sat"].r_j2000[:] = 0.0  # the environment took a copy
    assert snapshot(interface) == before
    interface.act(NO_ACTION)
    moved = snapshot(interface)
    assert moved != before
    interface.reset_with_states(states={})
    assert interface.get_current_time() == 0.0
    assert snapshot(interface) == moved
    # Both agents from one record: no value is checked.
    nothing = sat_state([0.0] * 3, [math.nan] * 3, math.inf, True)
    interface.reset_with_states({"blue_sat": nothing, "red_sat": nothing})
    for state in interface.get_sat_states().values():
        assert state.r_j2000.tolist() == [0.0] * 3 and np.isnan(state.v_j2000).all()
        assert state.dv_remain == math.inf


# Built per test: no record outlives the test that uses it.
WRONG_MAPPINGS = {
    "none": lambda new: None,
    "list of pairs": lambda new: [("red_sat", new())],
    "str": lambda new: "red_sat",
    "int": lambda new: 5,
    "int value": lambda new: {"red_sat": 5},
    "None value": lambda new: {"red_sat": None},
    "dict value": lambda new: {"blue_sat": new(), "red_sat": {"r_j2000": [0, 0, 0]}},
    "bytes key": lambda new: {b"red_sat": new()},
    "int key": lambda new: {1: new()},
    "tuple key": lambda new: {"blue_sat": new(), ("red_sat",): new()},
    "mapping with str value": lambda new: ReadOnlyMapping({"blue_sat": new(), "red_sat": "x"}),
}


@pytest.mark.parametrize("make", WRONG_MAPPINGS.values(), ids=WRONG_MAPPINGS.keys())
def test_reset_with_states_refuses_wrong_types_and_changes_nothing(make):
    states = make(_zeb_py.SatState)
    interface = new_game()
    interface.act(NO_ACTION)
    before = snapshot(interface)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        interface.reset_with_states(states)
    assert interface.get_current_time() == 10.0
    assert snapshot(interface) == before
    with pytest.raises(TypeError):
        interface.reset_with_states(states=states)
    assert interface.get_current_time() == 10.0
