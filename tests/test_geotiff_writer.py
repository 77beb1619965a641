"""Our GeoTIFF files: every codec, predictor, tile size and kind of TIFF reads back through GDAL
(and through our own direct input) equal to the pixels in memory, with GDAL's view of the layout,
the georeferencing and the nodata as GDAL would have written them."""

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from rasters import read_stored, sample_values, write_raster


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """Three UInt16 bands, 700 x 1100: two and a bit tile rows of 512, with nodata 0."""
    bands = sample_values("UInt16", (3, 700, 1100), seed=5)
    bands[:, :40, :] = 0
    return write_raster(tmp_path_factory.mktemp("writer") / "scene.tif", bands, dtype="UInt16",
                        block=(64, 64), compress="DEFLATE", nodata=0)


def chains(scene):
    return {
        "algebra": gridmill.open(scene).algebra("B1 * 0.5 - B2"),
        "bands": gridmill.open(scene),
        "warp": gridmill.open(scene).reproject("EPSG:4326", nodata=0, resampling="nearest"),
    }


def layout_of(path):
    dataset = gdal.Open(str(path))
    structure = dataset.GetMetadata("IMAGE_STRUCTURE")
    return (structure.get("COMPRESSION"), structure.get("PREDICTOR"),
            dataset.GetRasterBand(1).GetBlockSize(), open(path, "rb").read(4))


CLASSIC, BIG = b"II*\x00", b"II+\x00"


@pytest.mark.parametrize("options, dtype, expected", [
    ({}, "float32", ("DEFLATE", "3", [512, 512], CLASSIC)),
    ({"compress": "zstd", "level": 3}, "float32", ("ZSTD", "3", [512, 512], CLASSIC)),
    ({"compress": "LZW"}, "uint16", ("LZW", "2", [512, 512], CLASSIC)),
    ({"compress": "none"}, "int16", (None, None, [512, 512], CLASSIC)),
    ({"blocksize": 256, "bigtiff": "yes"}, "float64", ("DEFLATE", "3", [256, 256], BIG)),
    ({"predictor": 1, "level": 12}, "uint8", ("DEFLATE", None, [512, 512], CLASSIC)),
    ({"predictor": 2, "blocksize": 16}, "float32", ("DEFLATE", "2", [16, 16], CLASSIC)),
    ({"compress": "zstd", "bigtiff": "no"}, "int8", ("ZSTD", "2", [512, 512], CLASSIC)),
])
def test_every_option_reads_back_equal_to_memory(scene, tmp_path, options, dtype, expected):
    for name, chain in chains(scene).items():
        out = tmp_path / f"{name}.tif"
        chain.save_local(str(out), dtype=dtype, **options)
        in_memory = chain.to_memory(dtype=dtype)
        stored = read_stored(out)
        assert stored.dtype == np.dtype(dtype), name
        np.testing.assert_array_equal(stored.reshape(in_memory.data().shape), in_memory.data(),
                                      err_msg=name)
        assert layout_of(out) == expected, name
        direct = gridmill.open(str(out)).to_memory(dtype=dtype).data()
        np.testing.assert_array_equal(direct.reshape(in_memory.data().shape), in_memory.data(),
                                      err_msg=name)


def test_georeferencing_and_nodata_are_gdals(scene, tmp_path):
    chain = gridmill.open(scene).reproject("EPSG:3857", nodata=-32768)
    out = tmp_path / "ours.tif"
    chain.save_local(str(out), dtype="int16")
    result = chain.to_memory(dtype="int16")
    reference = tmp_path / "gdal.tif"
    dataset = gdal.GetDriverByName("GTiff").Create(str(reference), result.width, result.height,
                                                   3, gdal.GDT_Int16)
    dataset.SetGeoTransform(result.geotransform)
    dataset.SetProjection(result.crs)
    for band in range(1, 4):
        dataset.GetRasterBand(band).SetNoDataValue(-32768)
    dataset = None
    ours, theirs = gdal.Open(str(out)), gdal.Open(str(reference))
    assert ours.GetGeoTransform() == theirs.GetGeoTransform()
    assert ours.GetSpatialRef().IsSame(theirs.GetSpatialRef())
    assert ours.GetSpatialRef().ExportToWkt() == theirs.GetSpatialRef().ExportToWkt()
    assert [ours.GetRasterBand(b).GetNoDataValue() for b in (1, 2, 3)] == [-32768] * 3
    assert gdal.Info(str(out), format="json")["coordinateSystem"] == \
        gdal.Info(str(reference), format="json")["coordinateSystem"]


def test_a_file_without_georeferencing_stays_without(tmp_path):
    src = write_raster(tmp_path / "plain.tif", sample_values("Float32", (1, 20, 30), seed=1),
                       geotransform=None, crs=None)
    out = tmp_path / "out.tif"
    gridmill.open(src).algebra("B1 + 1").save_local(str(out))
    dataset = gdal.Open(str(out))
    assert dataset.GetProjection() == ""
    assert dataset.GetGeoTransform(can_return_null=True) is None


def test_nan_nodata_is_tagged_as_gdal_tags_it(scene, tmp_path):
    out = tmp_path / "out.tif"
    gridmill.open(scene).algebra("B1 / B2", nodata=float("nan")).save_local(str(out))
    assert np.isnan(gdal.Open(str(out)).GetRasterBand(1).GetNoDataValue())


@pytest.mark.parametrize("options, message", [
    ({"compress": "jpeg"}, "Unknown compress 'jpeg': use one of deflate, zstd, lzw, none"),
    ({"level": 13}, "level 13 does not apply to compress 'deflate': use 1 to 12"),
    ({"compress": "zstd", "level": 0}, "level 0 does not apply to compress 'zstd': use 1 to 22"),
    ({"compress": "lzw", "level": 5}, "level 5 does not apply to compress 'lzw': it takes no level"),
    ({"predictor": 4}, "predictor 4 is not a TIFF predictor: use 1, 2 or 3"),
    ({"predictor": 3, "dtype": "uint16"},
     "predictor 3 is for floating-point data, not uint16: use 1 or 2"),
    ({"compress": "none", "predictor": 2},
     "predictor 2 needs compression: pass compress= a codec"),
    ({"blocksize": 500}, "blocksize 500 is not a multiple of 16 from 16 to 8192"),
    ({"bigtiff": "maybe"}, "Unknown bigtiff 'maybe': use one of auto, yes, no"),
])
def test_bad_options_are_refused_by_name_before_anything_is_written(scene, tmp_path, options,
                                                                     message):
    out = tmp_path / "out.tif"
    with pytest.raises(ValueError) as raised:
        gridmill.open(scene).save_local(str(out), **options)
    assert str(raised.value) == message
    assert not out.exists()
