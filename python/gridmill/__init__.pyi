"""Types of gridmill's public names, for type checkers.

`RasterInfo`, `Chunk` and `PixelDType` exist only here: at run time get_info() and the chunks of a
ChunkQueue are plain dicts. Name them in annotations that are not evaluated (`from __future__ import annotations`,
or under `if typing.TYPE_CHECKING:`).

dask and xarray are optional (pip install gridmill[dask]); where they are not installed, a type
checker reads to_dask() and to_xarray() as returning Any.
"""

import os
from collections.abc import Callable, Mapping, Sequence
from typing import Any, Protocol, Self, TypedDict

import dask.array
import numpy
import xarray
from numpy.typing import NDArray

__all__ = [
    "Chain",
    "ChunkQueue",
    "CorruptBlockError",
    "CudaError",
    "ExpressionError",
    "ExpressionRangeError",
    "GridmillError",
    "InputNotSupportedError",
    "MemoryBudgetError",
    "RasterResult",
    "S3Error",
    "SourceChangedError",
    "backend",
    "open",
    "stack",
]

class GridmillError(RuntimeError):
    """A failure of gridmill's native work (reading, computing, writing)."""

class SourceChangedError(GridmillError):
    """The source file or S3 object changed after the execution inspected it."""

class S3Error(GridmillError):
    """An S3 read or upload failed; `status` is the server's HTTP status, or None."""

    status: int | None
    def __init__(self, message: str, status: int | None = None) -> None: ...

class CorruptBlockError(GridmillError):
    """A stored block of the source could not be decoded."""

class InputNotSupportedError(GridmillError):
    """GRIDMILL_INPUT=direct was asked for a layout the direct block input cannot decode."""

class MemoryBudgetError(GridmillError, MemoryError):
    """The work needs more memory than the budget or the memory available allows."""

class CudaError(GridmillError):
    """The CUDA runtime failed, or the CUDA backend was required and cannot be used."""

class ExpressionError(ValueError):
    """A malformed band-algebra expression; `column` is where the fault is, counting from 1."""

    column: int | None
    def __init__(self, message: str, column: int | None = None) -> None: ...

class ExpressionRangeError(ExpressionError, IndexError):
    """A number in an expression beyond its type's range (a literal beyond float32)."""

class RasterInfo(TypedDict):
    """The output grid, from Chain.get_info()."""

    width: int
    height: int
    # Output bands: one per expression of the last algebra, or every source band without one.
    count: int
    # GDAL's order: x0, pixel width, row rotation, y0, column rotation, pixel height.
    geotransform: list[float]
    # WKT; empty for a raster without a CRS.
    crs: str

# The data types outputs are delivered in: "uint8", "int8", "uint16", "int16", "uint32", "int32",
# "float32" or "float64" (in any case), or the NumPy dtype or scalar type of one; None is float32.
PixelDType = str | numpy.dtype[Any] | type[numpy.generic] | None

class Chunk(TypedDict):
    """Rows [y_offset, y_offset + height) of the output, from a ChunkQueue."""

    y_offset: int
    width: int
    height: int
    # Shape (height, width), or (bands, height, width) for a list of expressions or no algebra.
    data: NDArray[Any]

class SupportsGeoInterface(Protocol):
    """A geometry that describes itself as a GeoJSON mapping (shapely's, for one)."""

    @property
    def __geo_interface__(self) -> Mapping[str, Any]: ...

class SupportsToWkt(Protocol):
    """A CRS object that gives its WKT (pyproj's or rasterio's CRS)."""

    def to_wkt(self) -> str: ...

# progress=: True for a bar, or a callable of (done_rows, total_rows) called on the calling thread.
Progress = bool | Callable[[int, int], object] | None

def open(path: str | os.PathLike[str]) -> Chain:
    """Open a GeoTIFF and return a lazy Chain.

    path: a local path (str or os.PathLike), or an S3 URI (s3://bucket/key)."""

def stack(
    sources: Sequence[str | os.PathLike[str]] | Mapping[str, str | os.PathLike[str]],
    resolution: float | tuple[float, float] | None = None,
    bounds: tuple[float, float, float, float] | None = None,
    resampling: str = "nearest",
    overviews: str | int = "auto",
) -> Chain:
    """Stack the bands of several GeoTIFFs into one lazy Chain, reading nothing yet.

    sources: a list of paths (local, GDAL paths, s3://), whose bands become B1, B2, ... in order;
    or a dict of names to paths, whose bands are also called by name in expressions: 'red' for a
    one-band file, 'red_1', 'red_2', ... for the bands of a multi-band one. The files share a CRS;
    the stack's grid is the lattice of the first file of the finest resolution over the union of
    their extents, or resolution= (one number or an x, y pair) and bounds= (xmin, ymin, xmax,
    ymax) choose it as gdalwarp's -tr and -te do. Areas a file does not cover read as its nodata,
    or 0 without one. resampling: the method that brings files on another lattice onto the
    stack's grid, as reproject() takes it; overviews: the level such a file is read at, as
    reproject() takes it ('auto': gdalwarp's -ovr AUTO)."""

