"""Self-play of both sides, free of any training framework.

What a self-play trainer needs besides its learner: the games seen by both agents
(:mod:`~zeb.train.selfplay.games`), the sampler that plays them in bulk into arrays
(:mod:`~zeb.train.selfplay.sampler`, cut into :mod:`~zeb.train.selfplay.chunks`), the league of
frozen opponents (:mod:`~zeb.train.selfplay.league`) and the snapshots it keeps
(:mod:`~zeb.train.selfplay.snapshots`), and the run's progress records, lines and curves
(:mod:`~zeb.train.selfplay.progress`, :mod:`~zeb.train.selfplay.curves`). None of it imports
Ray or torch: :mod:`zeb.train.ray` adapts it to RLlib.
"""
