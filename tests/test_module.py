"""The _zeb_py module: its entry, classes, member order, argument rules and error translation."""

import gc
import pathlib
import re

import numpy as np
import pytest

import _zeb_py
import zeb

INTERFACE_MEMBERS = [
    "__init__",
    "init",
    "get_rewards",
    "get_observations",
    "is_terminal",
    "is_truncated",
    "get_obs_size",
    "get_current_time",
    "get_settings",
    "act",
    "reset",
    "get_sat_states",
    "is_captured",
    "reset_with_states",
    "setInt",
    "setFloat",
    "setBool",
    "setString",
    "getInt",
    "getFloat",
    "getBool",
    "getString",
]
SETTINGS_MEMBERS = [
    "__init__",
    "validate",
    "set_int",
    "set_float",
    "set_bool",
    "set_string",
    "get_int",
    "get_float",
    "get_bool",
    "get_string",
]
SAT_STATE_MEMBERS = ["__init__", "r_j2000", "v_j2000", "dv_remain", "is_alive", "__repr__"]


def own_members(cls: type, expected: list) -> list:
    return [name for name in vars(cls) if name in expected or not name.startswith("__")]


def test_module_entry_and_registration_order():
    assert _zeb_py.__version__ == "0.1.0"
    public = [name for name in vars(_zeb_py) if not name.startswith("__") or name == "__version__"]
    assert public == ["__version__", "SatState", "ZEBSettings", "ZEBInterface"]
    assert own_members(_zeb_py.ZEBInterface, INTERFACE_MEMBERS) == INTERFACE_MEMBERS
    assert own_members(_zeb_py.ZEBSettings, SETTINGS_MEMBERS) == SETTINGS_MEMBERS
    assert own_members(_zeb_py.SatState, SAT_STATE_MEMBERS) == SAT_STATE_MEMBERS


def test_package_version():
    assert zeb.__version__ == "0.1.0"


def test_the_citation_names_the_package_version():
    citation = (pathlib.Path(__file__).parents[1] / "CITATION.cff").read_text(encoding="utf-8")
    (version,) = re.findall(r"^version: *\"?([^\"\s]+)\"?\s*$", citation, re.MULTILINE)
    assert version == _zeb_py.__version__


def test_obs_size_answers_without_an_environment():
    assert _zeb_py.ZEBInterface().get_obs_size() == 12


CALLS_REFUSED = [
    # Positional-only setters.
    lambda i, s: i.setInt(key="random_seed", value=1),
    lambda i, s: i.setInt("random_seed", value=1),
    lambda i, s: i.setFloat(key="sma_base", value=1.0),
    lambda i, s: i.setBool("capture_distance", value=True),
    lambda i, s: i.setString(key="timestep", value="1"),
    # strict is exactly True or False.
    lambda i, s: i.getInt("random_seed", 1),
    lambda i, s: i.getInt("random_seed", strict=0),
    lambda i, s: s.get_float("sma_base", np.bool_(True)),
    lambda i, s: s.get_string("sma_base", None),
    # 32-bit integers only, and no floats.
    lambda i, s: i.setInt("random_seed", 2**31),
    lambda i, s: s.set_int("random_seed", -(2**31) - 1),
    lambda i, s: s.set_int("random_seed", 2.0),
    lambda i, s: s.set_int("random_seed", np.float64(2.0)),
    lambda i, s: s.set_int("random_seed", np.int64(2**40)),
    lambda i, s: s.set_int("random_seed", "7"),
    # Bools are exactly True or False; strings are str.
    lambda i, s: s.set_bool("capture_distance", 1),
    lambda i, s: i.setBool("capture_distance", None),
    lambda i, s: s.set_string("timestep", b"10"),
    lambda i, s: s.set_string("timestep", 10),
    lambda i, s: s.set_float("sma_base", None),
    lambda i, s: s.set_float("sma_base", "1.0"),
    lambda i, s: s.get_int(b"random_seed"),
    lambda i, s: s.set_int(key="random_seed"),
    lambda i, s: i.get_obs_size(1),
]


@pytest.mark.parametrize("call", CALLS_REFUSED)
def test_calls_that_cannot_convert_raise_type_error_and_change_nothing(call):
    interface = _zeb_py.ZEBInterface()
    store = _zeb_py.ZEBSettings()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(interface, store)
    assert interface.getString("random_seed") == store.get_string("random_seed") == "42"
    assert interface.getString("capture_distance") == store.get_string("capture_distance") == "5"
    assert interface.getString("timestep") == store.get_string("timestep") == "10"
    assert interface.getString("sma_base") == store.get_string("sma_base") == "42164"


