"""Snapshots: pickled, copied and restored games and environments continue bit for bit."""

from __future__ import annotations

import copy
import hashlib
import pickle
import re
import struct
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable

import numpy as np
import pytest

import zeb
from zeb.core.game import Game
from zeb.core.native._game import GameInterface
from zeb.policies import ClosingPursuer, RandomThrust

SHORT = {"terminal_time": 100.0}  # ten steps per episode, so a few steps cross autoresets
EPISODE_STEPS = 10


class Driver:
    """Steps one kind of environment with actions drawn from `rng`; returns the result's bytes."""

    def __init__(self, make: Callable[[], Any], step: Callable[[Any, np.random.Generator], bytes]):
        self.make = make
        self.step = step


def _digest(*parts: Any) -> bytes:
    h = hashlib.sha256()
    for part in parts:
        h.update(np.ascontiguousarray(part).tobytes() if not isinstance(part, bytes) else part)
    return h.digest()


def _info_bytes(info: dict) -> bytes:
    return repr(sorted((k, np.asarray(v).tolist()) for k, v in info.items())).encode()


def _pursuer_env() -> zeb.PursuerEnv:
    env = zeb.PursuerEnv(SHORT, evader=RandomThrust(0.01, seed=5))
    env.reset(seed=3)
    return env


def _step_one_side(env: zeb.PursuerEnv, rng: np.random.Generator) -> bytes:
    obs, reward, terminated, truncated, info = env.step(rng.uniform(-1, 1, 3))
    if terminated or truncated:
        # A reset without a seed: the next episode of the game's own random engine.
        obs, info = env.reset()
    return _digest(obs, np.float64(reward), np.bool_(terminated), np.bool_(truncated)) + (
        _info_bytes(info)
    )


def _closing_env() -> zeb.PursuerEnv:
    # The evader's impulses come from the closing pursuer's memory of the last step, mirrored.
    env = zeb.PursuerEnv(SHORT, evader=ClosingPursuer(10.0), normalized_observations=False)
    env.reset(seed=11)
    return env


def _parallel_env() -> zeb.PursuitEvasionEnv:
    env = zeb.PursuitEvasionEnv(SHORT)
    env.reset(seed=4)
    return env


def _step_parallel(env: zeb.PursuitEvasionEnv, rng: np.random.Generator) -> bytes:
    actions = {agent: rng.uniform(-1, 1, 3) for agent in env.possible_agents}
    if not env.agents:
        observations, infos = env.reset()
        return _digest(*observations.values()) + _info_bytes(infos["red_sat"])
    observations, rewards, terminations, truncations, infos = env.step(actions)
    return _digest(
        *observations.values(),
        np.array(list(rewards.values())),
        np.array(list(truncations.values())),
    ) + _info_bytes(infos["blue_sat"])


def _batch() -> zeb.BatchEnv:
    batch = zeb.BatchEnv(3, SHORT, seed=8, num_threads=2)
    batch.reset()
    return batch


def _step_batch(batch: zeb.BatchEnv, rng: np.random.Generator) -> bytes:
    return _digest(*batch.step(rng.uniform(-0.01, 0.01, (batch.num_envs, 2, 3))))


def _vector_env() -> zeb.PursuerVectorEnv:
    env = zeb.PursuerVectorEnv(3, SHORT, evader="random", num_threads=1)
    env.reset(seed=6)
    return env


def _evader_vector_env() -> zeb.EvaderVectorEnv:
    # The closing pursuer remembers each game's last step and forgets it at that game's reset.
    env = zeb.EvaderVectorEnv(3, SHORT, num_threads=2)
    env.reset(seed=9)
    return env


def _evader_env() -> zeb.EvaderEnv:
    env = zeb.EvaderEnv(SHORT)
    env.reset(seed=12)
    return env


def _step_vector(env: zeb.PursuerVectorEnv, rng: np.random.Generator) -> bytes:
    obs, rewards, terminations, truncations, infos = env.step(rng.uniform(-1, 1, (3, 3)))
    return _digest(obs, rewards, terminations, truncations) + _info_bytes(infos)


def _game() -> Game:
    game = Game(SHORT)
    game.reset(seed=2)
    return game


def _step_game(game: Game, rng: np.random.Generator) -> bytes:
    result = game.step(rng.uniform(-0.01, 0.01, (2, 3)))
    if result.terminal or result.truncated:
        game.reset()
    return _digest(result.observations, result.rewards, game.observations) + _info_bytes(
        game.info(1)
    )


