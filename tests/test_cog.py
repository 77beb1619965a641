"""Cloud-Optimized GeoTIFFs: GDAL's validator accepts them whole (leaders and trailers included),
the full resolution equals the pixels in memory, and the overviews equal those GDAL's COG driver
computes from the same full resolution."""

import numpy as np
import pytest
from osgeo import gdal
from osgeo_utils.samples.validate_cloud_optimized_geotiff import validate

import gridmill
from rasters import read_stored, sample_values, write_raster

TYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "float32", "float64"]


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """Three bands of 701 x 1101 (odd sizes: overview windows straddle pixels), with a nodata
    hole and a nodata border."""
    bands = sample_values("UInt16", (3, 701, 1101), seed=9)
    bands[bands == 0] = 1
    bands[:, 100:200, 300:520] = 0
    bands[1, :, :3] = 0
    return write_raster(tmp_path_factory.mktemp("cog") / "scene.tif", bands, dtype="UInt16",
                        block=(64, 64), compress="DEFLATE", nodata=0)


def assert_valid_cog(path):
    warnings, errors, details = validate(str(path), full_check=True)
    assert (warnings, errors) == ([], []), details


def gdal_cog_overviews(plain, out, blocksize, resampling):
    """The overviews GDAL's COG driver builds over the same full-resolution file."""
    gdal.Translate(str(out), str(plain), format="COG",
                   creationOptions=[f"BLOCKSIZE={blocksize}", f"RESAMPLING={resampling.upper()}"])
    dataset = gdal.Open(str(out))
    return [np.stack([dataset.GetRasterBand(b).GetOverview(i).ReadAsArray()
                      for b in range(1, dataset.RasterCount + 1)])
            for i in range(dataset.GetRasterBand(1).GetOverviewCount())]


def our_overviews(path):
    dataset = gdal.Open(str(path))
    band_count = dataset.RasterCount
    stored = read_stored(path)
    overviews = []
    for i in range(dataset.GetRasterBand(1).GetOverviewCount()):
        levels = np.stack([dataset.GetRasterBand(b).GetOverview(i).ReadAsArray()
                           for b in range(1, band_count + 1)])
        overviews.append(levels.astype(np.uint8).view(np.int8) if stored.dtype == np.int8
                         else levels)
    return overviews


@pytest.mark.parametrize("dtype", TYPES)
@pytest.mark.parametrize("resampling", ["average", "nearest"])
def test_every_type_validates_and_has_gdals_overviews(scene, tmp_path, dtype, resampling):
    # Every type holds these values, and no valid average comes near the nodata value: GDAL's
    # averages and ours may round a half differently, which must not turn a pixel into nodata.
    chain = gridmill.open(scene).algebra(["B1 * 0.001 + 10", "B2 * 0.0015 + 20", "B3 * 0.0005 + 5"],
                                         nodata=0)
    out, plain = tmp_path / "cog.tif", tmp_path / "plain.tif"
    chain.save_local(str(out), cog=True, blocksize=256, overview_resampling=resampling,
                     dtype=dtype)
    assert_valid_cog(out)
    in_memory = chain.to_memory(dtype=dtype).data()
    np.testing.assert_array_equal(read_stored(out), in_memory)
    np.testing.assert_array_equal(gridmill.open(str(out)).to_memory(dtype=dtype).data(),
                                  in_memory)
    chain.save_local(str(plain), blocksize=256, dtype=dtype)
    expected = gdal_cog_overviews(plain, tmp_path / "gdal.tif", 256, resampling)
    ours = our_overviews(out)
    assert [o.shape for o in ours] == [e.shape for e in expected] == [
        (3, 350, 550), (3, 175, 275), (3, 87, 137)]
    for level, (mine, theirs) in enumerate(zip(ours, expected)):
        if dtype == "int8":
            theirs = theirs.astype(np.uint8).view(np.int8)
        if dtype.startswith("float"):
            np.testing.assert_allclose(mine, theirs, rtol=1e-6, err_msg=f"level {level}")
        else:
            # An average that lands on half a unit may round either way: GDAL sums its weights
            # in another order.
            difference = np.abs(mine.astype(np.int64) - theirs.astype(np.int64))
            assert difference.max() <= 1, f"level {level}"
            assert np.mean(difference != 0) < 0.001, f"level {level}"
            if resampling == "nearest":
                np.testing.assert_array_equal(mine, theirs, err_msg=f"level {level}")


@pytest.mark.parametrize("options", [{}, {"bigtiff": "yes", "compress": "zstd"},
                                     {"compress": "lzw", "blocksize": 128}])
def test_one_band_layouts_validate(scene, tmp_path, options):
    chain = gridmill.open(scene).algebra("B1 * 2")
    out = tmp_path / "cog.tif"
    chain.save_local(str(out), cog=True, **options)
    assert_valid_cog(out)
    np.testing.assert_array_equal(read_stored(out)[0], chain.to_memory().data())
    assert gdal.Open(str(out)).GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG"


def test_an_output_within_one_tile_has_no_overviews(tmp_path):
    src = write_raster(tmp_path / "small.tif", sample_values("Float32", (1, 40, 70), seed=2))
    out = tmp_path / "cog.tif"
    gridmill.open(src).save_local(str(out), cog=True)
    assert_valid_cog(out)
    assert gdal.Open(str(out)).GetRasterBand(1).GetOverviewCount() == 0
    np.testing.assert_array_equal(read_stored(out), read_stored(src))


def test_an_unknown_overview_resampling_is_refused(scene, tmp_path):
    with pytest.raises(ValueError, match="Unknown overview_resampling 'cubic': use one of "
                                         "average, nearest"):
        gridmill.open(scene).save_local(str(tmp_path / "out.tif"), cog=True,
                                        overview_resampling="cubic")
    assert not (tmp_path / "out.tif").exists()
