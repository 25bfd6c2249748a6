"""The Ray tests run only with the zeb[ray] extra and inside a private network namespace.

Ray listens on every interface it finds, so these tests run where loopback is the only one:
``unshare -n sh -c 'ip link set lo up && python -m pytest tests/cluster'``.
"""

from __future__ import annotations

import pytest

pytest.importorskip("ray.rllib")

from ray_nodes import only_loopback  # noqa: E402


@pytest.fixture(autouse=True)
def private_network():
    if not only_loopback():
        pytest.skip("Ray tests run only in a private network namespace (unshare -n)")
