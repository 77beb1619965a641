"""The argument spellings of the Python ecosystem: os.PathLike paths, any integral count, GeoJSON
as a dict or __geo_interface__ object with its CRS, CRS objects with to_wkt(); and instances made
by __new__ alone, which raise TypeError instead of crashing."""

import json
import pickle
from pathlib import Path

import numpy as np
import pytest
from osgeo import gdal, ogr, osr

import gridmill
from rasters import read_stored, sample_values, write_raster

# A polygon over the sample scene, in its CRS (UTM 33N).
POLYGON = {"type": "Polygon", "coordinates": [[[500300, 4599900], [501800, 4599000],
                                               [500100, 4598600], [500300, 4599900]]]}


class Shape:
    """A geometry that describes itself as GeoJSON, as shapely's do."""

    def __init__(self, mapping):
        self.__geo_interface__ = mapping


class Crs:
    """A CRS object that gives its WKT, as pyproj's and rasterio's do."""

    def __init__(self, text):
        srs = osr.SpatialReference()
        srs.SetFromUserInput(text)
        self.wkt = srs.ExportToWkt()

    def to_wkt(self):
        return self.wkt


class Index:
    """An integral that is not an int."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def geotiff_description(path):
    """The stored samples and layout of a GeoTIFF as GDAL reads them."""
    dataset = gdal.Open(str(path))
    band = dataset.GetRasterBand(1)
    return (dataset.ReadRaster(), band.GetBlockSize(), dataset.GetMetadata("IMAGE_STRUCTURE"))


def pixels(chain):
    return chain.to_memory().data()


PATHS = {
    "pathlib": lambda path: gridmill.open(Path(path)),
    "bytes": lambda path: gridmill.open(path.encode()),
    "PathLike": lambda path: gridmill.open(type("P", (), {"__fspath__": lambda s: path})()),
}


@pytest.mark.parametrize("open_path", PATHS.values(), ids=PATHS.keys())
def test_a_source_path_may_be_path_like(sample_path, open_path):
    np.testing.assert_array_equal(pixels(open_path(sample_path)),
                                  pixels(gridmill.open(sample_path)))


def test_save_local_takes_a_pathlib_path(sample_path, tmp_path):
    gridmill.open(sample_path).save_local(tmp_path / "out.tif")
    np.testing.assert_array_equal(read_stored(tmp_path / "out.tif"),
                                  pixels(gridmill.open(sample_path)))


COUNTS = {
    "numpy.int64": np.int64,
    "numpy.int32": np.int32,
    "__index__": Index,
}


@pytest.mark.parametrize("integral", COUNTS.values(), ids=COUNTS.keys())
def test_counts_take_any_integral(sample_path, tmp_path, integral):
    chain = gridmill.open(sample_path).algebra("B1")
    chain.save_local(tmp_path / "any.tif", level=integral(3), predictor=integral(3),
                     blocksize=integral(32))
    chain.save_local(tmp_path / "int.tif", level=3, predictor=3, blocksize=32)
    assert geotiff_description(tmp_path / "any.tif") == geotiff_description(tmp_path / "int.tif")
    rows = sum(chunk["height"] for chunk in chain.iter_begin(buf_chunks=integral(2)))
    assert rows == chain.get_info()["height"]
    pytest.importorskip("dask")
    np.testing.assert_array_equal(chain.to_dask(chunk_rows=integral(7)).compute(),
                                  pixels(chain))


@pytest.mark.parametrize("chunk_rows", [True, 0, 2.0, "3"])
def test_chunk_rows_that_are_not_counts_are_refused(sample_path, chunk_rows):
    pytest.importorskip("dask")
    with pytest.raises(ValueError, match="chunk_rows"):
        gridmill.open(sample_path).to_dask(chunk_rows=chunk_rows)


GEOJSON = {
    "dict": POLYGON,
    "Feature": {"type": "Feature", "properties": {}, "geometry": POLYGON},
    "FeatureCollection": {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": POLYGON}]},
    "__geo_interface__": Shape(POLYGON),
}


@pytest.mark.parametrize("geojson", GEOJSON.values(), ids=GEOJSON.keys())
def test_clip_takes_geojson_mappings_and_geo_interface(sample_path, geojson):
    chain = gridmill.open(sample_path).algebra("B1")
    np.testing.assert_array_equal(pixels(chain.clip(geojson, fill=-1)),
                                  pixels(chain.clip(json.dumps(POLYGON), fill=-1)))


def polygon_in(crs_text):
    """POLYGON moved by OGR from the scene's CRS into `crs_text`, as GeoJSON text."""
    geometry = ogr.CreateGeometryFromJson(json.dumps(POLYGON))
    source, target = osr.SpatialReference(), osr.SpatialReference()
    for srs, text in ((source, "EPSG:32633"), (target, crs_text)):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        srs.SetFromUserInput(text)
    geometry.Transform(osr.CoordinateTransformation(source, target))
    return geometry.ExportToJson()


