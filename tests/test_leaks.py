"""Memory stays flat over a long loop of the whole API, refused calls included.

Three measures after a warm-up: the C heap in use (glibc's own count, which sees every byte
the C++ core and nanobind allocate), the Python objects alive (tracemalloc) and the resident
set size. ZEB_LEAK_ROUNDS sets a longer loop; the figures print with `pytest -s`.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import tracemalloc

import pytest
from api_workout import workout

pytestmark = pytest.mark.skipif(
    bool(os.environ.get("ZEB_SANITIZED")),
    reason="AddressSanitizer's allocator holds freed memory back, so the figures mean nothing",
)

ROUNDS = int(os.environ.get("ZEB_LEAK_ROUNDS", "3000"))
WARM_UP_ROUNDS = 300
CHUNKS = 10
KIB = 1024


class _MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena",
            "ordblks",
            "smblks",
            "hblks",
            "hblkhd",
            "usmblks",
            "fsmblks",
            "uordblks",
            "fordblks",
            "keepcost",
        )
    ]


def _mallinfo2():
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    function = getattr(libc, "mallinfo2", None)
    if function is not None:
        function.restype = _MallInfo2
    return function


MALLINFO2 = _mallinfo2()


def heap_in_use() -> int:
    """Bytes that malloc has handed out and not taken back, mmapped blocks included."""
    info = MALLINFO2()
    return info.uordblks + info.hblkhd


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(MALLINFO2 is None, reason="needs glibc's mallinfo2 and /proc")
def test_memory_stays_flat_over_a_long_loop():
    workout(WARM_UP_ROUNDS)
    tracemalloc.start()
    try:
        traced_start = tracemalloc.get_traced_memory()[0]
        heap_start, resident_start = heap_in_use(), resident_bytes()
        resident_peak = resident_start
        for _ in range(CHUNKS):
            workout(ROUNDS // CHUNKS)
            resident_peak = max(resident_peak, resident_bytes())
        traced_growth = tracemalloc.get_traced_memory()[0] - traced_start
    finally:
        tracemalloc.stop()
    heap_growth = heap_in_use() - heap_start
    resident_growth = resident_bytes() - resident_start

    print(
        f"\n{ROUNDS} rounds: C heap {heap_growth / KIB:+.1f} KiB, Python objects "
        f"{traced_growth / KIB:+.1f} KiB, resident {resident_growth / KIB:+.1f} KiB "
        f"(peak {resident_peak / KIB / KIB:.1f} MiB)"
    )
    # A leak of one small allocation per round would be several times these bounds.
    assert heap_growth < 64 * KIB
    assert traced_growth < 64 * KIB
    assert resident_growth < 1024 * KIB