DRIVERS = {
    "PursuerEnv": Driver(_pursuer_env, _step_one_side),
    "PursuerEnv+ClosingPursuer": Driver(_closing_env, _step_one_side),
    "PursuitEvasionEnv": Driver(_parallel_env, _step_parallel),
    "BatchEnv": Driver(_batch, _step_batch),
    "PursuerVectorEnv": Driver(_vector_env, _step_vector),
    "EvaderEnv": Driver(_evader_env, _step_one_side),
    "EvaderVectorEnv": Driver(_evader_vector_env, _step_vector),
    "Game": Driver(_game, _step_game),
}

COPIES = {
    "pickle": lambda env: pickle.loads(pickle.dumps(env)),
    "deepcopy": copy.deepcopy,
    "copy": copy.copy,
}


def _play(driver: Driver, env: Any, steps: int, seed: int) -> list[bytes]:
    rng = np.random.default_rng(seed)
    return [driver.step(env, rng) for _ in range(steps)]


@pytest.mark.parametrize("kind", DRIVERS)
def test_copies_taken_mid_episode_continue_identically_through_later_episodes(kind):
    driver = DRIVERS[kind]
    env = driver.make()
    _play(driver, env, 6, seed=1)  # mid-episode
    copies = [make_copy(env) for make_copy in COPIES.values()]
    expected = _play(driver, env, 3 * EPISODE_STEPS + 4, seed=2)
    for duplicate in copies:
        assert _play(driver, duplicate, 3 * EPISODE_STEPS + 4, seed=2) == expected


@pytest.mark.parametrize("kind", DRIVERS)
def test_copies_are_independent_and_diverge_with_different_actions(kind):
    driver = DRIVERS[kind]
    env = driver.make()
    _play(driver, env, 3, seed=1)
    duplicate = copy.copy(env)
    reference = copy.deepcopy(env)
    moved_copy = _play(driver, duplicate, 4, seed=7)
    moved_original = _play(driver, env, 4, seed=8)
    assert moved_copy != moved_original
    # Stepping the copy first did not move the original.
    assert _play(driver, reference, 4, seed=8) == moved_original


CHILD = """
import pickle, sys, hashlib
sys.path.insert(0, sys.argv[1])
import numpy as np
from test_snapshots import DRIVERS, _play

envs = pickle.loads(sys.stdin.buffer.read())
for kind, env in envs.items():
    print(kind, hashlib.sha256(b"".join(_play(DRIVERS[kind], env, 25, seed=3))).hexdigest())
"""


def test_a_pickled_environment_continues_identically_in_another_process():
    envs = {kind: driver.make() for kind, driver in DRIVERS.items()}
    for kind, env in envs.items():
        _play(DRIVERS[kind], env, 5, seed=1)
    pickled = pickle.dumps(envs)
    expected = "".join(
        f"{kind} {hashlib.sha256(b''.join(_play(DRIVERS[kind], env, 25, seed=3))).hexdigest()}\n"
        for kind, env in envs.items()
    )
    child = subprocess.run(
        [sys.executable, "-c", CHILD, str(Path(__file__).parent)],
        input=pickled,
        capture_output=True,
        timeout=300,
        check=True,
    )
    assert child.stdout.decode() == expected


def test_get_state_and_set_state_carry_a_game_to_another_one():
    game = _game()
    _play(DRIVERS["Game"], game, 4, seed=1)
    state = game.get_state()
    assert set(state) == {"game", "first_episode_ready", "running", "unseeded_start"}
    assert isinstance(state["game"], bytes)
    other = Game({"capture_distance": 9.0, "random_seed": 99})
    other.set_state(pickle.loads(pickle.dumps(state)))
    assert other.settings.get_float("capture_distance") == 5.0  # the settings came along
    assert other.capture_distance == 5.0
    np.testing.assert_array_equal(other.observations, game.observations)
    assert _play(DRIVERS["Game"], other, 25, seed=2) == _play(DRIVERS["Game"], game, 25, seed=2)


def test_a_fresh_games_first_reset_plays_the_first_episode_after_a_restore():
    original = Game()
    restored = Game({"random_seed": 5})
    restored.set_state(original.get_state())
    np.testing.assert_array_equal(restored.reset(), original.reset())
    np.testing.assert_array_equal(restored.reset(), original.reset())


