"""Small crafted policy files that would unpack to gigabytes: refused in one line, unread.

Each file is a few megabytes at most. The loading's peak memory is measured above what the
process held before it (Linux's peak resident size, reset first); AddressSanitizer's allocator
holds freed memory back, so the figure is not checked under it.
"""

from __future__ import annotations

import io
import json
import os
import struct
import zipfile
import zlib
from collections.abc import Callable
from pathlib import Path
from unittest import mock

import numpy as np
import pytest

torch = pytest.importorskip("torch")

from zeb.core.sides import EVADER, PURSUER  # noqa: E402
from zeb.policies import make_policy  # noqa: E402
from zeb.policies.checksum import manifest_checksum  # noqa: E402
from zeb.policies.manifest import PolicyManifest  # noqa: E402
from zeb.policies.seal import seal  # noqa: E402
from zeb.policies.trained import shipped_policy_path  # noqa: E402

GIB = 2**30
MIB = 2**20
NPZ = shipped_policy_path(EVADER)
ZIP = shipped_policy_path(PURSUER, suffix=".zip")
# What loading may add to the process's peak memory: the files' real contents are 200 KB.
LOW_MEMORY = 32 * MIB
# The pursuer's network holds 11015 numbers (test_zip_policies.py): at most 8 bytes each,
# and 1 MiB for torch's records.
PURSUER_WEIGHTS_CAP = "1136696 bytes"
_CHUNK = 16 * MIB


class _RepeatedBlock:
    """zlib's compressor for a stream of zero chunks: after a full flush every chunk deflates
    to the same block, so it is deflated once (under a second per GiB, where zlib takes ten)."""

    def __init__(self, *args: object) -> None:
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        self.block = compressor.compress(bytes(_CHUNK)) + compressor.flush(zlib.Z_FULL_FLUSH)
        self.end = compressor.flush()

    def compress(self, data: bytes) -> bytes:
        return self.block

    def flush(self) -> bytes:
        return self.end


