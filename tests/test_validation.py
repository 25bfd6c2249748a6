"""Settings validation: 26 rules checked in order, the first failing one reported."""

import math

import pytest

import _zeb_py

# In checking order: (text settings that break the rule, its message).
RULES = [
    ({"sma_base": "0"}, "ZEBSettings: sma_base must be > 0"),
    ({"ecc_base": "1"}, "ZEBSettings: ecc_base must be in [0, 1)"),
    ({"incl_base": "3.2"}, "ZEBSettings: incl_base must be in [0, pi] rad"),
    ({"RA_base": "-0.1"}, "ZEBSettings: RA_base must be in [0, 2*pi] rad"),
    ({"w_base": "7"}, "ZEBSettings: w_base must be in [0, 2*pi] rad"),
    ({"TA_base": "6.28319"}, "ZEBSettings: TA_base must be in [0, 2*pi] rad"),
    ({"dv_init_red": "0"}, "ZEBSettings: dv_init_red must be > 0"),
    ({"dv_init_blue": "-1"}, "ZEBSettings: dv_init_blue must be > 0"),
    ({"dv_max_per_step_red": "0"}, "ZEBSettings: dv_max_per_step_red must be > 0"),
    ({"dv_max_per_step_blue": "-0"}, "ZEBSettings: dv_max_per_step_blue must be > 0"),
    ({"capture_distance": "0"}, "ZEBSettings: capture_distance must be > 0"),
    ({"timestep": "0"}, "ZEBSettings: timestep must be > 0"),
    ({"terminal_time": "-5"}, "ZEBSettings: terminal_time must be > 0"),
    ({"timestep": "3601"}, "ZEBSettings: terminal_time must be >= timestep"),
    ({"sma_perturb_max": "0"}, "ZEBSettings: sma_perturb_max must be > 0"),
    ({"sma_perturb_max": "50000"}, "ZEBSettings: sma_perturb_max must be < sma_base"),
    ({"dist_init_offset_min": "-1"}, "ZEBSettings: dist_init_offset_min must be >= 0"),
    ({"dist_init_offset_min": "0"}, "ZEBSettings: dist_init_offset_min must be > 0"),
    (
        {"dist_init_offset_min": "20"},
        "ZEBSettings: dist_init_offset_min must be < dist_init_offset_max",
    ),
    ({"reward_time_weight": "0.01"}, "ZEBSettings: reward_time_weight (penalty) must be <= 0"),
    ({"reward_formation_weight": "-0.01"}, "ZEBSettings: reward_formation_weight must be >= 0"),
    ({"reward_fuel_weight": "1"}, "ZEBSettings: reward_fuel_weight (penalty) must be <= 0"),
    ({"reward_capture_weight": "-10"}, "ZEBSettings: reward_capture_weight must be >= 0"),
    ({"reward_timeout_weight": "2"}, "ZEBSettings: reward_timeout_weight (penalty) must be <= 0"),
    (
        {"reward_fuelout_weight": "1e-30"},
        "ZEBSettings: reward_fuelout_weight (penalty) must be <= 0",
    ),
    ({"reward_phase_dist_weight": "-1"}, "ZEBSettings: reward_phase_dist_weight must be >= 0"),
]


def store_with(settings: dict) -> _zeb_py.ZEBSettings:
    store = _zeb_py.ZEBSettings()
    for key, text in settings.items():
        store.set_string(key, text)
    return store


def validation_message(store: _zeb_py.ZEBSettings) -> str:
    with pytest.raises(ValueError) as error:
        store.validate()
    return str(error.value)


def test_defaults_pass():
    assert len(RULES) == 26
    _zeb_py.ZEBSettings().validate()


@pytest.mark.parametrize("index", range(len(RULES)))
def test_each_rule_fails_alone_and_before_every_later_rule(index):
    breaking, message = RULES[index]
    assert validation_message(store_with(breaking)) == message
    # Break this rule and every later one; earlier rules' values win on a shared key.
    combined = {}
    for later, _ in reversed(RULES[index:]):
        combined.update(later)
    store = store_with(combined)
    before = [store.get_string(key) for key in combined]
    assert validation_message(store) == message
    assert [store.get_string(key) for key in combined] == before


