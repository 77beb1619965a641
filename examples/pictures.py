"""NDVI pictures, before and after side by side with a legend: with matplotlib when it is installed,
else with a built-in diverging ramp (brown, white, green) drawn straight into a PNG by GDAL."""

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

# Diverging ramp stops: NDVI -1 (water, bare soil) brown, 0 white, +1 (dense vegetation) green.
RAMP = [(-1.0, (84, 48, 5)), (-0.5, (191, 129, 45)), (0.0, (245, 245, 245)),
        (0.5, (90, 180, 172)), (1.0, (1, 102, 94))]
NODATA_COLOUR = (200, 200, 200)
BACKGROUND = (255, 255, 255)

# 3 x 5 glyphs of the characters the legend prints.
GLYPHS = {
    "-": ["000", "000", "111", "000", "000"],
    "0": ["111", "101", "101", "101", "111"],
    "1": ["010", "110", "010", "010", "111"],
    ".": ["000", "000", "000", "000", "010"],
    "5": ["111", "100", "111", "001", "111"],
}


def colour(values, nodata):
    """RGB (height, width, 3) of NDVI values through the ramp; nodata in grey."""
    stops = np.array([stop for stop, _ in RAMP])
    rgb = np.empty(values.shape + (3,), np.uint8)
    clipped = np.clip(np.nan_to_num(values), -1, 1)
    for channel in range(3):
        rgb[..., channel] = np.interp(clipped, stops, [c[channel] for _, c in RAMP])
    rgb[(values == nodata) | np.isnan(values)] = NODATA_COLOUR
    return rgb


def text(label, scale=3):
    """The label's pixels (True where ink), from GLYPHS."""
    glyphs = [np.array([[c == "1" for c in row] for row in GLYPHS[ch]]) for ch in label]
    spaced = []
    for glyph in glyphs:
        spaced += [glyph, np.zeros((5, 1), bool)]
    return np.kron(np.hstack(spaced[:-1]), np.ones((scale, scale), bool))


def legend(width):
    """A horizontal colour bar from -1 to 1 with its ticks labelled."""
    bar_height, margin = 24, 12
    picture = np.full((bar_height + 40, width, 3), BACKGROUND, np.uint8)
    ramp = np.linspace(-1, 1, width - 2 * margin)[np.newaxis, :].repeat(bar_height, axis=0)
    picture[:bar_height, margin:width - margin] = colour(ramp, nodata=np.nan)
    for value, label in ((-1.0, "-1"), (-0.5, "-0.5"), (0.0, "0"), (0.5, "0.5"), (1.0, "1")):
        ink = text(label)
        centre = margin + int((value + 1) / 2 * (width - 2 * margin - 1))
        left = min(max(centre - ink.shape[1] // 2, 0), width - ink.shape[1])
        picture[bar_height + 8:bar_height + 8 + ink.shape[0], left:left + ink.shape[1]][ink] = 0
    return picture


def builtin_side_by_side(before, after, nodata):
    gap = 16
    height = max(before.shape[0], after.shape[0])
    width = before.shape[1] + gap + after.shape[1]
    picture = np.full((height, width, 3), BACKGROUND, np.uint8)
    picture[:before.shape[0], :before.shape[1]] = colour(before, nodata)
    picture[:after.shape[0], before.shape[1] + gap:] = colour(after, nodata)
    return np.vstack([picture, legend(width)])


def write_png(path, rgb):
    memory = gdal.GetDriverByName("MEM").Create("", rgb.shape[1], rgb.shape[0], 3, gdal.GDT_Byte)
    for channel in range(3):
        memory.GetRasterBand(channel + 1).WriteArray(rgb[..., channel])
    gdal.GetDriverByName("PNG").CreateCopy(str(path), memory)


def matplotlib_side_by_side(path, before, after, nodata, titles):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    figure, axes = pyplot.subplots(1, 2, figsize=(12, 5), constrained_layout=True)
    cmap = matplotlib.colormaps["BrBG"].with_extremes(bad="lightgrey")
    for axis, values, title in zip(axes, (before, after), titles):
        shown = axis.imshow(np.ma.masked_equal(values, nodata), cmap=cmap, vmin=-1, vmax=1)
        axis.set_title(title)
        axis.set_axis_off()
    figure.colorbar(shown, ax=axes, orientation="horizontal", shrink=0.6, label="NDVI")
    figure.savefig(path, dpi=100)
    pyplot.close(figure)


def save_side_by_side(path, before, after, nodata, titles):
    """Writes the two NDVI arrays side by side with a legend to the PNG `path`; returns which
    renderer drew it."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        write_png(path, builtin_side_by_side(before, after, nodata))
        return "built-in ramp"
    matplotlib_side_by_side(path, before, after, nodata, titles)
    return "matplotlib"
