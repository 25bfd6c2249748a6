"""The training-loop members of ZEBInterface and the NumPy arrays that cross with them."""

import ctypes

import numpy as np
import pytest
from conftest import new_game, snapshot

SHAPE_MESSAGE = "Expected actions array with shape (num_agents, 3)."
COUNT_MESSAGE = "agents_actions.size() != num_agents"
DIMENSIONS_MESSAGE = "Expected a numpy array with two dimensions."
ACTIONS = np.array([[0.004, -0.002, 0.001], [-0.003, 0.005, 0.0005]])


def time_and_states(game):
    """Everything a step can change, as plain values."""
    return game.get_current_time(), snapshot(game)


@pytest.mark.parametrize(
    ("member", "array", "exception", "message"),
    [
        ("act", np.zeros((3, 3)), ValueError, COUNT_MESSAGE),
        ("act", np.zeros((1, 3)), ValueError, COUNT_MESSAGE),
        ("act", np.zeros((0, 3)), ValueError, COUNT_MESSAGE),
        ("act", np.zeros((2, 4)), RuntimeError, SHAPE_MESSAGE),
        ("act", np.zeros(6), RuntimeError, SHAPE_MESSAGE),
        ("act", np.zeros((2, 3, 1)), RuntimeError, SHAPE_MESSAGE),
        ("act", np.array(0.0), RuntimeError, SHAPE_MESSAGE),
        ("get_rewards", np.zeros(6), RuntimeError, DIMENSIONS_MESSAGE),
        ("get_rewards", np.zeros((2, 3, 1)), RuntimeError, DIMENSIONS_MESSAGE),
        ("get_rewards", np.array(0.0), RuntimeError, DIMENSIONS_MESSAGE),
        ("get_rewards", np.zeros((1, 3)), RuntimeError, SHAPE_MESSAGE),
        ("get_rewards", np.zeros((3, 3)), RuntimeError, SHAPE_MESSAGE),
        ("get_rewards", np.zeros((2, 4)), RuntimeError, SHAPE_MESSAGE),
        ("get_rewards", np.zeros((0, 3)), RuntimeError, SHAPE_MESSAGE),
        ("get_rewards", np.zeros((3, 2)), RuntimeError, SHAPE_MESSAGE),
    ],
)
def test_array_errors_leave_the_game_unchanged(game, member, array, exception, message):
    game.act(ACTIONS)
    before = time_and_states(game)
    with pytest.raises(exception) as error:
        getattr(game, member)(array)
    assert type(error.value) is exception and str(error.value) == message
    assert time_and_states(game) == before


@pytest.mark.parametrize("member", ["act", "get_rewards"])
@pytest.mark.parametrize(
    "argument",
    [ACTIONS.tolist(), None, "actions", 3.0, np.zeros((2, 3), dtype=complex)],
    ids=["list", "None", "str", "float", "complex"],
)
def test_non_arrays_are_type_errors(game, member, argument):
    before = time_and_states(game)
    with pytest.raises(TypeError, match=rf"^{member}\(\): incompatible function arguments"):
        getattr(game, member)(argument)
    assert time_and_states(game) == before


@pytest.mark.parametrize("member", ["act", "get_rewards"])
def test_the_array_is_positional_only(game, member):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(game, member)(actions=ACTIONS)


class DeviceArray:
    """A (2, 3) float64 array that says, through DLPack, that it lives on a CUDA device."""

    class Device(ctypes.Structure):
        _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]

    class DataType(ctypes.Structure):
        _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]

    class Tensor(ctypes.Structure):
        pass

    Tensor._fields_ = [
        ("data", ctypes.c_void_p),
        ("device", Device),
        ("ndim", ctypes.c_int32),
        ("dtype", DataType),
        ("shape", ctypes.POINTER(ctypes.c_int64)),
        ("strides", ctypes.POINTER(ctypes.c_int64)),
        ("byte_offset", ctypes.c_uint64),
        # DLManagedTensor: the tensor, then its manager context and deleter
        ("manager_ctx", ctypes.c_void_p),
        ("deleter", ctypes.c_void_p),
    ]
    CUDA = 2
    FLOAT = 2

    def __init__(self):
        self.host = np.zeros((2, 3))
        self.shape = (ctypes.c_int64 * 2)(2, 3)
        self.tensor = self.Tensor(
            data=self.host.ctypes.data,
            device=self.Device(self.CUDA, 0),
            ndim=2,
            dtype=self.DataType(self.FLOAT, 64, 1),
            shape=self.shape,
        )

    def __dlpack__(self, *args, **kwargs):
        capsule_new = ctypes.pythonapi.PyCapsule_New
        capsule_new.restype = ctypes.py_object
        capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        return capsule_new(ctypes.addressof(self.tensor), b"dltensor", None)

    def __dlpack_device__(self):
        return (self.CUDA, 0)


