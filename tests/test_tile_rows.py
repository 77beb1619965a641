"""save_local writes whole tile rows: the file equals to_memory bit for bit under any cache."""

import numpy as np
import pytest

from processes import run_script
from rasters import read_bands, sample_values, write_raster

SAVE_AND_COMPARE = """
    import sys
    import numpy as np
    import gridmill
    from rasters import read_stored

    src, out, dtype = sys.argv[1:4]
    chain = gridmill.open(src).algebra("B1 * 0.5 + B2 - B3")
    expected = chain.to_memory(dtype=dtype).data()
    for run in range(8):
        chain.save_local(out, dtype=dtype)
        written = read_stored(out)[0]
        assert written.dtype == expected.dtype
        assert written.tobytes() == expected.tobytes(), run
    print("same")
"""


@pytest.mark.parametrize("workers, dtype", [(2, "float32"), (11, "float32"), (11, "int16")])
def test_file_equals_memory_with_a_tiny_cache(tmp_path, workers, dtype):
    """1300 × 1500, pixel-interleaved 16 × 16 tiles: strips end inside output tile rows and many
    workers share them while GDAL's cache holds about one tile, in float32 and converted."""
    bands = sample_values("UInt16", (3, 1500, 1300), seed=7)
    src = write_raster(tmp_path / "src.tif", bands, dtype="UInt16", block=(16, 16),
                       interleave="PIXEL", compress="DEFLATE")
    out = tmp_path / "out.tif"
    result = run_script(SAVE_AND_COMPARE, src, out, dtype, timeout=120, GDAL_CACHEMAX=1,
                        OMP_NUM_THREADS=workers)
    assert result.returncode == 0, result.stderr
    assert "same" in result.stdout
    if dtype == "float32":
        pixels = read_bands(src)
        np.testing.assert_array_equal(read_bands(out)[0],
                                      pixels[0] * np.float32(0.5) + pixels[1] - pixels[2])
