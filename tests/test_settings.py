"""The settings store: registered keys, stored texts, conversions and lookups."""

import math
import subprocess
import sys

import pytest
from conftest import f32

import _zeb_py
from zeb.core.settings import FLOAT_KEYS, INT_KEYS, SETTING_KEYS

# Every registered key with its type and the text a new store holds for it.
REGISTERED = [
    ("random_seed", int, "42"),
    ("year", int, "2027"),
    ("month", int, "9"),
    ("day", int, "1"),
    ("hour", int, "16"),
    ("minute", int, "0"),
    ("second", float, "0"),
    ("sma_base", float, "42164"),
    ("ecc_base", float, "0"),
    ("incl_base", float, "0"),
    ("RA_base", float, "0"),
    ("w_base", float, "0"),
    ("TA_base", float, "0"),
    ("dv_init_red", float, "0.2"),
    ("dv_init_blue", float, "0.2"),
    ("dv_max_per_step_red", float, "0.01"),
    ("dv_max_per_step_blue", float, "0.01"),
    ("capture_distance", float, "5"),
    ("timestep", float, "10"),
    ("terminal_time", float, "3600"),
    ("sma_perturb_max", float, "10"),
    ("dist_init_offset_min", float, "1"),
    ("dist_init_offset_max", float, "20"),
    ("reward_time_weight", float, "-0.01"),
    ("reward_formation_weight", float, "0.04"),
    ("reward_fuel_weight", float, "-0.05"),
    ("reward_capture_weight", float, "10"),
    ("reward_timeout_weight", float, "-2"),
    ("reward_fuelout_weight", float, "-1"),
    ("reward_phase_dist_weight", float, "1"),
    ("reward_far_sma_penalty_scale", float, "10"),
    ("reward_far_drift_scale", float, "5"),
    ("reward_far_drift_max", float, "2"),
    ("reward_far_angle_weight", float, "0.5"),
    ("reward_near_energy_scale", float, "10"),
    ("reward_near_energy_weight", float, "0.05"),
    ("reward_dist_capture_bonus", float, "0.1"),
    ("reward_dist_min", float, "-1"),
    ("reward_alpha_scale", float, "1"),
]


def test_new_store_holds_every_key_at_its_default():
    store = _zeb_py.ZEBSettings()
    assert len(REGISTERED) == 39
    for key, kind, text in REGISTERED:
        assert store.get_string(key) == text, key
        if kind is int:
            assert store.get_int(key) == int(text), key
        else:
            assert store.get_float(key) == f32(float(text)), key
    assert store.get_float("dv_max_per_step_red") == f32(0.01) != 0.01


def test_python_key_lists_match_the_store():
    assert SETTING_KEYS == tuple(key for key, _, _ in REGISTERED)
    assert INT_KEYS == tuple(key for key, kind, _ in REGISTERED if kind is int)
    assert FLOAT_KEYS == tuple(key for key, kind, _ in REGISTERED if kind is float)


def test_interface_store_starts_at_defaults_and_each_store_is_its_own():
    first, second = _zeb_py.ZEBInterface(), _zeb_py.ZEBSettings()
    first.setInt("random_seed", 1)
    assert [first.getString(key) for key, _, _ in REGISTERED][1:] == [
        text for _, _, text in REGISTERED[1:]
    ]
    assert second.get_int("random_seed") == 42
    assert _zeb_py.ZEBInterface().getInt("random_seed") == 42


# (setter, key, value, stored text): the text form of each value type.
TEXT_FORMS = [
    ("set_int", "random_seed", 7, "7"),
    ("set_int", "random_seed", -2147483648, "-2147483648"),
    ("set_int", "sma_base", 7, "7"),
    ("set_float", "sma_base", 7.5, "7.5"),
    ("set_float", "sma_base", 1e6, "1e+06"),
    ("set_float", "sma_base", 1e-5, "1e-05"),
    ("set_float", "sma_base", 0.0001, "0.0001"),
    ("set_float", "sma_base", 123456.0, "123456"),
    ("set_float", "sma_base", 1234567.0, "1.23457e+06"),
    ("set_float", "sma_base", 1.23456789, "1.23457"),
    ("set_float", "sma_base", -2.0, "-2"),
    ("set_float", "sma_base", -0.0, "-0"),
    ("set_float", "sma_base", 2 * math.pi, "6.28319"),
    ("set_float", "sma_base", 1e39, "inf"),  # beyond single precision
    ("set_float", "sma_base", 1e-50, "0"),
    ("set_float", "random_seed", 0.5, "0.5"),
    ("set_bool", "capture_distance", True, "1"),
    ("set_bool", "capture_distance", False, "0"),
    ("set_string", "timestep", "abc", "abc"),
    ("set_string", "timestep", "", ""),
    ("set_string", "timestep", " 12\n", " 12\n"),
    ("set_string", "timestep", "ünï", "ünï"),
]


@pytest.mark.parametrize("setter, key, value, text", TEXT_FORMS)
def test_setters_store_the_text_form(setter, key, value, text):
    store = _zeb_py.ZEBSettings()
    getattr(store, setter)(key, value)
    assert store.get_string(key) == text
    # The interface's camel-case setters store exactly the same text.
    interface = _zeb_py.ZEBInterface()
    getattr(interface, "set" + setter[4:].capitalize())(key, value)
    assert interface.getString(key) == text
    assert interface.get_settings().get_string(key) == text


