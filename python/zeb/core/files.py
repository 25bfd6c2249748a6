"""Files and folders that land whole, or not at all.

Everything zeb writes goes first to a temporary name in the same folder and is renamed into
place once it is complete and flushed to disk. A crash, a full disk or an interrupt therefore
leaves the previous file as it was, never half of a new one; the temporary names start with a
dot and end in ``.partial`` (before any suffix a library needs, such as ``.zip``).

A folder written as a whole (a checkpoint) carries a completeness mark, :data:`COMPLETE_MARK`,
written last: the name, size and SHA-256 of every file in it. :func:`complete_folder` tells a
whole folder from a half-written or altered one.
"""

from __future__ import annotations

import contextlib
import hashlib
import json
import os
import secrets
import shutil
from collections.abc import Iterator
from pathlib import Path
from typing import IO, Any

__all__ = [
    "COMPLETE_MARK",
    "append_line",
    "PARTIAL",
    "atomic_folder",
    "atomic_path",
    "atomic_write",
    "complete_folder",
    "sha256_file",
    "write_bytes",
    "write_json",
    "write_text",
]

PARTIAL = ".partial"
"""The ending of every temporary name (before a suffix a library needs)."""
COMPLETE_MARK = "complete.json"
"""The last file written into a folder written whole: its files, their sizes and SHA-256."""


def _temporary(path: Path, suffix: str = "") -> Path:
    return path.with_name(f".{path.name}.{secrets.token_hex(4)}{PARTIAL}{suffix}")


def _sync_folder(folder: Path) -> None:
    """Flush a rename to disk (a folder's entries are data of their own)."""
    with contextlib.suppress(OSError):
        descriptor = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)


def _sync_file(path: Path) -> None:
    with open(path, "rb") as file:
        os.fsync(file.fileno())


@contextlib.contextmanager
def atomic_path(path: str | os.PathLike[str]) -> Iterator[Path]:
    """A temporary path beside ``path`` for a library that writes by name; renamed on success.

    The temporary name ends in ``path``'s suffix, since some writers (Matplotlib, NumPy's
    ``savez``, SB3's ``save``) choose the format by it or add their own. On an exception the
    temporary file is removed and ``path`` is left as it was.
    """
    target = Path(path)
    temporary = _temporary(target, target.suffix)
    try:
        yield temporary
        _sync_file(temporary)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            temporary.unlink()
        raise
    _sync_folder(target.parent)


@contextlib.contextmanager
def atomic_write(path: str | os.PathLike[str], mode: str = "wb", **open_args: Any) -> Iterator[IO]:
    """An open file that becomes ``path`` when the ``with`` block ends without an exception."""
    with atomic_path(path) as temporary, open(temporary, mode, **open_args) as file:
        yield file


def write_bytes(path: str | os.PathLike[str], data: bytes) -> None:
    """Write ``data`` to ``path`` whole."""
    with atomic_write(path, "wb") as file:
        file.write(data)


def write_text(path: str | os.PathLike[str], text: str) -> None:
    """Write ``text`` (UTF-8) to ``path`` whole."""
    write_bytes(path, text.encode("utf-8"))


def write_json(path: str | os.PathLike[str], value: Any) -> None:
    """Write ``value`` as indented JSON to ``path`` whole."""
    write_text(path, json.dumps(value, indent=2) + "\n")


def append_line(path: str | os.PathLike[str], line: str) -> None:
    """Add ``line`` and a newline to the text file at ``path`` (made if need be), whole: the
    file is written again under a temporary name, so it never ends inside a line."""
    try:
        before = Path(path).read_bytes()
    except FileNotFoundError:
        before = b""
    write_bytes(path, before + line.encode("utf-8") + b"\n")


def sha256_file(path: str | os.PathLike[str]) -> str:
    """The SHA-256 of the file at ``path``, in hex."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


@contextlib.contextmanager
def atomic_folder(path: str | os.PathLike[str]) -> Iterator[Path]:
    """A temporary folder beside ``path`` to fill; marked complete and renamed on success.

    The files written into it, in subfolders too, are listed in :data:`COMPLETE_MARK` with
    their sizes and SHA-256, and the folder is renamed to ``path``, replacing a folder of that name
    that an earlier call wrote. On an exception the temporary folder is removed.
    """
    target = Path(path)
    temporary = _temporary(target)
    temporary.mkdir(parents=True)
    try:
        yield temporary
        files = sorted(
            entry
            for entry in temporary.rglob("*")
            if not entry.is_dir() and entry != temporary / COMPLETE_MARK
        )
        for entry in files:
            if entry.is_symlink() or not entry.is_file():
                raise ValueError(f"a folder written whole holds plain files only: {entry.name}")
            _sync_file(entry)
        mark = {
            entry.relative_to(temporary).as_posix(): {
                "size": entry.stat().st_size,
                "sha256": sha256_file(entry),
            }
            for entry in files
        }
        with atomic_write(temporary / COMPLETE_MARK, "w", encoding="utf-8") as file:
            json.dump({"files": mark}, file, indent=2)
        if target.exists():
            # Our own earlier folder of that name: set it aside first, since a rename cannot
            # replace a folder that holds files.
            old = _temporary(target, ".old")
            os.replace(target, old)
            os.replace(temporary, target)
            shutil.rmtree(old, ignore_errors=True)
        else:
            os.replace(temporary, target)
    except BaseException:
        shutil.rmtree(temporary, ignore_errors=True)
        raise
    _sync_folder(target.parent)


def complete_folder(path: str | os.PathLike[str]) -> str | None:
    """Why the folder at ``path`` is not whole, or None when it is.

    Whole means: it has :data:`COMPLETE_MARK`, and every file the mark lists is there with its
    size and SHA-256. Files the mark does not list are ignored.
    """
    folder = Path(path)
    try:
        text = (folder / COMPLETE_MARK).read_text(encoding="utf-8")
    except FileNotFoundError:
        return f"it has no {COMPLETE_MARK}: it was not finished, or an earlier zeb wrote it"
    except (OSError, UnicodeDecodeError) as error:
        return f"its {COMPLETE_MARK} cannot be read ({error})"
    try:
        listed = json.loads(text)["files"]
        entries = [(str(name), int(v["size"]), str(v["sha256"])) for name, v in listed.items()]
    except (ValueError, KeyError, TypeError, AttributeError):
        return f"its {COMPLETE_MARK} is damaged"
    for name, size, digest in entries:
        file = folder / name
        # A mark is a file someone may have edited: it names files inside the folder only.
        if name.startswith("/") or ".." in name.split("/") or not file.is_file():
            return f"{name} is missing"
        if file.stat().st_size != size:
            return f"{name} has {file.stat().st_size} bytes, not {size}"
        if sha256_file(file) != digest:
            return f"{name} was altered or damaged (its SHA-256 differs)"
    return None