def test_a_snapshot_keeps_the_parameters_the_game_was_built_with():
    # Settings changed after the game was built act only at the next init(); the snapshot
    # carries the running game, not a game rebuilt from the changed settings.
    game = _game()
    game.settings.set_float("timestep", 1.0)
    duplicate = copy.deepcopy(game)
    assert duplicate.settings.get_float("timestep") == 1.0
    assert _play(DRIVERS["Game"], duplicate, 12, seed=2) == _play(DRIVERS["Game"], game, 12, seed=2)
    assert game.info(1)["time"] == duplicate.info(1)["time"] == 20.0


def test_batch_get_state_and_set_state_carry_the_games_and_their_autoresets():
    batch = zeb.BatchEnv(3, SHORT, seed=8, num_threads=1)
    batch.reset()
    _play(DRIVERS["BatchEnv"], batch, EPISODE_STEPS, seed=1)  # every game ends: autoresets pend
    assert batch.autoreset_pending().all()
    state = batch.get_state()
    other = zeb.BatchEnv(3, seed=50, num_threads=2)
    other.set_state(state)
    assert other.seed == 8 and other.autoreset_pending().all()
    np.testing.assert_array_equal(other.times(), batch.times())
    np.testing.assert_array_equal(other.observations(), batch.observations())
    assert other.settings.get_float("terminal_time") == 100.0
    assert _play(DRIVERS["BatchEnv"], other, 25, seed=2) == _play(
        DRIVERS["BatchEnv"], batch, 25, seed=2
    )


def _checksum(data: bytes) -> int:
    """FNV-1a over 64-bit little-endian words, then the last bytes one by one."""
    prime, value, mask = 0x100000001B3, 0xCBF29CE484222325, 2**64 - 1
    whole = len(data) // 8 * 8
    for at in range(0, whole, 8):
        value = ((value ^ int.from_bytes(data[at : at + 8], "little")) * prime) & mask
    for byte in data[whole:]:
        value = ((value ^ byte) * prime) & mask
    return value


def _as_version_1(snapshot: bytes, weight: float) -> bytes:
    """A batch snapshot as version 1 wrote it: the rules without their fuel share ``weight``."""
    field = struct.pack("<d", weight)
    assert snapshot.count(field) == 1
    at = snapshot.index(field)
    payload = snapshot[24:at] + snapshot[at + 8 : -8]
    header = snapshot[:8] + (1).to_bytes(4, "little") + snapshot[12:16]
    body = header + len(payload).to_bytes(8, "little") + payload
    return body + _checksum(body).to_bytes(8, "little")


def test_a_version_1_batch_snapshot_loads_with_no_fuel_share():
    # The weight changes the rewards only: both batches play the same games.
    weight = 0.375  # bits found nowhere else in the snapshot
    charged = zeb.BatchEnv(3, SHORT, seed=8, rules="zero_sum", fuel_share_weight=weight)
    free = zeb.BatchEnv(3, SHORT, seed=8, rules="zero_sum")
    assert _play(DRIVERS["BatchEnv"], charged, 4, seed=1) != _play(
        DRIVERS["BatchEnv"], free, 4, seed=1
    )
    old = _as_version_1(charged.get_state(), weight)
    restored = zeb.BatchEnv(3, rules="zero_sum")
    restored.set_state(old)
    assert restored.get_state() == free.get_state()
    with pytest.raises(ValueError, match="^snapshot: its games play other rules than this batch"):
        charged.set_state(old)


def _with_version(snapshot: bytes, version: int) -> bytes:
    return snapshot[:8] + version.to_bytes(4, "little") + snapshot[12:]


def _flip(snapshot: bytes, at: int) -> bytes:
    return snapshot[:at] + bytes([snapshot[at] ^ 1]) + snapshot[at + 1 :]


