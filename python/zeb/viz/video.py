"""Replays: an episode as an animation, one frame for the start and one per step.

Each frame is the episode figure of :func:`zeb.viz.render.episode_picture` (the evader's path in
the pursuer's frame, distance and fuel over time, in limits that hold the whole episode) up to
that step, with the time and the distance in the trajectory's title. GIF files are written with
Pillow (which matplotlib needs anyway); MP4 files (H.264) with the ffmpeg program that the
``imageio-ffmpeg`` package ships: ``pip install "zeb-orbital[video]"``.
"""

from __future__ import annotations

from pathlib import Path

from zeb.core.files import atomic_path
from zeb.core.game import Track
from zeb.viz.render import RENDER_FPS, episode_picture

__all__ = ["VIDEO_SUFFIXES", "save_episode_video", "video_path_problem"]

VIDEO_SUFFIXES: tuple[str, ...] = (".gif", ".mp4")
_SIZE_IN = (9.6, 4.8)  # at 100 dpi: 960 x 480 pixels, even sides as H.264 wants


def _has_ffmpeg() -> bool:
    try:
        import imageio_ffmpeg  # noqa: F401
    except ImportError:
        return False
    return True


def video_path_problem(path: Path) -> str | None:
    """Why a replay cannot be written to ``path``, or None when it can."""
    suffix = path.suffix.lower()
    if suffix not in VIDEO_SUFFIXES:
        return (
            f"unsupported video type {path.suffix or path.name!r} "
            f"(use one of {', '.join(VIDEO_SUFFIXES)})"
        )
    if not path.parent.is_dir():
        return f"directory {str(path.parent)!r} does not exist"
    if suffix == ".mp4" and not _has_ffmpeg():
        return 'MP4 needs imageio-ffmpeg: pip install "zeb-orbital[video]" (or write a .gif)'
    return None


def save_episode_video(
    path: str | Path, track: Track, capture_distance: float, title: str, fps: int = RENDER_FPS
) -> int:
    """Write the episode in ``track`` to ``path`` (.gif or .mp4); returns the number of frames.

    There is one frame for the start and one per step, ``fps`` frames a second. Raises
    ValueError for another file type, a missing directory, or MP4 without imageio-ffmpeg.
    """
    target = Path(path)
    problem = video_path_problem(target)
    if problem is not None:
        raise ValueError(problem)
    picture = episode_picture(track, capture_distance, title, _SIZE_IN)
    frames = picture.frames(track)
    if target.suffix.lower() == ".gif":
        from PIL import Image

        # One palette per frame keeps the pictures exact and a byte per pixel in memory.
        pictures = [Image.fromarray(frame).quantize() for frame in frames]
        with atomic_path(target) as temporary:
            pictures[0].save(
                temporary,
                save_all=True,
                append_images=pictures[1:],
                duration=round(1000 / fps),
                loop=0,
            )
        return len(pictures)
    import imageio_ffmpeg

    width, height = picture.figure.canvas.get_width_height()
    count = 0
    with atomic_path(target) as temporary:
        writer = imageio_ffmpeg.write_frames(
            str(temporary), (width, height), fps=fps, pix_fmt_out="yuv420p", macro_block_size=1
        )
        writer.send(None)  # start the encoder
        try:
            for frame in frames:
                writer.send(frame)
                count += 1
        finally:
            writer.close()
    return count
