"""Print the oldest versions that pyproject.toml allows, for CI to install and test.

``python tools/oldest_requirements.py`` prints one ``name==version`` line per requirement of the
package, each at its lower bound, as a pip constraints file; ``--python`` prints the lowest
Python version instead (``3.9``). A requirement without a lower bound is an error: its oldest
version would be whatever the index holds.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

import tomllib

PYPROJECT = Path(__file__).resolve().parent.parent / "pyproject.toml"
_LOWER_BOUND = re.compile(r"^\s*([A-Za-z0-9_.\-]+)(\[[^\]]*\])?\s*>=\s*([0-9][0-9A-Za-z.]*)\s*$")


def oldest_pins(requirements: list[str]) -> list[str]:
    """``name==version`` for each ``name>=version`` of ``requirements``; raises ValueError for
    a requirement of another form."""
    pins = []
    for requirement in requirements:
        match = _LOWER_BOUND.match(requirement)
        if match is None:
            raise ValueError(f"{requirement!r} has no plain lower bound to test")
        pins.append(f"{match.group(1)}=={match.group(3)}")
    return pins


def main(argv: list[str]) -> int:
    project = tomllib.loads(PYPROJECT.read_text(encoding="utf-8"))["project"]
    if argv == ["--python"]:
        print(project["requires-python"].removeprefix(">="))
    else:
        print("\n".join(oldest_pins(project["dependencies"])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
