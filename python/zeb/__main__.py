"""``python -m zeb``: the ``zeb`` command."""

from zeb.cli import main

raise SystemExit(main())
