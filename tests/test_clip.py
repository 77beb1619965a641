"""Clipped band math end to end, checked against GDAL's rasteriser on the same grid."""

import json
import re

import numpy as np
import pytest
from osgeo import gdal, ogr

import gridmill
from rasters import UTM_GEOTRANSFORM, sample_values, write_raster

X0, DX, _, Y0, _, DY = UTM_GEOTRANSFORM


def world(col, row):
    """Georeferenced coordinates of pixel-space (col, row) on the test grid."""
    return [X0 + col * DX, Y0 + row * DY]


def polygon(*rings):
    return {"type": "Polygon", "coordinates": [[world(c, r) for c, r in ring] for ring in rings]}


# Vertices sit off the centre lattice at odd offsets, so no pixel centre lies on an edge (where
# rasterisers may legitimately differ).
C_SHAPE = polygon([(3.25, 2.25), (30.25, 2.25), (30.25, 9.25), (12.25, 9.25), (12.25, 30.25),
                   (30.25, 30.25), (30.25, 38.25), (3.25, 38.25), (3.25, 2.25)])
WITH_HOLE = polygon([(35.31, 5.27), (66.13, 8.41), (60.29, 45.17), (38.23, 40.33), (35.31, 5.27)],
                    [(45.25, 15.25), (55.25, 15.25), (55.25, 30.25), (45.25, 30.25), (45.25, 15.25)])
PARTLY_OUTSIDE = polygon([(-10.25, -5.25), (20.25, 10.25), (-3.75, 60.25), (-10.25, -5.25)])


def gdal_mask(geometries, width, height, geotransform):
    """GDAL's rasteriser (pixel-centre rule) burning each geometry into a zero grid."""
    dataset = gdal.GetDriverByName("MEM").Create("", width, height, 1, gdal.GDT_Byte)
    dataset.SetGeoTransform(geotransform)
    source = ogr.GetDriverByName("Memory").CreateDataSource("")  # must outlive its layer
    layer = source.CreateLayer("clip")
    for geometry in geometries:
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromJson(json.dumps(geometry)))
        layer.CreateFeature(feature)
    gdal.RasterizeLayer(dataset, [1], layer, burn_values=[1])
    return dataset.ReadAsArray().astype(bool)


@pytest.mark.parametrize(
    "geometries",
    [[C_SHAPE], [WITH_HOLE], [PARTLY_OUTSIDE], [C_SHAPE, WITH_HOLE],
     [{"type": "MultiPolygon",
       "coordinates": [C_SHAPE["coordinates"], WITH_HOLE["coordinates"]]}]],
    ids=["concave", "hole", "partly_outside", "two_clips", "multipolygon"],
)
def test_clip_matches_gdal_rasteriser(sample_raster, geometries):
    chain = gridmill.open(sample_raster.path).algebra("B1 * 2")
    for geometry in geometries:
        chain = chain.clip(json.dumps(geometry))
    _, height, width = sample_raster.pixels.shape
    inside = gdal_mask(geometries, width, height, UTM_GEOTRANSFORM)
    assert 0 < inside.sum() < inside.size
    expected = np.where(inside, sample_raster.pixels[0] * np.float32(2), np.float32(0))
    np.testing.assert_array_equal(chain.to_memory().data(), expected)


def test_clip_before_algebra_and_every_destination_agree(sample_raster, tmp_path):
    clipped_first = gridmill.open(sample_raster.path).clip(json.dumps(C_SHAPE)).algebra("B2")
    clipped_last = gridmill.open(sample_raster.path).algebra("B2").clip(json.dumps(C_SHAPE))
    reference = clipped_last.to_memory().data()
    np.testing.assert_array_equal(clipped_first.to_memory().data(), reference)
    out = tmp_path / "clipped.tif"
    clipped_first.save_local(str(out))
    np.testing.assert_array_equal(gdal.Open(str(out)).ReadAsArray(), reference)
    queue = clipped_first.iter_begin(1)
    streamed = np.full_like(reference, np.nan)
    while (chunk := queue.next()) is not None:
        streamed[chunk["y_offset"] : chunk["y_offset"] + chunk["height"]] = chunk["data"]
    np.testing.assert_array_equal(streamed, reference)