CLIP_CRS = {
    "text": "EPSG:4326",
    "to_wkt": Crs("EPSG:4326"),
}


@pytest.mark.parametrize("crs", CLIP_CRS.values(), ids=CLIP_CRS.keys())
def test_clip_crs_moves_the_polygon_to_the_output_grid(sample_path, crs):
    """The same pixels as the polygon moved by OGR back into the grid's CRS before the clip."""
    lon_lat = polygon_in("EPSG:4326")
    chain = gridmill.open(sample_path).algebra("B2")
    clipped = pixels(chain.clip(lon_lat, fill=-1, crs=crs))
    back = ogr.CreateGeometryFromJson(lon_lat)
    source, target = osr.SpatialReference(), osr.SpatialReference()
    for srs, text in ((source, "EPSG:4326"), (target, "EPSG:32633")):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        srs.SetFromUserInput(text)
    back.Transform(osr.CoordinateTransformation(source, target))
    np.testing.assert_array_equal(clipped, pixels(chain.clip(back.ExportToJson(), fill=-1)))
    assert (clipped == -1).any() and (clipped != -1).any()


def test_clip_crs_after_a_reprojection_is_the_target_grid(sample_path):
    chain = gridmill.open(sample_path).algebra("B1").reproject("EPSG:3857")
    np.testing.assert_array_equal(pixels(chain.clip(POLYGON, crs="EPSG:32633")),
                                  pixels(chain.clip(polygon_in("EPSG:3857"))))


def test_reproject_takes_a_crs_object(sample_path):
    chain = gridmill.open(sample_path).algebra("B1")
    np.testing.assert_array_equal(pixels(chain.reproject(Crs("EPSG:4326"))),
                                  pixels(chain.reproject("EPSG:4326")))


def test_a_chain_with_a_clip_crs_pickles(sample_path):
    chain = gridmill.open(sample_path).clip(POLYGON, fill=2, crs="EPSG:32633")
    restored = pickle.loads(pickle.dumps(chain))
    assert restored.__getstate__() == chain.__getstate__()
    assert "crs='EPSG:32633'" in repr(restored)


REFUSED = {
    "open a number": (lambda c: gridmill.open(3), TypeError, "path"),
    "save to a number": (lambda c: c.save_local(3), TypeError, "path"),
    "clip a number": (lambda c: c.clip(3), TypeError, "GeoJSON"),
    "clip crs a number": (lambda c: c.clip(POLYGON, crs=3), TypeError, "crs"),
    "reproject to a number": (lambda c: c.reproject(4326), TypeError, "to_wkt"),
    "clip crs unknown": (lambda c: c.clip(POLYGON, crs="EPSG:0").to_memory(), ValueError,
                         "Invalid clip CRS"),
}


@pytest.mark.parametrize("use, error, message", REFUSED.values(), ids=REFUSED.keys())
def test_arguments_of_other_kinds_are_refused(sample_path, use, error, message):
    with pytest.raises(error, match=message):
        use(gridmill.open(sample_path))


def test_clip_crs_needs_a_grid_with_a_crs(tmp_path):
    path = write_raster(tmp_path / "no_crs.tif", sample_values("Float32", (1, 8, 8)), crs=None)
    with pytest.raises(RuntimeError, match="no CRS"):
        gridmill.open(path).clip(POLYGON, crs="EPSG:4326").to_memory()


# (class, a use of an instance, the module the use needs)
UNINITIALISED_USES = {
    "Chain repr": (gridmill.Chain, repr, None),
    "Chain method": (gridmill.Chain, lambda c: c.algebra("B1"), None),
    "Chain get_info": (gridmill.Chain, lambda c: c.get_info(), None),
    "Chain pickle": (gridmill.Chain, pickle.dumps, None),
    "Chain to_dask": (gridmill.Chain, lambda c: c.to_dask(), "dask"),
    "RasterResult repr": (gridmill.RasterResult, repr, None),
    "RasterResult property": (gridmill.RasterResult, lambda r: r.width, None),
    "RasterResult data": (gridmill.RasterResult, lambda r: r.data(), None),
    "RasterResult array": (gridmill.RasterResult, np.asarray, None),
    "ChunkQueue repr": (gridmill.ChunkQueue, repr, None),
    "ChunkQueue next": (gridmill.ChunkQueue, lambda q: q.next(), None),
    "ChunkQueue iteration": (gridmill.ChunkQueue, list, None),
}


@pytest.mark.parametrize("cls, use, needs", UNINITIALISED_USES.values(),
                         ids=UNINITIALISED_USES.keys())
def test_an_instance_made_by_new_alone_raises_type_error(cls, use, needs):
    if needs:
        pytest.importorskip(needs)
    with pytest.raises(TypeError, match="made by __new__ alone"):
        use(cls.__new__(cls))
