"""A Ray cluster of several nodes on this host, for tests run in a private network namespace.

Each node is ``ray start --block`` in a session of its own (``setsid``), with token
authentication from a fresh token file readable only by its owner. Stopping ends exactly the
processes of those sessions (Ray's workers among them), never other Ray processes on the host.
"""

from __future__ import annotations

import contextlib
import os
import secrets
import signal
import subprocess
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path

import ray

HOST = "127.0.0.1"
HEAD_PORT = 6390
START_TIMEOUT = 120.0  # s until every node has joined
STOP_GRACE = 10.0  # s between SIGTERM and SIGKILL


def only_loopback() -> bool:
    """Whether this process sees no network interface but loopback (``unshare -n``)."""
    # /proc/net/dev lists this network namespace's interfaces after two header lines.
    lines = Path("/proc/net/dev").read_text().splitlines()[2:]
    return [line.split(":")[0].strip() for line in lines] == ["lo"]


def use_new_token() -> Path:
    """Write a new token and point ``RAY_AUTH_TOKEN_PATH`` at it, for every Ray of this process.

    A process keeps the token it first connected with, so the tests set it once, on import.
    """
    path = write_token(Path(tempfile.mkdtemp(prefix="zebtoken")) / "ray_token")
    os.environ["RAY_AUTH_TOKEN_PATH"] = str(path)
    return path


def write_token(path: Path) -> Path:
    """A new random token in a file created with mode 0600."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(secrets.token_hex(32))
    return path


def session_members(session: int) -> list[int]:
    """The processes whose session id is ``session``."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # Fields after the command name, which is in parentheses and may hold spaces.
        fields = stat[stat.rindex(")") + 2 :].split()
        if int(fields[3]) == session:
            members.append(int(entry))
    return members


def end_sessions(sessions: list[int]) -> None:
    """SIGTERM every process of ``sessions``, then SIGKILL what is left after a grace period."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for session in sessions:
            for pid in session_members(session):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, sig)
        deadline = time.monotonic() + STOP_GRACE
        while time.monotonic() < deadline and any(session_members(s) for s in sessions):
            time.sleep(0.2)


@contextlib.contextmanager
def local_cluster(workdir: Path, nodes: int = 2, cpus_per_node: int = 1) -> Iterator[str]:
    """Start a head and ``nodes - 1`` more nodes; yield the head's address; stop them all.

    The nodes use the token of ``RAY_AUTH_TOKEN_PATH``, as this process does.
    Ray's own files go to a short temporary directory: its socket paths must fit in 107 bytes.
    """
    address = f"{HOST}:{HEAD_PORT}"
    ray_command = str(Path(sys.executable).with_name("ray"))
    common = ["--block", "--node-ip-address", HOST, "--num-cpus", str(cpus_per_node)]
    common += ["--disable-usage-stats"]
    sessions: list[int] = []
    # A SIGTERM (from a time limit) unwinds through the finally below instead of leaving nodes.
    previous = signal.signal(signal.SIGTERM, _raise_exit)
    with tempfile.TemporaryDirectory(prefix="zebray") as ray_dir, contextlib.ExitStack() as logs:
        try:
            for number in range(nodes):
                where = ["--address", address]
                if number == 0:
                    where = ["--head", "--port", str(HEAD_PORT), "--include-dashboard", "false"]
                    where += ["--temp-dir", ray_dir]
                log_path = workdir / f"node{number}.log"
                node = subprocess.Popen(
                    [ray_command, "start", *where, *common],
                    stdout=logs.enter_context(open(log_path, "w")),
                    stderr=subprocess.STDOUT,
                    start_new_session=True,
                )
                sessions.append(node.pid)
                _wait_until_started(node, log_path)
            _wait_for_nodes(address, nodes)
            yield address
        finally:
            if ray.is_initialized():
                ray.shutdown()
            end_sessions(sessions)
            signal.signal(signal.SIGTERM, previous)


def _raise_exit(signum: int, frame: object) -> None:
    raise SystemExit(128 + signum)


def _wait_until_started(node: subprocess.Popen, log_path: Path) -> None:
    deadline = time.monotonic() + START_TIMEOUT
    while "Ray runtime started" not in log_path.read_text():
        if node.poll() is not None:
            raise RuntimeError(f"ray start failed:\n{log_path.read_text()[-3000:]}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"ray start did not finish within {START_TIMEOUT} s")
        time.sleep(0.5)


def _wait_for_nodes(address: str, count: int) -> None:
    deadline = time.monotonic() + START_TIMEOUT
    ray.init(address=address, log_to_driver=False)
    try:
        while len([node for node in ray.nodes() if node["Alive"]]) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{count} Ray nodes did not join within {START_TIMEOUT} s")
            time.sleep(0.5)
    finally:
        ray.shutdown()


TOKEN = use_new_token()
