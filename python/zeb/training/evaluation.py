"""The final evaluation of ``zeb train``: the trained policy against every baseline."""

from __future__ import annotations

import contextlib
import io
import json
from dataclasses import fields
from pathlib import Path
from typing import Any

from zeb.baseline_eval import EVALUATION_SEED_OFFSET
from zeb.policies import EVADER_POLICIES, PURSUER_POLICIES

__all__ = ["evaluate"]


def evaluate(run: Path, config: Any) -> dict[str, dict[str, Any]]:
    """Play ``run/policy.zip`` against each baseline of the other side with ``zeb run``.

    Prints each summary as ``zeb run`` does and saves them all in ``run/evaluation.json``,
    keyed by the baseline's name.
    """
    from zeb.cli import main, summary_text
    from zeb.runner import Summary
    from zeb.training.trainer import EVALUATION, POLICY

    policy = str(run / POLICY)
    baselines = EVADER_POLICIES if config.side == "pursuer" else PURSUER_POLICIES
    seed = config.seed + EVALUATION_SEED_OFFSET
    settings = [f"--set={key}={value}" for key, value in config.settings.items()]
    reports: dict[str, dict[str, Any]] = {}
    for baseline in baselines:
        pursuer, evader = (policy, baseline) if config.side == "pursuer" else (baseline, policy)
        argv = ["run", "--pursuer", pursuer, "--evader", evader, "--seed", str(seed), "--json"]
        captured = io.StringIO()
        with contextlib.redirect_stdout(captured):
            main([*argv, "--episodes", str(config.eval_episodes), *settings])
        report = json.loads(captured.getvalue())
        summary = Summary(**{field.name: report[field.name] for field in fields(Summary)})
        print(summary_text(summary, report["pursuer"], report["evader"], seed), flush=True)
        reports[baseline] = report
    (run / EVALUATION).write_text(json.dumps(reports, indent=2))
    return reports