def test_outside_is_exact_zero_and_inside_keeps_its_bits(tmp_path):
    values = np.full((1, 20, 20), np.nan, dtype=np.float32)
    values[0, :, ::2] = np.inf
    values[0, 5:15, 5:15] = -0.0
    values[0, 6, 6] = np.float32(1e-40)  # subnormal
    src = write_raster(tmp_path / "special.tif", values)
    square = polygon([(4, 4), (16, 4), (16, 16), (4, 16), (4, 4)])
    result = gridmill.open(src).algebra("B1").clip(json.dumps(square)).to_memory().data()
    inside = np.zeros((20, 20), dtype=bool)
    inside[4:16, 4:16] = True
    assert (result[~inside].view(np.uint32) == 0).all(), "outside: +0.0 exactly"
    np.testing.assert_array_equal(result[inside].view(np.uint32),
                                  values[0][inside].view(np.uint32))


@pytest.mark.parametrize(
    "geometry",
    [{"type": "Point", "coordinates": world(10, 10)},
     {"type": "LineString", "coordinates": [world(0, 0), world(20, 20)]},
     polygon([(500, 500), (600, 500), (600, 600), (500, 500)]),
     {"type": "FeatureCollection", "features": []},
     {"type": "Feature", "geometry": None, "properties": {}}],
    ids=["point", "line", "outside", "empty_collection", "null_feature"],
)
def test_clip_without_area_zeroes_everything(sample_path, geometry):
    result = gridmill.open(sample_path).algebra("B1 + 1000").clip(json.dumps(geometry)).to_memory()
    assert (result.data() == 0).all()


def test_feature_collection_clips_like_its_geometries(sample_path):
    collection = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": C_SHAPE},
        {"type": "Feature", "properties": {"a": 1}, "geometry": WITH_HOLE}]}
    chain = gridmill.open(sample_path).algebra("B3")
    by_collection = chain.clip(json.dumps(collection)).to_memory().data()
    by_clips = chain.clip(json.dumps(C_SHAPE)).clip(json.dumps(WITH_HOLE)).to_memory().data()
    np.testing.assert_array_equal(by_collection, by_clips)


@pytest.mark.parametrize("with_algebra", [True, False])
def test_invalid_geojson_is_reported_before_missing_algebra(sample_path, with_algebra):
    chain = gridmill.open(sample_path).clip("not json")
    if with_algebra:
        chain = chain.algebra("B1")
    with pytest.raises(RuntimeError, match=r"^Invalid GeoJSON for clip operation\.$"):
        chain.to_memory()


@pytest.mark.parametrize(
    "text",
    [json.dumps(C_SHAPE) + json.dumps(WITH_HOLE), json.dumps(C_SHAPE) + " trailing words",
     json.dumps(C_SHAPE) + "\v"],
    ids=["second_polygon", "trailing_words", "trailing_vertical_tab"],
)
def test_text_after_the_geojson_value_is_invalid(sample_path, text):
    chain = gridmill.open(sample_path).algebra("B1").clip(text)
    with pytest.raises(RuntimeError, match=r"^Invalid GeoJSON for clip operation\.$"):
        chain.to_memory()


def test_clip_on_a_grid_that_cannot_be_inverted(tmp_path):
    src = write_raster(tmp_path / "flat.tif", sample_values("Byte", (1, 8, 8)), dtype="Byte",
                       geotransform=(0.0, 1.0, 1.0, 0.0, 1.0, 1.0), crs=None)
    square = {"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 0]]]}
    message = "Cannot clip: the output grid's geotransform is not invertible"
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        gridmill.open(src).algebra("B1").clip(json.dumps(square)).to_memory()
