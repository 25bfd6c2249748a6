"""Every example script and every Python block of the README and the docs runs as it stands.

Blocks are found anew on each run, so a block added to any page is tested without listing it.
A block that only includes an example (``examples/...`` between two ``--8<--`` lines) is that
example, run once as the example; each README block must be the code of one of the examples,
so the front page and the scripts cannot drift apart.
"""

from __future__ import annotations

import ast
import contextlib
import io
import re
import runpy
import sys
from pathlib import Path

import pytest

from zeb.core.extras import INSTALL_HINT

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))
PAGES = sorted((ROOT / "docs").rglob("*.md"))
README = ROOT / "README.md"

_BLOCK = re.compile(r"^```python\n(.*?)^```$", re.MULTILINE | re.DOTALL)
# The block form of an include: a file name between two --8<-- lines. (The one-line form would
# parse as Python, and ruff would reformat it.)
_INCLUDE = re.compile(r"^--8<--\n(examples/\S+)\n--8<--$")


def python_blocks(page: Path) -> list[tuple[int, str]]:
    """(line number, source) of every ```python block of a Markdown page."""
    text = page.read_text(encoding="utf-8")
    found = _BLOCK.finditer(text)
    return [(text.count("\n", 0, block.start()) + 1, block.group(1)) for block in found]


def included_example(source: str) -> str | None:
    """The example a block only includes, or None for a block of its own."""
    matched = _INCLUDE.match(source.strip())
    return matched.group(1) if matched else None


def example_code(path: Path) -> str:
    """An example's source without its leading docstring."""
    source = path.read_text(encoding="utf-8")
    body = ast.parse(source).body
    if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant):
        source = "\n".join(source.splitlines()[body[0].end_lineno :])
    return source.strip()


DOC_BLOCKS = [
    pytest.param(source, id=f"{page.relative_to(ROOT)}:{line}")
    for page in PAGES
    for line, source in python_blocks(page)
    if included_example(source) is None
]


@pytest.fixture
def scratch_dir(tmp_path, monkeypatch):
    """Run in an empty folder, with a plotting backend that opens no window."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MPLBACKEND", "Agg")
    return tmp_path


def run_skipping_optional_imports(run) -> None:
    """Run a script; skip it (with the reason shown) when it needs a package not installed here,
    such as a training library, or zeb's train extra. Our own modules must always import."""
    try:
        run()
    except ModuleNotFoundError as error:
        package = (error.name or "").partition(".")[0]
        if not package or package in ("zeb", "_zeb_py"):
            raise
        pytest.skip(f"needs {package}, which is not installed")
    except ImportError as error:
        # zeb's trainers refuse to import without the train extra, naming what to install.
        if not str(error).startswith(INSTALL_HINT):
            raise
        pytest.skip("needs the train extra, which is not installed")


@pytest.mark.parametrize("path", EXAMPLES, ids=lambda path: path.name)
def test_example_runs(scratch_dir, monkeypatch, path):
    monkeypatch.setattr(sys, "argv", [str(path)])  # as `python examples/NAME.py`, no options
    run_skipping_optional_imports(lambda: runpy.run_path(str(path), run_name="__main__"))


@pytest.mark.parametrize("source", DOC_BLOCKS)
def test_docs_block_runs(scratch_dir, source):
    code = compile(source, "<docs block>", "exec")
    run_skipping_optional_imports(lambda: exec(code, {"__name__": "__main__"}))


def test_readme_blocks_are_examples():
    examples = {example_code(path) for path in EXAMPLES}
    blocks = python_blocks(README)
    assert blocks
    for line, source in blocks:
        assert source.strip() in examples, f"README.md:{line} is not the code of an example"


def test_only_missing_outside_packages_skip_a_block():
    with pytest.raises(pytest.skip.Exception, match="needs no_such_trainer"):
        run_skipping_optional_imports(lambda: __import__("no_such_trainer.algos"))
    with pytest.raises(ModuleNotFoundError):
        run_skipping_optional_imports(lambda: __import__("zeb.no_such_module"))

    def without_the_train_extra():
        raise ImportError(f"{INSTALL_HINT} (missing: torch)")

    with pytest.raises(pytest.skip.Exception, match="needs the train extra"):
        run_skipping_optional_imports(without_the_train_extra)

    def broken_import():
        raise ImportError("cannot import name 'x' from 'zeb'")

    with pytest.raises(ImportError, match="cannot import name"):
        run_skipping_optional_imports(broken_import)


def test_readme_figure_is_what_zeb_run_draws(scratch_dir):
    """The README shows docs/zeb-run-episode.png, the figure of `zeb run --plot` at the default
    settings (the site draws its own copy when it is built)."""
    from matplotlib.testing.compare import compare_images

    from zeb.cli import main

    with contextlib.redirect_stdout(io.StringIO()):
        assert main(["run", "--plot", "episode.png"]) == 0
    # A small tolerance for another FreeType's text; a changed episode differs by far more.
    problem = compare_images(str(ROOT / "docs" / "zeb-run-episode.png"), "episode.png", tol=2)
    assert problem is None, f"{problem}\nredraw it: zeb run --plot docs/zeb-run-episode.png"
