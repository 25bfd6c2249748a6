"""RLlib's own PettingZoo wrapper trains both sides as examples/integrations/rllib_pettingzoo.py
writes it (docs/integrations.md): each agent's return is the other's negated, so RLlib's sum of
them is 0, and the scaled rewards keep the value loss below RLlib's vf_clip_param."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

# Only with the ray extra, and only in a private network namespace, as the other tests here.
pytest.importorskip("ray.rllib")

from ray_nodes import only_loopback  # noqa: E402

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "integrations" / "rllib_pettingzoo.py"
VF_CLIP_PARAM = 10.0  # RLlib's PPO default


@pytest.mark.skipif(not only_loopback(), reason="runs only in a private network namespace")
def test_both_sides_train_with_opposite_returns_and_a_value_loss_under_the_clip(tmp_path):
    command = [sys.executable, str(EXAMPLE), "--iterations", "1", "--batch-size", "1000"]
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-4000:]
    both = float(re.search(r"sum\): (\S+)", done.stdout).group(1))
    sides = re.findall(r"(pursuer|evader) \(\w+\): (\S+), value loss (\S+)", done.stdout)
    returns = {side: float(value) for side, value, _ in sides}
    assert both == 0.0
    assert returns["pursuer"] < 0.0  # against a random pursuer at first
    assert returns["evader"] == pytest.approx(-returns["pursuer"], abs=0.1)
    assert all(0.0 < float(loss) < VF_CLIP_PARAM for _, _, loss in sides)
