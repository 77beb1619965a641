"""save_local writes whole tile rows: the file equals to_memory bit for bit under any cache."""

import numpy as np
import pytest

from processes import run_script
from rasters import read_bands, sample_values, write_raster

SAVE_AND_COMPARE = """
    import sys
    import numpy as np
    import gridmill
    from rasters import read_bands

    src, out = sys.argv[1:3]
    chain = gridmill.open(src).algebra("B1 * 0.5 + B2 - B3")
    expected = chain.to_memory().data()
    for run in range(8):
        chain.save_local(out)
        written = read_bands(out)[0]
        assert np.array_equal(written.view(np.uint32), expected.view(np.uint32)), run
    print("same")
"""


@pytest.mark.parametrize("workers", [2, 11])
def test_file_equals_memory_with_a_tiny_cache(tmp_path, workers):
    """1300 × 1500, pixel-interleaved 16 × 16 tiles: strips end inside output tile rows and many
    workers share them while GDAL's cache holds about one tile."""
    bands = sample_values("UInt16", (3, 1500, 1300), seed=7)
    src = write_raster(tmp_path / "src.tif", bands, dtype="UInt16", block=(16, 16),
                       interleave="PIXEL", compress="DEFLATE")
    out = tmp_path / "out.tif"
    result = run_script(SAVE_AND_COMPARE, src, out, timeout=120, GDAL_CACHEMAX=1,
                        OMP_NUM_THREADS=workers)
    assert result.returncode == 0, result.stderr
    assert "same" in result.stdout
    pixels = read_bands(src)
    np.testing.assert_array_equal(read_bands(out)[0],
                                  pixels[0] * np.float32(0.5) + pixels[1] - pixels[2])