# (stored text, get_int, get_float, get_bool): every getter reads any text.
READINGS = [
    ("42164", 42164, 42164.0, False),
    ("0.2", 0, f32(0.2), False),
    ("1", 1, 1.0, True),
    ("0", 0, 0.0, False),
    ("true", 0, 0.0, True),
    ("True", 0, 0.0, True),
    ("TRUE", 0, 0.0, False),
    (" 1", 1, 1.0, False),
    ("1 ", 1, 1.0, False),
    ("False", 0, 0.0, False),
    ("", 0, 0.0, False),
    ("12abc", 12, 12.0, False),
    ("  +12", 12, 12.0, False),
    ("\t-7.9e1x", -7, -79.0, False),
    ("abc", 0, 0.0, False),
    ("99999999999", 2147483647, f32(99999999999), False),
    ("-99999999999", -2147483648, f32(-99999999999), False),
    ("0x1p3", 0, 8.0, False),
    ("1,5", 1, 1.0, False),
    ("1e40", 1, math.inf, False),
    ("-1e40", -1, -math.inf, False),
    ("1e-50", 1, 0.0, False),
    ("infinity", 0, math.inf, False),
    ("-INF", 0, -math.inf, False),
    ("3.14159274", 3, f32(math.pi), False),
]


@pytest.mark.parametrize("text, as_int, as_float, as_bool", READINGS)
def test_getters_parse_any_text(text, as_int, as_float, as_bool):
    store = _zeb_py.ZEBSettings()
    store.set_string("sma_base", text)
    assert store.get_int("sma_base") == as_int
    assert store.get_float("sma_base") == as_float
    assert store.get_bool("sma_base") is as_bool
    assert store.get_string("sma_base") == text


def test_getters_read_keys_of_any_type():
    store = _zeb_py.ZEBSettings()
    assert store.get_int("sma_base") == 42164
    assert store.get_int("dv_init_red") == 0
    assert store.get_bool("dist_init_offset_min") is True
    assert store.get_float("random_seed") == 42.0
    store.set_bool("capture_distance", True)
    assert store.get_float("capture_distance") == 1.0


@pytest.mark.parametrize(
    "value, stored, read_back",
    [
        (1e6, "1e+06", 1e6),
        (1.23456789, "1.23457", f32(1.23457)),
        (2 * math.pi, "6.28319", f32(6.28319)),
        (1 - 1e-7, "1", 1.0),
        (math.inf, None, math.inf),
        (-math.inf, None, -math.inf),
    ],
)
def test_floats_read_back_rounded_to_six_digits(value, stored, read_back):
    store = _zeb_py.ZEBSettings()
    store.set_float("sma_base", value)
    if stored is not None:
        assert store.get_string("sma_base") == stored
    assert store.get_float("sma_base") == read_back


def test_two_pi_is_stored_rounded_up_and_reads_back_above_two_pi():
    store = _zeb_py.ZEBSettings()
    store.set_float("RA_base", 2 * math.pi)
    assert store.get_string("RA_base") == "6.28319"
    assert store.get_float("RA_base") > 2 * math.pi


@pytest.mark.parametrize("value", [math.nan, -math.nan])
def test_not_a_number_reads_back_with_its_sign(value):
    store = _zeb_py.ZEBSettings()
    store.set_float("sma_base", value)
    read = store.get_float("sma_base")
    assert math.isnan(read)
    assert math.copysign(1.0, read) == math.copysign(1.0, value)


@pytest.mark.parametrize(
    "setter, value", [("set_int", 1), ("set_float", 1.0), ("set_bool", True), ("set_string", "1")]
)
@pytest.mark.parametrize("key", ["ra_base", "", "sma_base ", "nope"])
def test_setting_an_unknown_key_fails_and_changes_nothing(setter, value, key):
    store = _zeb_py.ZEBSettings()
    with pytest.raises(RuntimeError) as error:
        getattr(store, setter)(key, value)
    assert str(error.value) == (
        "The key " + key + " you are trying to set does not exist or has incorrect value type.\n"
    )
    assert [store.get_string(k) for k, _, _ in REGISTERED] == [t for _, _, t in REGISTERED]
    with pytest.raises(IndexError):
        store.get_string(key)


@pytest.mark.parametrize("getter", ["get_int", "get_float", "get_bool", "get_string"])
@pytest.mark.parametrize("key", ["ra_base", "", "Random_seed", "random_seed\n"])
def test_lenient_lookup_of_an_unknown_key_raises_index_error(getter, key):
    with pytest.raises(IndexError) as error:
        getattr(_zeb_py.ZEBSettings(), getter)(key)
    assert str(error.value) == "ZEBSettings: unknown key '" + key + "'"
    camel = "get" + getter[4:].capitalize()
    with pytest.raises(IndexError) as error:
        getattr(_zeb_py.ZEBInterface(), camel)(key, strict=False)
    assert str(error.value) == "ZEBSettings: unknown key '" + key + "'"


def test_strict_lookup_of_a_known_key_answers_normally():
    store = _zeb_py.ZEBSettings()
    assert store.get_int("random_seed", True) == 42
    assert store.get_float("sma_base", strict=True) == 42164.0
    assert store.get_string("dv_init_red", True) == "0.2"
    assert store.get_bool("dist_init_offset_min", True) is True


STRICT_FAILURES = [
    ("_zeb_py.ZEBSettings().get_int('nope', True)", "nope"),
    ("_zeb_py.ZEBSettings().get_float('', strict=True)", ""),
    ("_zeb_py.ZEBInterface().getString('ra\\nbase', True)", "ra\nbase"),
]


@pytest.mark.parametrize("call, key", STRICT_FAILURES)
def test_strict_lookup_of_an_unknown_key_ends_the_process(call, key):
    script = f"import _zeb_py\n{call}\nprint('survived')\n"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=60)
    assert done.returncode == 255
    assert done.stdout == b""
    expected = "No value found for key: " + key + ". Make sure all the settings files are loaded.\n"
    assert done.stderr == expected.encode()
