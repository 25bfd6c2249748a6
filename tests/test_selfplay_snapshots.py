"""The league's snapshots: the last few per side, saved into a checkpoint and read back."""

from __future__ import annotations

import numpy as np
from conftest import constant_snapshot

from zeb.core.sides import EVADER, PURSUER, SIDES
from zeb.train.selfplay.snapshots import SnapshotStore


def _taken(thrust):
    return {side.role: constant_snapshot(side, thrust + 0.5 * side.index) for side in SIDES}


def _thrusts(kept):
    """Each kept snapshot's action for a zero observation, by role, oldest first."""
    return {role: [float(p(np.zeros((1, 12)))[0, 0]) for p in ps] for role, ps in kept.items()}


def test_each_side_keeps_its_newest_snapshots_and_reads_them_back_from_a_checkpoint(tmp_path):
    store = SnapshotStore(keep=2)
    for thrust in (0.1, 0.2, 0.3):
        store.keep(_taken(thrust))
    kept = _thrusts(store.kept())
    # The oldest is dropped; 0.01 km/s at full thrust.
    np.testing.assert_allclose(kept[EVADER.role], [0.002, 0.003])
    np.testing.assert_allclose(kept[PURSUER.role], [0.007, 0.008])

    store.save(tmp_path)
    assert sorted(p.name for p in (tmp_path / "league").iterdir()) == [
        "evader_0.npz",
        "evader_1.npz",
        "pursuer_0.npz",
        "pursuer_1.npz",
    ]
    again = SnapshotStore(keep=2)
    again.keep(_taken(0.9))  # replaced by what the checkpoint holds
    again.load(tmp_path)
    assert _thrusts(again.kept()) == kept
    assert all(p.side.role == role for role, ps in again.kept().items() for p in ps)


def test_a_checkpoint_without_snapshots_leaves_none(tmp_path):
    store = SnapshotStore(keep=3)
    store.keep(_taken(0.1))
    store.load(tmp_path)
    assert store.kept() == {"evader": [], "pursuer": []}
