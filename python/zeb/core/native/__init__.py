"""The compiled modules of the package, each wrapped by a module of :mod:`zeb.core`.

``_game`` is the single game (:mod:`zeb.core.game`), ``_batch`` the batch of games
(:mod:`zeb.core.batch`) and ``_orbit`` the orbital routines (:mod:`zeb.core.orbit`).
"""
