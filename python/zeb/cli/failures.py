"""How a ``zeb`` command ends when it cannot finish: always one line on stderr, never a traceback.

- Bad input (an option, a setting, a path, a policy file, a missing extra): ``zeb CMD: error:
  ...`` and exit status 2, before any work is done where it can be told in advance.
- An interrupt (Ctrl-C, or SIGTERM for ``zeb train``): what was saved, and exit status 130.
- A reader that stops reading (``zeb settings --json | head``): nothing more is written, exit
  status 141, as for a process ended by SIGPIPE.
- The system refusing a file (permission, a full disk, a missing folder): what and where, exit
  status 2; every file zeb writes lands whole (:mod:`zeb.core.files`), so what was saved
  before stays whole.
- Anything else is a fault of zeb's own: its type and text, exit status 1; with the
  environment variable ``ZEB_TRACEBACK=1`` the traceback is shown as well.
"""

from __future__ import annotations

import os
import sys
from typing import Callable

__all__ = [
    "BROKEN_PIPE",
    "FAULT",
    "INTERRUPTED",
    "USAGE",
    "CommandError",
    "Interrupted",
    "describe_os_error",
    "finish",
]

FAULT, USAGE, INTERRUPTED, BROKEN_PIPE = 1, 2, 130, 141


class CommandError(Exception):
    """Bad input found while the command runs: its text is the one line the user sees."""


class Interrupted(Exception):
    """The command was interrupted; its text says what was saved."""


def finish(prog: Callable[[], str], command: Callable[[], int]) -> int:
    """Run ``command`` and turn the ways it can fail into one line and an exit status.

    ``prog`` names the command for that line (``zeb run``), once it is known.
    """
    try:
        status = command()
        sys.stdout.flush()
        return status
    except (CommandError, ImportError) as error:
        return _say(f"{prog()}: error: {error}", USAGE)
    except (Interrupted, KeyboardInterrupt) as error:
        saved = f": {error}" if str(error) else ""
        return _say(f"{prog()}: interrupted{saved}", INTERRUPTED)
    except BrokenPipeError:
        # Python flushes stdout again at exit: point it at /dev/null so that finds no pipe.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return BROKEN_PIPE
    except OSError as error:
        return _say(f"{prog()}: error: {describe_os_error(error)}", USAGE)
    except Exception as error:
        if os.environ.get("ZEB_TRACEBACK"):
            raise
        return _say(f"{prog()}: error: {type(error).__name__}: {error}", FAULT)


def describe_os_error(error: OSError) -> str:
    """What the system refused, in words, and the file it concerned (a temporary name of
    :mod:`zeb.core.files` as the file it was to become)."""
    what = error.strerror or str(error)
    if error.filename is None:
        return what
    return f"{what}: {str(_final_name(os.fspath(error.filename)))!r}"


def _final_name(name: str | bytes) -> str:
    from zeb.core.files import PARTIAL

    parts = os.fsdecode(name).split(os.sep)
    for number, part in enumerate(parts):
        if part.startswith(".") and PARTIAL in part:
            # ".policy.zip.1a2b3c4d.partial.zip" was to become "policy.zip"
            parts[number] = part[1:].split(PARTIAL)[0].rsplit(".", 1)[0]
    return os.sep.join(parts)


def _say(line: str, status: int) -> int:
    # One line, whatever the text held.
    print(" ".join(part.strip() for part in line.splitlines()), file=sys.stderr, flush=True)
    return status
