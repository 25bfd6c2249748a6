"""A title stamped onto an RGB picture from one FreeType bitmap of the whole line.

matplotlib 3.11 draws text glyph by glyph, laying out and rendering each one through FreeType
on every draw: for a frame's title, which changes every step, that is most of the frame's cost.
FreeType lays out and renders the whole line in one call instead (as matplotlib's Agg canvas
did before), about ten times faster, in the same font, size and colour as the title it stands
in for.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import NDArray

if TYPE_CHECKING:
    from matplotlib.text import Text

__all__ = ["stamp_title"]


def stamp_title(picture: NDArray[np.uint8], title: Text, dpi: float) -> None:
    """Draw ``title`` onto ``picture`` (height, width, 3) where a figure at ``dpi`` puts it.

    The title is centred on its anchor and stands on its baseline, as an axes' title does; what
    falls outside the picture is cut off. Call it after the figure has been drawn once, which
    places the title.
    """
    from matplotlib.backends.backend_agg import get_hinting_flag
    from matplotlib.colors import to_rgb
    from matplotlib.font_manager import findfont, get_font

    font = get_font(findfont(title.get_fontproperties()))
    font.clear()  # the font object is matplotlib's own, shared with its canvases
    font.set_size(title.get_fontsize(), dpi)
    font.set_text(title.get_text(), 0.0, flags=get_hinting_flag())
    font.draw_glyphs_to_bitmap(antialiased=True)
    coverage = np.asarray(font.get_image())
    width, height = font.get_width_height()  # of the ink, in 1/64 pixel
    x, y = title.get_transform().transform(title.get_unitless_position())
    # FreeType's bitmap has one empty row above the ink, and the baseline `descent` above its
    # lowest ink; the picture's rows count down from its top.
    left = round(x - width / 128)
    top = round(picture.shape[0] - y - (height - font.get_descent()) / 64 - 1)
    rows = slice(max(top, 0), min(top + coverage.shape[0], picture.shape[0]))
    columns = slice(max(left, 0), min(left + coverage.shape[1], picture.shape[1]))
    alpha = coverage[rows.start - top : rows.stop - top, columns.start - left : columns.stop - left]
    alpha = alpha[:, :, np.newaxis].astype(np.uint16)
    color = np.round(np.array(to_rgb(title.get_color())) * 255).astype(np.uint16)
    region = picture[rows, columns]
    region[...] = (region * (255 - alpha) + color * alpha + 127) // 255