@pytest.mark.parametrize(
    "call, key, text",
    [
        (lambda i: i.setInt("random_seed", 7), "random_seed", "7"),
        (lambda i: i.get_settings().set_int(key="random_seed", value=8), "random_seed", "8"),
        (lambda i: i.setInt("random_seed", 2**31 - 1), "random_seed", "2147483647"),
        (lambda i: i.setInt("random_seed", -(2**31)), "random_seed", "-2147483648"),
        (lambda i: i.setInt("random_seed", np.int32(-3)), "random_seed", "-3"),
        (lambda i: i.setInt("random_seed", np.uint8(200)), "random_seed", "200"),
        (lambda i: i.setInt("random_seed", True), "random_seed", "1"),
        (lambda i: i.setFloat("sma_base", 7000), "sma_base", "7000"),
        (lambda i: i.setFloat("sma_base", np.float32(0.1)), "sma_base", "0.1"),
        (lambda i: i.get_settings().set_float(value=0.25, key="sma_base"), "sma_base", "0.25"),
        (lambda i: i.setBool("capture_distance", False), "capture_distance", "0"),
        (lambda i: i.setString("timestep", "12"), "timestep", "12"),
    ],
)
def test_accepted_arguments(call, key, text):
    interface = _zeb_py.ZEBInterface()
    assert call(interface) is None
    assert interface.getString(key) == interface.getString(key=key, strict=True) == text
    assert interface.get_settings().get_string(key=key, strict=False) == text


def test_camel_case_getters_equal_the_store_getters():
    interface = _zeb_py.ZEBInterface()
    store = interface.get_settings()
    store.set_string("sma_base", "12.5abc")
    for key in ["random_seed", "sma_base", "dist_init_offset_min", "dv_init_red"]:
        assert interface.getInt(key) == store.get_int(key)
        assert interface.getFloat(key) == store.get_float(key)
        assert interface.getBool(key) is store.get_bool(key)
        assert interface.getString(key) == store.get_string(key)
    assert interface.getFloat("sma_base") == 12.5
    assert type(interface.getInt("sma_base")) is int
    assert type(interface.getFloat("sma_base")) is float


def test_get_settings_shares_the_interface_store():
    interface = _zeb_py.ZEBInterface()
    store = interface.get_settings()
    store.set_int("random_seed", 7)
    assert interface.getInt("random_seed") == 7
    interface.setInt("random_seed", 9)
    assert store.get_int("random_seed") == 9
    assert interface.get_settings().get_int("random_seed") == 9


def test_settings_outlive_their_interface():
    store = _zeb_py.ZEBInterface().get_settings()
    gc.collect()
    store.set_float("sma_base", 7000.0)
    assert store.get_float("sma_base") == 7000.0
    assert store.get_int("random_seed") == 42
    store.validate()

    interface = _zeb_py.ZEBInterface()
    interface.setInt("random_seed", 5)
    kept = interface.get_settings()
    del interface
    gc.collect()
    assert kept.get_int("random_seed") == 5


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda i: (i.setFloat("sma_base", 0.0), i.get_settings().validate()),
            ValueError,
            "ZEBSettings: sma_base must be > 0",
        ),
        (lambda i: i.getFloat("nope"), IndexError, "ZEBSettings: unknown key 'nope'"),
        (
            lambda i: i.setFloat("nope", 1.0),
            RuntimeError,
            "The key nope you are trying to set does not exist or has incorrect value type.\n",
        ),
        (lambda i: i.reset(), RuntimeError, "reset() called before init()"),
    ],
)
def test_exceptions_cross_as_python_errors_with_their_text(call, error, message):
    with pytest.raises(error) as raised:
        call(_zeb_py.ZEBInterface())
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_type_stubs_and_marker_are_installed():
    module_dir = pathlib.Path(_zeb_py.__file__).parent
    stub = (module_dir / "_zeb_py.pyi").read_text()
    # The same stub as a stub-only package, which is where mypy looks for a top-level module.
    assert (module_dir / "_zeb_py-stubs" / "__init__.pyi").read_text() == stub
    for line in [
        "class SatState:",
        "class ZEBSettings:",
        "class ZEBInterface:",
        "def setInt(self, arg0: str, arg1: int, /) -> None: ...",
        "def getInt(self, key: str, strict: bool = False) -> int: ...",
        "def get_sat_states(self) -> dict[str, SatState]: ...",
        "def reset_with_states(self, states: Mapping[str, SatState]) -> None: ...",
    ]:
        assert line in stub
    assert (pathlib.Path(zeb.__file__).parent / "py.typed").is_file()