def backend() -> str:
    """Return the device backend in use: 'cuda' or 'cpu'."""

class Chain:
    """A source and the operations appended to it; immutable, every method returns a new Chain."""

    def algebra(self, expression: str | Sequence[str], nodata: float | None = None) -> Chain: ...
    def clip(
        self,
        geojson: str | Mapping[str, Any] | SupportsGeoInterface,
        fill: float = 0.0,
        crs: str | SupportsToWkt | None = None,
    ) -> Chain: ...
    def reproject(
        self,
        target_crs: str | SupportsToWkt,
        res_x: float = 0.0,
        res_y: float = 0.0,
        resampling: str = "bilinear",
        nodata: float = -9999.0,
        te_xmin: float = 0.0,
        te_ymin: float = 0.0,
        te_xmax: float = 0.0,
        te_ymax: float = 0.0,
        overviews: str | int = "auto",
    ) -> Chain: ...
    def get_info(self) -> RasterInfo: ...
    def save_local(
        self,
        path: str | os.PathLike[str],
        verbose: bool = False,
        compress: str = "deflate",
        level: int | None = None,
        predictor: int | None = None,
        blocksize: int = 512,
        cog: bool = False,
        overview_resampling: str = "average",
        bigtiff: str = "auto",
        dtype: PixelDType = "float32",
        progress: Progress = None,
    ) -> None:
        """A GeoTIFF whose bands hold dtype; compress in deflate, zstd, lzw, none; cog for the
        Cloud-Optimized layout with overviews ("average" or "nearest")."""

    def save_s3(
        self,
        destination: str,
        verbose: bool = False,
        compress: str = "deflate",
        level: int | None = None,
        predictor: int | None = None,
        blocksize: int = 512,
        cog: bool = False,
        overview_resampling: str = "average",
        bigtiff: str = "auto",
        dtype: PixelDType = "float32",
        progress: Progress = None,
    ) -> None: ...
    def to_memory(
        self, verbose: bool = False, dtype: PixelDType = "float32", progress: Progress = None
    ) -> RasterResult: ...
    def iter_begin(self, buf_chunks: int = 4, dtype: PixelDType = "float32") -> ChunkQueue: ...
    def to_dask(
        self, chunk_rows: int | None = None, dtype: PixelDType = "float32"
    ) -> dask.array.Array:
        """Lazy array of dtype, of shape (height, width), or (bands, height, width) for a list of
        expressions or no algebra; one chunk per run of chunk_rows rows."""

    def to_xarray(
        self, chunk_rows: int | None = None, dtype: PixelDType = "float32"
    ) -> xarray.DataArray:
        """to_dask()'s array with dims ("y", "x") (after "band", numbered from 1, when it has
        one), pixel-centre coordinates, the CRS and the nodata as _FillValue."""

    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...], /) -> None: ...
    def __repr__(self) -> str: ...

class RasterResult:
    """All output pixels, in memory."""

    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def count(self) -> int: ...
    @property
    def proj(self) -> str:
        """WKT coordinate reference system."""

    @property
    def crs(self) -> str:
        """WKT coordinate reference system (the same as proj)."""

    @property
    def geotransform(self) -> tuple[float, float, float, float, float, float]: ...
    @property
    def nodata(self) -> float | None: ...
    @property
    def dtype(self) -> numpy.dtype[Any]: ...
    def data(self) -> NDArray[Any]:
        """A copy of the pixels: (height, width), or (bands, height, width) for a list of
        expressions or no algebra."""

    def __array__(
        self, dtype: numpy.dtype[Any] | None = None, copy: bool | None = None
    ) -> NDArray[Any]: ...

    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...], /) -> None: ...
    def __repr__(self) -> str: ...

class ChunkQueue:
    """Output rows computed in the background, in the order their strips complete (place them by
    y_offset); an iterator of Chunk."""

    def next(self) -> Chunk | None:
        """The next chunk, or None after the last."""

    def __iter__(self) -> Self: ...
    def __next__(self) -> Chunk: ...
    def __repr__(self) -> str: ...
