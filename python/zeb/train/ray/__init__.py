"""Self-play of both sides with RLlib on a Ray cluster: the ``ray`` extra."""
