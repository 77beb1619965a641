"""Typed use of gridmill's public API, checked by mypy --strict against the package's stubs."""

from __future__ import annotations

import pickle
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import NDArray

import gridmill

if TYPE_CHECKING:
    from gridmill import Chunk, RasterInfo


def ndvi(path: str) -> gridmill.Chain:
    scene: gridmill.Chain = gridmill.open(path)
    return scene.reproject("EPSG:4326", res_x=0.001, res_y=0.001, resampling="nearest").algebra(
        "(B2 - B1) / (B2 + B1)"
    )


def pixel_area(chain: gridmill.Chain) -> float:
    info: RasterInfo = chain.get_info()
    geotransform: list[float] = info["geotransform"]
    return abs(geotransform[1] * geotransform[5]) * info["width"] * info["height"]


def pixels(chain: gridmill.Chain) -> NDArray[np.float32]:
    result: gridmill.RasterResult = chain.to_memory(verbose=False)
    crs: str = result.proj
    data = result.data()
    assert data.shape == (result.height, result.width), crs
    return data


def bands(path: str) -> tuple[int, float | None]:
    chain = gridmill.open(path).algebra(["B1 - B2", "B2 * 2"], nodata=0.0).clip("{}", fill=-1.0)
    result = chain.to_memory()
    origin: tuple[float, float, float, float, float, float] = result.geotransform
    pixels: NDArray[np.float32] = np.asarray(result, dtype=np.float32)
    assert pixels.shape == (result.count, result.height, result.width), origin
    wkt: str = result.crs
    count: int = chain.get_info()["count"]
    return count + len(wkt), result.nodata


def streamed(chain: gridmill.Chain) -> NDArray[np.float32]:
    info = chain.get_info()
    out = np.zeros((info["height"], info["width"]), dtype=np.float32)
    for chunk in chain.iter_begin(buf_chunks=2):
        y0: int = chunk["y_offset"]
        out[y0 : y0 + chunk["height"]] = chunk["data"]
    queue: gridmill.ChunkQueue = chain.iter_begin()
    first: Chunk | None = queue.next()
    if first is not None:
        out[: first["height"]] = first["data"]
    return out


def lazily(chain: gridmill.Chain) -> float:
    array = chain.to_dask(chunk_rows=512)
    rows: tuple[int, ...] = array.chunks[0]
    total = float(np.asarray(array, dtype=np.float64).sum())
    grid = chain.to_xarray()
    return total / len(rows) + float(grid.mean().item())


def shipped(chain: gridmill.Chain) -> gridmill.Chain:
    state = chain.__getstate__()
    assert isinstance(state, tuple)
    copy: gridmill.Chain = pickle.loads(pickle.dumps(chain))
    return copy


def checked(chain: gridmill.Chain) -> str:
    try:
        chain.save_s3("s3://bucket/ndvi.tif")
    except gridmill.S3Error as error:
        status: int | None = error.status
        return f"upload refused with {status}"
    except gridmill.ExpressionError as error:
        column: int | None = error.column
        return f"bad expression at {column}"
    except (gridmill.SourceChangedError, gridmill.MemoryBudgetError) as error:
        return str(error)
    return "saved"


def main() -> None:
    chain = ndvi("scene.tif").clip('{"type": "Polygon", "coordinates": []}')
    print(repr(chain), gridmill.backend(), pixel_area(chain))
    mean: np.float32 = pixels(chain).mean(dtype=np.float32)
    counts: gridmill.RasterResult = chain.to_memory(dtype="uint16")
    print(counts.dtype.itemsize, chain.to_dask(dtype=np.dtype("int16")).dtype)
    chain.save_local("counts.tif", dtype=np.uint16)
    print(mean, streamed(chain).max(), lazily(shipped(chain)))
    chain.save_local("ndvi.tif", verbose=True)
    print(checked(chain))
