"""Zip archives read within the caps of :mod:`zeb.policies.limits`, and written the same way twice.

Every policy file is a zip archive: a ``.npz`` is NumPy's, a ``.zip`` Stable-Baselines3's, and
the ``policy.pth`` inside the latter torch's. :func:`open_archive` checks an archive's list of
members before zipfile reads it whole, and :func:`read_member` a member's declared size before
it is unpacked; zipfile never unpacks a member past its declared size, so what they let through
is all that can reach memory. :func:`write_archive` writes members stored, with a fixed date,
so the same contents give the same bytes.
"""

from __future__ import annotations

import contextlib
import os
import zipfile
import zlib
from collections.abc import Iterator, Mapping
from typing import IO, Union

from zeb.core.files import atomic_write
from zeb.policies.limits import LARGEST_DIRECTORY, MOST_MEMBERS

__all__ = ["ZIP_ERRORS", "amount", "open_archive", "read_member", "write_archive"]

Source = Union[str, "os.PathLike[str]", IO[bytes]]

ZIP_ERRORS = (
    EOFError,
    OSError,
    NotImplementedError,
    UnicodeDecodeError,
    zipfile.BadZipFile,
    zlib.error,
)
"""What zipfile raises for a file that is not a zip archive, or a truncated or damaged one."""

# The only ways of packing a member whose unpacking zipfile stops at the declared size: it
# inflates bzip2 and LZMA a whole chunk at a time, whatever that chunk unpacks to.
_PACKINGS = (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED)
_ENCRYPTED = 0x1
_FIXED_DATE = (1980, 1, 1, 0, 0, 0)


def amount(count: int) -> str:
    """A number of bytes in words: ``"1 MiB"``, ``"64 KiB"`` or ``"1234 bytes"``."""
    for unit, size in (("GiB", 2**30), ("MiB", 2**20), ("KiB", 2**10)):
        if count >= size and count % size == 0:
            return f"{count // size} {unit}"
    return f"{count} bytes"


@contextlib.contextmanager
def open_archive(
    source: Source, subject: str = "it", most_members: int = MOST_MEMBERS
) -> Iterator[zipfile.ZipFile]:
    """The zip archive ``source`` (a path or a binary file), once its members are checked.

    ``subject`` names the archive in messages. Raises ValueError, in one line, when its list of
    members is larger than :data:`~zeb.policies.limits.LARGEST_DIRECTORY`, it has more than
    ``most_members`` members or one name twice, or it packs a member otherwise than stored or
    deflated; and one of :data:`ZIP_ERRORS` when it is not a zip archive or is truncated.
    """
    with contextlib.ExitStack() as stack:
        file = stack.enter_context(open(source, "rb")) if _is_path(source) else source
        # zipfile's own reading of the end record, so the size checked is the size it reads.
        end = zipfile._EndRecData(file)  # type: ignore[attr-defined]
        if end and end[zipfile._ECD_SIZE] > LARGEST_DIRECTORY:  # type: ignore[attr-defined]
            largest = amount(LARGEST_DIRECTORY)
            raise ValueError(f"{subject} lists its members in more than {largest}")
        archive = stack.enter_context(zipfile.ZipFile(file))
        members = archive.infolist()
        # A truncated file can end inside a stored member that is itself a zip (a torch file
        # is one), whose directory zipfile then takes for the whole archive's.
        if min((info.header_offset for info in members), default=0) != 0:
            raise zipfile.BadZipFile("the first member is not at the start")
        if len(members) > most_members:
            raise ValueError(f"{subject} has {len(members)} members, more than {most_members}")
        names = set()
        for info in members:
            if info.filename in names:
                raise ValueError(f"{subject} holds {info.filename!r} twice")
            names.add(info.filename)
            if info.compress_type not in _PACKINGS or info.flag_bits & _ENCRYPTED:
                raise ValueError(
                    f"{subject} packs {info.filename!r} otherwise than stored or deflated"
                )
        yield archive


def _is_path(source: Source) -> bool:
    return isinstance(source, (str, os.PathLike))


def read_member(archive: zipfile.ZipFile, name: str, largest: int) -> bytes:
    """The member ``name`` of ``archive``; ValueError, unread, when it unpacks to more than
    ``largest`` bytes."""
    if archive.getinfo(name).file_size > largest:
        raise ValueError(f"{name} is larger than {amount(largest)}")
    return archive.read(name)


def write_archive(path: str | os.PathLike[str], members: Mapping[str, bytes]) -> None:
    """Write ``members`` (name: contents, in order) to the zip archive ``path``, whole.

    Members are stored, dated 1980-01-01 and marked as Unix files readable by all, so the
    same members give the same bytes on any machine at any time.
    """
    with atomic_write(path) as file, zipfile.ZipFile(file, "w") as archive:
        for name, contents in members.items():
            info = zipfile.ZipInfo(name, date_time=_FIXED_DATE)
            info.create_system = 3  # Unix, where zipfile would record the writer's system
            info.external_attr = 0o644 << 16
            archive.writestr(info, contents, zipfile.ZIP_STORED)
