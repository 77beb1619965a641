"""A chain's pixels from every output: memory, stream, Dask, xarray and a GeoTIFF."""

import numpy as np

from rasters import read_stored


def every_output(chain, tmp_path, dtype="float32"):
    """The chain's pixels from each output, as (bands, height, width) or (height, width) arrays of
    `dtype`; the GeoTIFF's as the file stores them."""
    outputs = {"to_memory": chain.to_memory(dtype=dtype).data()}
    streamed = np.zeros_like(outputs["to_memory"])
    rows = np.zeros(streamed.shape[-2], int)
    for chunk in chain.iter_begin(buf_chunks=2, dtype=dtype):  # placed by their y_offset
        y0 = chunk["y_offset"]
        streamed[..., y0:y0 + chunk["height"], :] = chunk["data"]
        rows[y0:y0 + chunk["height"]] += 1
    assert np.all(rows == 1), "every row streamed once"
    outputs["iter_begin"] = streamed
    outputs["to_dask"] = chain.to_dask(chunk_rows=37, dtype=dtype).compute(scheduler="threads")
    outputs["to_xarray"] = chain.to_xarray(chunk_rows=64, dtype=dtype).values
    path = tmp_path / "out.tif"
    chain.save_local(str(path), dtype=dtype)
    saved = read_stored(path)
    outputs["save_local"] = saved if outputs["to_memory"].ndim == 3 else saved[0]
    return outputs
