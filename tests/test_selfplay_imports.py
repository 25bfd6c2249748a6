"""Self-play needs no training framework: importing it loads neither Ray nor torch."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import zeb.train.selfplay

MODULES = ["chunks", "curves", "games", "league", "progress", "sampler", "snapshots"]


def test_every_module_is_imported_here():
    folder = Path(zeb.train.selfplay.__path__[0])
    assert sorted(path.stem for path in folder.glob("[!_]*.py")) == MODULES


def test_self_play_imports_neither_ray_nor_torch():
    imports = "; ".join(f"import zeb.train.selfplay.{module}" for module in MODULES)
    check = "import sys; print(sorted({'ray', 'torch'} & set(sys.modules)))"
    loaded = subprocess.run(
        [sys.executable, "-c", f"{imports}; {check}"], capture_output=True, text=True, check=True
    ).stdout.strip()
    assert loaded == "[]"