# Values set through the typed setters, stored at six significant digits, then judged.
@pytest.mark.parametrize(
    "key, value, message",
    [
        ("ecc_base", 1.0, "ZEBSettings: ecc_base must be in [0, 1)"),
        ("ecc_base", 1 - 1e-7, "ZEBSettings: ecc_base must be in [0, 1)"),  # stored as "1"
        ("ecc_base", 0.999999, None),
        ("incl_base", math.pi, None),  # stored 3.14159, rounded down
        ("incl_base", 0.0, None),
        ("RA_base", 2 * math.pi, "ZEBSettings: RA_base must be in [0, 2*pi] rad"),
        ("w_base", 2 * math.pi, "ZEBSettings: w_base must be in [0, 2*pi] rad"),
        ("TA_base", 2 * math.pi, "ZEBSettings: TA_base must be in [0, 2*pi] rad"),
        ("RA_base", 6.28318, None),
        ("w_base", 6.28318, None),
        ("TA_base", 6.28318, None),
        ("terminal_time", 10.0, None),  # equal to timestep
        ("sma_perturb_max", 42164.0, "ZEBSettings: sma_perturb_max must be < sma_base"),
        ("sma_perturb_max", 42163.9, None),
        ("dist_init_offset_min", 19.9999, None),
        ("reward_time_weight", 0.0, None),
        ("reward_formation_weight", 0.0, None),
        ("reward_fuel_weight", -0.0, None),
        ("dist_init_offset_min", -0.0, "ZEBSettings: dist_init_offset_min must be > 0"),
        ("capture_distance", math.nan, None),
        ("ecc_base", math.inf, "ZEBSettings: ecc_base must be in [0, 1)"),
    ],
)
def test_rounded_values_at_the_bounds(key, value, message):
    store = _zeb_py.ZEBSettings()
    store.set_float(key, value)
    if message is None:
        store.validate()
    else:
        assert validation_message(store) == message


@pytest.mark.parametrize(
    "settings, message",
    [
        # Text that does not parse reads as 0.
        ({"timestep": "abc"}, "ZEBSettings: timestep must be > 0"),
        ({"sma_base": "km"}, "ZEBSettings: sma_base must be > 0"),
        # Not-a-number satisfies every rule.
        ({"capture_distance": "nan"}, None),
        ({"sma_base": "nan", "ecc_base": "-nan", "incl_base": "nan"}, None),
        # Comparisons with pi and 2*pi use the widened value: float(pi) lies above pi.
        ({"incl_base": "3.14159274"}, "ZEBSettings: incl_base must be in [0, pi] rad"),
        ({"incl_base": "3.1415926"}, None),
        ({"RA_base": "6.283185"}, None),
        ({"RA_base": "6.28318548"}, "ZEBSettings: RA_base must be in [0, 2*pi] rad"),
        # Comparisons between settings use single precision.
        ({"timestep": "3600.00001"}, None),
        ({"sma_perturb_max": "42163.999"}, "ZEBSettings: sma_perturb_max must be < sma_base"),
        (
            {"dist_init_offset_min": "20.000001"},
            "ZEBSettings: dist_init_offset_min must be < dist_init_offset_max",
        ),
        # Two broken rules: only the first is reported.
        ({"sma_base": "0", "ecc_base": "2"}, "ZEBSettings: sma_base must be > 0"),
        # Values that validation does not look at.
        (
            {
                "random_seed": "-5",
                "month": "13",
                "second": "-1",
                "reward_dist_min": "1e9",
                "dist_init_offset_max": "1e30",
                "reward_alpha_scale": "-3",
            },
            None,
        ),
    ],
)
def test_text_settings(settings, message):
    store = store_with(settings)
    if message is None:
        store.validate()
    else:
        assert validation_message(store) == message


def test_interface_store_is_validated_by_init():
    interface = _zeb_py.ZEBInterface()
    interface.get_settings().set_float("ecc_base", 1.0)
    with pytest.raises(ValueError, match=r"^ZEBSettings: ecc_base must be in \[0, 1\)$"):
        interface.get_settings().validate()
    with pytest.raises(ValueError, match=r"^ZEBSettings: ecc_base must be in \[0, 1\)$"):
        interface.init()