def _bad_snapshots(snapshot: bytes, other_kind: bytes) -> list[tuple[bytes, str]]:
    size = len(snapshot)
    return [
        (b"", "snapshot: truncated: 0 bytes is shorter than any snapshot"),
        (snapshot[: size // 2], f"snapshot: truncated: {size // 2} bytes of {size}"),
        (snapshot[:-1], f"snapshot: truncated: {size - 1} bytes of {size}"),
        (snapshot + b"\0", "snapshot: 1 unexpected bytes after the end of the snapshot"),
        (b"PICKLE" + snapshot[6:], "snapshot: these bytes are not a zeb snapshot"),
        (
            _flip(snapshot, size // 2),
            "snapshot: checksum mismatch: the snapshot has been altered or damaged",
        ),
        (
            _with_version(snapshot, 3),
            "snapshot: format version 3 is newer than this zeb reads (2); upgrade zeb to "
            "restore it",
        ),
        (_with_version(snapshot, 0), "snapshot: format version 0 does not exist"),
        (other_kind, "snapshot: this is a snapshot of"),
    ]


def _game_bad_snapshots() -> list[tuple[bytes, str]]:
    return _bad_snapshots(_game().get_state()["game"], _batch().get_state()) + [
        (
            GameInterface().get_state(),
            "snapshot: it holds settings but no game: init() had not run",
        ),
    ]


@pytest.mark.parametrize(("snapshot", "message"), _game_bad_snapshots())
def test_a_game_refuses_a_bad_snapshot_and_stays_as_it_was(snapshot, message):
    game = _game()
    _play(DRIVERS["Game"], game, 3, seed=1)
    before = game.get_state()
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        game.set_state({**before, "game": snapshot})
    assert game.get_state() == before
    reference = copy.deepcopy(game)
    assert _play(DRIVERS["Game"], game, 5, seed=2) == _play(DRIVERS["Game"], reference, 5, seed=2)


def _batch_bad_snapshots() -> list[tuple[bytes, str]]:
    wrong_count = zeb.BatchEnv(4, num_threads=1).get_state()
    return _bad_snapshots(_batch().get_state(), _game().get_state()["game"]) + [
        (wrong_count, "snapshot: it holds 4 games, this batch has 3"),
        (
            zeb.BatchEnv(3, rules="zero_sum", num_threads=1).get_state(),
            "snapshot: its games play other rules than this batch",
        ),
    ]


@pytest.mark.parametrize(("snapshot", "message"), _batch_bad_snapshots())
def test_a_batch_refuses_a_bad_snapshot_and_stays_as_it_was(snapshot, message):
    batch = zeb.BatchEnv(3, {"capture_distance": 4.0}, seed=8, num_threads=1)
    batch.reset()
    _play(DRIVERS["BatchEnv"], batch, 3, seed=1)
    before = batch.get_state()
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        batch.set_state(snapshot)
    assert batch.get_state() == before
    assert batch.settings.get_float("capture_distance") == 4.0


def test_the_snapshot_kinds_are_named_in_the_refusal():
    with pytest.raises(ValueError) as refused:
        _batch().set_state(_game().get_state()["game"])
    assert str(refused.value) == (
        "snapshot: this is a snapshot of a single game, not of a batch of games"
    )


def test_unpickling_a_damaged_environment_fails_cleanly():
    pickled = pickle.dumps(_vector_env())
    snapshot = _batch().get_state()  # its bytes appear inside the pickle
    at = pickled.index(b"ZEBSNAP")
    damaged = pickled[: at + len(snapshot) // 2] + b"\xff" + pickled[at + len(snapshot) // 2 + 1 :]
    with pytest.raises(ValueError, match="^snapshot: checksum mismatch"):
        pickle.loads(damaged)


def test_setting_states_moves_the_clock_and_the_observations_of_the_vector_env():
    seen = []

    def evader(observations):
        seen.append(observations.copy())
        return np.zeros((len(observations), 3))

    env = zeb.PursuerVectorEnv(2, SHORT, evader=evader, num_threads=1)
    env.reset(seed=1)
    for _ in range(4):
        env.step(np.zeros((2, 3)))
    start = zeb.PursuerVectorEnv(2, SHORT, num_threads=1).batch.get_states(index=1)
    env.batch.set_states(start, index=0)
    _, _, _, _, info = env.step(np.zeros((2, 3)))
    np.testing.assert_array_equal(info["time"], [10.0, 50.0])
    np.testing.assert_array_equal(seen[-1][0, :3], start["r_j2000"][0])
    times = []
    for _ in range(9):
        _, _, _, truncations, info = env.step(np.zeros((2, 3)))
        times.append((info["time"][0], truncations[0]))
    assert times[-1] == (100.0, True)
    assert all(time < 100.0 and not truncated for time, truncated in times[:-1])
