"""Damaged and rearranged policy files: every loader plays them or refuses them in one line.

The shipped agents' files are truncated, have bits flipped, have members renamed, swapped,
duplicated or dropped, or have one member damaged under fresh CRCs (a ``.zip``'s weights
under a checksum computed again, as whoever crafts a file can, so torch itself reads them).
The cases come from a fixed seed. Every loader must return a policy or raise ValueError in one
line that names the file: any other exception, or a message over several lines, fails.
"""

from __future__ import annotations

import io
import json
import warnings
import zipfile
from collections.abc import Callable, Iterator
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("torch")

from zeb.core.settings import make_settings  # noqa: E402
from zeb.core.sides import EVADER, PURSUER  # noqa: E402
from zeb.policies import make_policy  # noqa: E402
from zeb.policies.checksum import manifest_checksum  # noqa: E402
from zeb.policies.npz_file import load_policy  # noqa: E402
from zeb.policies.sb3_file import load_sb3_policy, read_policy_weights  # noqa: E402
from zeb.policies.trained import shipped_policy_path  # noqa: E402

SETTINGS = make_settings()
CASES = 150  # of each kind of file

Mutant = tuple[str, bytes]


def members_of(data: bytes) -> list[tuple[str, bytes]]:
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return [(name, archive.read(name)) for name in archive.namelist()]


def archive_bytes(members: list[tuple[str, bytes]]) -> bytes:
    buffer = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(buffer, "w") as archive:
        warnings.simplefilter("ignore")  # zipfile warns of a name written twice
        for name, contents in members:
            archive.writestr(name, contents)
    return buffer.getvalue()


def damaged(data: bytes, rng: np.random.Generator) -> Mutant:
    """``data`` truncated, or with one to three bits flipped."""
    if rng.random() < 0.4:
        end = int(rng.integers(0, len(data)))
        return f"cut at {end}", data[:end]
    flipped = bytearray(data)
    for place in rng.integers(0, len(data), size=int(rng.integers(1, 4))):
        flipped[place] ^= 1 << int(rng.integers(0, 8))
    return "bits flipped", bytes(flipped)


def rearranged(data: bytes, rng: np.random.Generator) -> Mutant:
    """``data``'s members with one renamed, two swapped, one written twice or one dropped."""
    members = members_of(data)
    names = [name for name, _ in members]
    one, other = (int(k) for k in rng.choice(len(members), size=2, replace=False))
    change = ("renamed", "swapped", "twice", "dropped")[int(rng.integers(0, 4))]
    if change == "renamed":
        members[one] = (names[other] if rng.random() < 0.5 else f"x{names[one]}", members[one][1])
    elif change == "swapped":
        members[one], members[other] = (
            (names[one], members[other][1]),
            (names[other], members[one][1]),
        )
    elif change == "twice":
        members.append((names[one], members[other][1]))
    else:
        del members[one]
    return f"{change} {names[one]}", archive_bytes(members)


def damaged_member(data: bytes, rng: np.random.Generator) -> Mutant:
    """One member damaged, the archive written again with its CRCs right, so the damage
    reaches the readers of the member: a ``.npz``'s array, a ``.zip``'s policy.pth with its
    manifest's checksum computed again, as whoever crafts a file can."""
    members = dict(members_of(data))
    name = "policy.pth" if "policy.pth" in members else str(rng.choice(list(members)))
    label, members[name] = damaged(members[name], rng)
    if "zeb-policy.json" in members:
        fields = json.loads(members["zeb-policy.json"])
        del fields["checksum"]
        fields["checksum"] = manifest_checksum(fields, members["policy.pth"])
        members["zeb-policy.json"] = json.dumps(fields).encode()
    return f"{name} {label}", archive_bytes(list(members.items()))


def mutants(suffix: str) -> Iterator[Mutant]:
    side = PURSUER if suffix == ".zip" else EVADER
    data = shipped_policy_path(side, suffix=suffix).read_bytes()
    rng = np.random.default_rng(2024 + ord(suffix[1]))
    makers: list[Callable[[bytes, np.random.Generator], Mutant]] = [
        damaged,
        rearranged,
        damaged_member,
    ]
    for case in range(CASES):
        yield makers[case % len(makers)](data, rng)


LOADERS: dict[str, Callable[[Path], object]] = {
    "load_policy": load_policy,
    "load_sb3_policy": lambda path: load_sb3_policy(path, SETTINGS),
    "read_policy_weights": read_policy_weights,
    "make_policy": lambda path: make_policy(
        str(path), PURSUER if path.suffix == ".zip" else EVADER
    ),
}


@pytest.mark.parametrize("suffix", [".npz", ".zip"])
def test_every_loader_plays_or_refuses_a_damaged_file_in_one_line(tmp_path, suffix):
    path = tmp_path / f"mutant{suffix}"
    outcomes: dict[str, int] = {"played": 0, "refused": 0}
    for label, data in mutants(suffix):
        path.write_bytes(data)
        for name, load in LOADERS.items():
            try:
                load(path)
            except ValueError as error:
                message = str(error)
                assert "\n" not in message, (label, name, message)
                assert message.startswith(f"{str(path)!r} "), (label, name, message)
                outcomes["refused"] += 1
            else:
                outcomes["played"] += 1
    assert outcomes["refused"] > 0
