"""Chains as Dask arrays and xarray DataArrays: one task per run of whole output rows.

Dask only schedules: each task computes its rows natively (the interpreter lock released), with
one engine worker unless the Dask setting "gridmill.threads-per-task" says more, and checks first
that the source file is still the version the graph was built from.
"""

import operator

import numpy as np

# Rows of one tile of the outputs: chunks are whole tile rows.
TILE_ROWS = 512


def _compute_rows(chain, y0, y1, source_version, threads, dtype):
    return chain._compute_rows(y0, y1, source_version, threads, dtype)


def _default_chunk_rows(width, height, bands, itemsize):
    """Whole tile rows, as many as make a chunk of about Dask's array.chunk-size."""
    import dask
    from dask.utils import parse_bytes

    target = parse_bytes(dask.config.get("array.chunk-size"))
    tile_rows = max(1, round(target / (width * bands * itemsize * TILE_ROWS)))
    return min(tile_rows * TILE_ROWS, height)


def _row_count(chunk_rows):
    """chunk_rows as an int: any integral (numpy.int64, an object with __index__) but a bool."""
    try:
        rows = None if isinstance(chunk_rows, bool) else operator.index(chunk_rows)
    except TypeError:
        rows = None
    if rows is None or rows < 1:
        raise ValueError(f"chunk_rows must be a positive whole number of rows, not {chunk_rows!r}")
    return rows


def _dask_array(chain, description, chunk_rows):
    import dask
    import dask.array as da
    from dask.base import tokenize

    width, height = description["width"], description["height"]
    dtype = np.dtype(description["dtype"])
    bands, band_axis = description["count"], description["band_axis"]
    if chunk_rows is None:
        chunk_rows = _default_chunk_rows(width, height, bands, dtype.itemsize)
    else:
        chunk_rows = _row_count(chunk_rows)
    threads = int(dask.config.get("gridmill.threads-per-task", 1))
    version = description["source_version"]
    # The same chain on the same version of the same file gives the same name, and so the same
    # keys: Dask shares their results; a changed file gives new ones.
    name = "gridmill-" + tokenize(chain.__getstate__(), version, chunk_rows, width, height,
                                  dtype.name)
    starts = range(0, height, chunk_rows)
    # With a band axis, every chunk holds all bands of its rows: key (name, 0, index, 0).
    band_key = (0,) if band_axis else ()
    graph = {
        (name, *band_key, index, 0): (
            _compute_rows, chain, y0, min(y0 + chunk_rows, height), version, threads, dtype.name,
        )
        for index, y0 in enumerate(starts)
    }
    chunks = (tuple(min(chunk_rows, height - y0) for y0 in starts), (width,))
    if band_axis:
        chunks = ((bands,), *chunks)
    meta = np.empty((0,) * len(chunks), dtype=dtype)
    return da.Array(graph, name, chunks, meta=meta)


def to_dask(chain, chunk_rows=None, dtype="float32"):
    """The chain's output as a lazy dask.array.Array of `dtype`, shape (height, width), or (bands,
    height, width) for a list of expressions or a chain without algebra; one chunk per run of
    `chunk_rows` whole rows (default: whole tile rows near Dask's array.chunk-size)."""
    try:
        import dask.array  # noqa: F401
    except ImportError:
        raise ImportError("to_dask needs dask: pip install gridmill[dask]") from None
    return _dask_array(chain, chain._describe(dtype), chunk_rows)


def to_xarray(chain, chunk_rows=None, dtype="float32"):
    """The chain's output as an xarray.DataArray over to_dask's array, with pixel-centre `y` and
    `x` coordinates (and `band`, numbered from 1, as rioxarray does, when the output has a band
    axis), the CRS and geotransform where rioxarray reads them, and the nodata as _FillValue."""
    try:
        import xarray as xr
    except ImportError:
        raise ImportError("to_xarray needs xarray: pip install gridmill[dask]") from None
    try:
        import dask.array  # noqa: F401
    except ImportError:
        raise ImportError("to_xarray needs dask: pip install gridmill[dask]") from None
    description = chain._describe(dtype)
    x0, dx, rotation_x, y0, rotation_y, dy = description["geotransform"]
    if rotation_x != 0 or rotation_y != 0:
        raise ValueError("to_xarray needs a north-up grid without rotation")
    array = _dask_array(chain, description, chunk_rows)
    width, height = description["width"], description["height"]
    spatial_ref_attrs = {
        "GeoTransform": " ".join(repr(float(value)) for value in description["geotransform"])
    }
    if description["crs"]:
        spatial_ref_attrs["crs_wkt"] = description["crs"]
        spatial_ref_attrs["spatial_ref"] = description["crs"]
    coords = {
        "y": y0 + (np.arange(height) + 0.5) * dy,
        "x": x0 + (np.arange(width) + 0.5) * dx,
        "spatial_ref": xr.Variable((), 0, attrs=spatial_ref_attrs),
    }
    dims = ("y", "x")
    if description["band_axis"]:
        dims = ("band", *dims)
        coords["band"] = np.arange(1, description["count"] + 1)
    attrs = {}
    if description["nodata"] is not None:
        attrs["_FillValue"] = np.dtype(description["dtype"]).type(description["nodata"])
    return xr.DataArray(array, dims=dims, coords=coords, attrs=attrs)