@pytest.mark.parametrize("member", ["act", "get_rewards"])
def test_arrays_outside_host_memory_are_refused(game, member):
    before = time_and_states(game)
    with pytest.raises(TypeError) as error:
        getattr(game, member)(DeviceArray())
    assert str(error.value) == "zeb: actions array must be in host (CPU) memory"
    assert time_and_states(game) == before


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    "layout",
    [
        np.asfortranarray,
        lambda a: np.ascontiguousarray(a.T).T,  # the transpose of a (3, 2) array
        lambda a: np.repeat(np.repeat(a, 2, axis=0), 3, axis=1)[::2, ::3],  # strided view
        lambda a: np.ascontiguousarray(a[::-1])[::-1],  # negative strides
        read_only,
        lambda a: a.astype(np.float32),
    ],
    ids=["column-major", "transposed", "strided", "reversed", "read-only", "float32"],
)
def test_any_layout_moves_the_agents_as_row_major(layout):
    actions = ACTIONS.astype(np.float32).astype(np.float64)  # exact in float32 too
    reference, game = new_game(), new_game()
    for _ in range(3):
        reference.act(actions)
        game.act(layout(actions))
        assert time_and_states(game) == time_and_states(reference)
        np.testing.assert_array_equal(
            game.get_rewards(layout(actions)), reference.get_rewards(actions)
        )


@pytest.mark.parametrize("dtype", [np.int32, np.int64, np.uint8, np.float16, bool])
def test_other_numeric_types_are_converted(dtype):
    actions = np.array([[0, 1, 0], [1, 0, 1]])
    reference, game = new_game(), new_game()
    reference.act(actions.astype(np.float64))
    game.act(actions.astype(dtype))
    assert time_and_states(game) == time_and_states(reference)


def test_observations_are_fresh_row_major_arrays(game):
    first, second = game.get_observations(), game.get_observations()
    for obs in (first, second):
        assert obs.shape == (2, 12) and obs.dtype == np.float64
        assert obs.flags.c_contiguous and obs.flags.writeable
    assert not np.shares_memory(first, second)
    np.testing.assert_array_equal(first, second)
    before = time_and_states(game)
    first[:] = -1.0
    assert (second != -1.0).any()
    assert time_and_states(game) == before
    np.testing.assert_array_equal(game.get_observations(), second)


def test_rewards_are_fresh_arrays(game):
    first, second = game.get_rewards(ACTIONS), game.get_rewards(ACTIONS)
    assert first.shape == (2,) and first.dtype == np.float64 and first.flags.writeable
    assert not np.shares_memory(first, second)
    np.testing.assert_array_equal(first, second)


def test_end_conditions_are_plain_bools(game):
    assert [game.is_terminal(), game.is_truncated(), game.is_captured()] == [False] * 3
    assert all(type(f()) is bool for f in (game.is_terminal, game.is_truncated, game.is_captured))


def test_hundred_episodes_of_random_actions():
    game = new_game(seed=7)
    rng = np.random.default_rng(7)
    episodes = steps = 0
    while episodes < 100:
        actions = rng.uniform(-0.02, 0.02, size=(2, 3))
        game.act(actions)
        obs, rewards = game.get_observations(), game.get_rewards(actions)
        assert obs.shape == (2, 12) and np.isfinite(obs).all()
        assert rewards[0] == 0.0 and np.isfinite(rewards[1])
        steps += 1
        if game.is_terminal() or game.is_truncated():
            game.reset()
            episodes += 1
            assert time_and_states(game)[0] == 0.0
    assert steps > 100
