"""GeoTIFF band algebra, polygon clips and reprojection on GPU kernels, with a fast CPU fallback.

Open a raster, append operations to a lazy, immutable Chain, and get its bands back (float32, or
the dtype= asked for): as a GeoTIFF (save_local), as a NumPy array (to_memory), streamed
(iter_begin), or as a Dask array or xarray DataArray (to_dask, to_xarray; pip install
gridmill[dask]).
"""

from gridmill._errors import (CorruptBlockError, CudaError, ExpressionError, ExpressionRangeError,
                              GridmillError, InputNotSupportedError, MemoryBudgetError, S3Error,
                              SourceChangedError)
from gridmill._gridmill import Chain, ChunkQueue, RasterResult, backend, open, stack
from gridmill._dask import to_dask, to_xarray

Chain.to_dask = to_dask
Chain.to_xarray = to_xarray

__all__ = ["Chain", "ChunkQueue", "CorruptBlockError", "CudaError", "ExpressionError",
           "ExpressionRangeError", "GridmillError", "InputNotSupportedError", "MemoryBudgetError",
           "RasterResult", "S3Error", "SourceChangedError", "backend", "open", "stack"]
