"""How a ``zeb`` command ends when it cannot finish: always one line on stderr, never a traceback.

- Bad input (an option, a setting, a path, a policy file, a missing extra): ``zeb CMD: error:
  ...`` and exit status 2, before any work is done where it can be told in advance.
- An interrupt (Ctrl-C, or SIGTERM for ``zeb train``): what was saved, and exit status 130.
- A reader that stops reading (``zeb settings --json | head``): nothing more is written, exit
  status 141, as for a process ended by SIGPIPE.
"""

from __future__ import annotations

import os
import sys
from typing import Callable

__all__ = ["BROKEN_PIPE", "INTERRUPTED", "USAGE", "CommandError", "Interrupted", "finish"]

USAGE, INTERRUPTED, BROKEN_PIPE = 2, 130, 141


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


def _say(line: str, status: int) -> int:
    print(line, file=sys.stderr, flush=True)
    return status
