"""Training across a head node and a second node started with ``ray start``."""

from __future__ import annotations

import json
import stat

import pytest

# Only with the ray extra, and only where loopback is the only network interface (Ray
# listens on every interface): unshare -n sh -c 'ip link set lo up && pytest tests/cluster'.
pytest.importorskip("ray.rllib")

import ray  # noqa: E402
import torch  # noqa: E402
from ray_nodes import HOST, TOKEN, local_cluster, only_loopback  # noqa: E402

from zeb.train.ray import trainer as train_ray  # noqa: E402
from zeb.train.run_folder import RunFolder  # noqa: E402

pytestmark = pytest.mark.skipif(
    not only_loopback(), reason="runs only in a private network namespace (unshare -n)"
)


def test_env_runners_ran_on_both_nodes(tmp_path):
    with local_cluster(tmp_path, nodes=2) as address:
        assert stat.S_IMODE(TOKEN.stat().st_mode) == 0o600
        threads = []
        history = train_ray.train(
            2000,
            tmp_path / "out",
            address=address,
            num_env_runners=2,
            num_envs_per_env_runner=16,
            batch_size=1000,
            report=lambda record: threads.append(torch.get_num_threads()),
        )
        assert history[-1].env_steps >= 2000
        assert set(threads) == {train_ray.LEARNER_THREADS}  # the driver's learner, every iteration
        ray.init(address=address, log_to_driver=False)
        nodes = {node["NodeID"]: node for node in ray.nodes() if node["Alive"]}
    runner_nodes = json.loads((tmp_path / "out" / train_ray.RUNNERS).read_text())["nodes"]
    assert len(nodes) == 2
    assert len(runner_nodes) == 2 and set(runner_nodes) == set(nodes)
    assert all(f"node:{HOST}" in node["Resources"] for node in nodes.values())
    assert (RunFolder(tmp_path / "out").newest_checkpoint() / "rllib_checkpoint.json").is_file()