def add_zeros(archive: zipfile.ZipFile, name: str, size: int) -> None:
    """Add the member ``name``: ``size`` zero bytes, deflated; zipfile records their size and
    CRC as for any member."""
    info = zipfile.ZipInfo(name)
    info.compress_type = zipfile.ZIP_DEFLATED
    with (
        mock.patch.object(zipfile, "_get_compressor", _RepeatedBlock),
        archive.open(info, "w", force_zip64=True) as member,
    ):
        for _ in range(size // _CHUNK):
            member.write(bytes(_CHUNK))


def members_of(source: Path | bytes) -> dict[str, bytes]:
    with zipfile.ZipFile(source if isinstance(source, Path) else io.BytesIO(source)) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def archive_of(path: Path, members: dict[str, bytes], zeros: dict[str, int] | None = None) -> Path:
    """Write ``members`` and ``zeros`` (name: size) to the archive ``path``."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, contents in members.items():
            archive.writestr(name, contents)
        for name, size in (zeros or {}).items():
            add_zeros(archive, name, size)
    return path


def declared(archive: bytes | Path) -> int:
    """The bytes the members of ``archive`` say they unpack to."""
    source = archive if isinstance(archive, Path) else io.BytesIO(archive)
    with zipfile.ZipFile(source) as opened:
        return sum(info.file_size for info in opened.infolist())


def npz_extra_member(tmp_path: Path) -> tuple[Path, str]:
    path = archive_of(tmp_path / "p.npz", members_of(NPZ), {"extra.npy": 3 * GIB})
    return path, "it has a member zeb does not read: 'extra.npy'"


def npz_weights_of_3_gib(tmp_path: Path) -> tuple[Path, str]:
    members = {k: v for k, v in members_of(NPZ).items() if k != "weight_0.npy"}
    path = archive_of(tmp_path / "p.npz", members, {"weight_0.npy": 3 * GIB})
    return path, f"its members unpack to {declared(path)} bytes, more than 33 MiB"


def npz_header_of_37_gib(tmp_path: Path) -> tuple[Path, str]:
    header = io.BytesIO()
    np.lib.format.write_array_header_1_0(
        header, {"descr": "<f8", "fortran_order": False, "shape": (100_000, 50_000)}
    )
    members = {**members_of(NPZ), "weight_0.npy": header.getvalue()}
    path = archive_of(tmp_path / "p.npz", members)
    return path, "its weight_0 has shape (100000, 50000): more than 4194304 values"


def npz_of_3000_members(tmp_path: Path) -> tuple[Path, str]:
    path = archive_of(tmp_path / "p.npz", {f"weight_{n}.npy": b"" for n in range(3000)})
    return path, "it lists its members in more than 64 KiB"


def sealed_zip(path: Path, changes: dict[str, bytes], zeros: dict[str, int]) -> Path:
    """The shipped pursuer with ``changes`` and ``zeros``, its checksum computed again."""
    members = {**members_of(ZIP), **changes}
    manifest = PolicyManifest.from_json(members["zeb-policy.json"])
    fields = manifest.fields()
    checksum = manifest_checksum(fields, members["policy.pth"])
    members["zeb-policy.json"] = json.dumps({**fields, "checksum": checksum}).encode()
    return archive_of(path, members, zeros)


def zip_weights_of_2_gib(tmp_path: Path) -> tuple[Path, str]:
    members = {k: v for k, v in members_of(ZIP).items() if k != "policy.pth"}
    path = archive_of(tmp_path / "p.zip", members, {"policy.pth": 2 * GIB})
    return path, f"policy.pth is larger than {PURSUER_WEIGHTS_CAP}"


def torch_file_with_storage_of(path: Path, size: int) -> Path:
    """The pursuer's weights with log_std, 3 numbers, a view of a storage of ``size`` bytes
    of zeros, which torch would read whole."""
    inner = members_of(members_of(ZIP)["policy.pth"])
    pickle_of_storage_0 = b"X\x03\x00\x00\x00cpuq\x07K\x03t"  # 'cpu', 3 floats
    assert inner["archive/data.pkl"].count(pickle_of_storage_0) == 1
    inner["archive/data.pkl"] = inner["archive/data.pkl"].replace(
        pickle_of_storage_0, b"X\x03\x00\x00\x00cpuq\x07J" + struct.pack("<i", size // 4) + b"t"
    )
    del inner["archive/data/0"]
    return archive_of(path, inner, {"archive/data/0": size})


def zip_storage_of_2_gib(tmp_path: Path) -> tuple[Path, str]:
    """Its weights, 2 MB, are larger than the network needs, whatever they unpack to."""
    weights = torch_file_with_storage_of(tmp_path / "policy.pth", 2 * GIB)
    path = sealed_zip(tmp_path / "p.zip", {"policy.pth": weights.read_bytes()}, {})
    return path, f"policy.pth is larger than {PURSUER_WEIGHTS_CAP}"


def zip_storage_of_1_gib(tmp_path: Path) -> tuple[Path, str]:
    """Its weights, 1 MB, are no larger than the network needs, but unpack to 1 GiB."""
    weights = torch_file_with_storage_of(tmp_path / "policy.pth", GIB)
    path = sealed_zip(tmp_path / "p.zip", {"policy.pth": weights.read_bytes()}, {})
    reason = (
        f"policy.pth unpacks to {declared(weights)} bytes, more than the {PURSUER_WEIGHTS_CAP} "
        "its network needs"
    )
    return path, reason


def zip_manifest_of_3_gib(tmp_path: Path) -> tuple[Path, str]:
    members = {k: v for k, v in members_of(ZIP).items() if k != "zeb-policy.json"}
    path = archive_of(tmp_path / "p.zip", members, {"zeb-policy.json": 3 * GIB})
    return path, "zeb-policy.json is larger than 1 MiB"


def refused_with_peak(load: Callable[[], object]) -> tuple[str, int | None]:
    """The message ``load`` is refused with, and the peak memory it took above what the
    process held before (None where it cannot be measured)."""
    measured = not os.environ.get("ZEB_SANITIZED") and os.access("/proc/self/clear_refs", os.W_OK)
    if measured:
        Path("/proc/self/clear_refs").write_text("5")  # the peak becomes what is held now
        before = _kib("VmRSS")
    with pytest.raises(ValueError) as refused:
        load()
    return str(refused.value), (_kib("VmHWM") - before) * 1024 if measured else None


def _kib(field: str) -> int:
    line = next(
        x for x in Path("/proc/self/status").read_text().splitlines() if x.startswith(field)
    )
    return int(line.split()[1])


@pytest.mark.parametrize(
    "build",
    [
        npz_extra_member,
        npz_weights_of_3_gib,
        npz_header_of_37_gib,
        npz_of_3000_members,
        zip_weights_of_2_gib,
        zip_storage_of_2_gib,
        zip_storage_of_1_gib,
        zip_manifest_of_3_gib,
    ],
)
def test_a_file_that_would_unpack_to_gigabytes_is_refused_unread(tmp_path, build):
    path, reason = build(tmp_path)
    assert path.stat().st_size < 4 * MIB
    side = EVADER if path.suffix == ".npz" else PURSUER
    make_policy(str(shipped_policy_path(side, suffix=path.suffix)), side)  # imports done
    message, peak = refused_with_peak(lambda: make_policy(str(path), side))
    assert message == f"{str(path)!r} is not a zeb policy file: {reason}"
    assert peak is None or peak < LOW_MEMORY


def test_sb3s_data_of_3_gib_is_never_read_and_not_sealed(tmp_path):
    """zeb plays the file without reading SB3's data; sealing it again would read it."""
    members = {k: v for k, v in members_of(ZIP).items() if k != "data"}
    path = archive_of(tmp_path / "p.zip", members, {"data": 3 * GIB})
    make_policy(str(ZIP), PURSUER)
    message, peak = refused_with_peak(lambda: seal(path))
    assert (
        message
        == f"{str(path)!r} is not a zeb policy file: data is larger than {PURSUER_WEIGHTS_CAP}"
    )
    assert peak is None or peak < LOW_MEMORY
    assert make_policy(str(path), PURSUER).side is PURSUER
