"""The module surface: import, the Python-visible names and their signatures, lazy immutable chains
and get_info."""

import ast
import ctypes
import re
from fractions import Fraction

import numpy as np
import pytest
from osgeo import gdal, osr

import gridmill
from rasters import sample_values, write_raster

SQUARE = (
    '{"type": "Polygon", "coordinates": '
    "[[[500000, 4600000], [500300, 4600000], [500300, 4599700], [500000, 4600000]]]}"
)
REQUIRED = object()  # marks an argument without a default


def wkt_of(crs):
    srs = osr.SpatialReference()
    srs.SetFromUserInput(crs)
    return srs.ExportToWkt()


def signature_of(function):
    """(argument name, default) pairs and the docstring, from pybind11's generated __doc__."""
    signature, _, docstring = function.__doc__.partition("\n\n")
    match = re.fullmatch(r"\w+\((.*)\) -> .+", signature)
    assert match, signature
    arguments = []
    for argument in filter(None, match.group(1).split(", ")):
        name, _, rest = argument.partition(": ")
        _, has_default, default = rest.partition(" = ")
        if name != "self":
            arguments.append((name, ast.literal_eval(default) if has_default else REQUIRED))
    return arguments, docstring.rstrip("\n")


@pytest.mark.parametrize(
    ("function", "arguments", "docstring"),
    [
        (
            gridmill.open,
            [("path", REQUIRED)],
            "Open a GeoTIFF and return a lazy Chain.\n\n"
            "path: a local path (str or os.PathLike), or an S3 URI (s3://bucket/key).",
        ),
        (
            gridmill.Chain.algebra,
            [("expression", REQUIRED), ("nodata", None)],
            "Append a band-math algebra operation (e.g. '(B1 - B2) / B3'), or a list of them: one output band each, from one read of the source. With nodata, an output pixel is nodata wherever a band its expression reads holds that band's nodata, and the outputs carry it as their tag. Only the last algebra of a chain counts.",
        ),
        (
            gridmill.Chain.clip,
            [("geojson", REQUIRED), ("fill", 0.0), ("crs", None)],
            "Append a polygon clip. Several clips unite; pixels outside them get `fill`.\n\n"
            "geojson: GeoJSON text, a GeoJSON dict, or an object with __geo_interface__ (a "
            "shapely geometry); a geometry, Feature or FeatureCollection whose polygons count. "
            "fill: the value of the pixels outside. crs: the polygons' CRS (text GDAL reads, or "
            "an object with to_wkt()), transformed to the output grid's; None reads them in the "
            "CRS of the output grid (the target CRS after a reproject).",
        ),
        (
            gridmill.Chain.get_info,
            [],
            "Return dict {width, height, count, geotransform, crs} of the output raster.",
        ),
        (
            gridmill.Chain.reproject,
            [
                ("target_crs", REQUIRED),
                ("res_x", 0.0),
                ("res_y", 0.0),
                ("resampling", "bilinear"),
                ("nodata", -9999.0),
                ("te_xmin", 0.0),
                ("te_ymin", 0.0),
                ("te_xmax", 0.0),
                ("te_ymax", 0.0),
                ("overviews", "auto"),
            ],
            "Append a reprojection to target_crs, giving exact gdalwarp's pixels on the grid.\n\n"
            "target_crs: CRS text GDAL reads ('EPSG:4326', WKT, PROJ), or an object with "
            "to_wkt() (pyproj's or rasterio's CRS). nodata: the value of target pixels without "
            "a source sample (gdalwarp's -dstnodata). "
            "resampling: gdalwarp's method, in any case: 'nearest' (or 'near'), 'bilinear', 'cubic', 'cubicspline' or 'lanczos', which interpolate around each pixel's sample point and widen by the grid's downsampling ratio; or 'average', 'rms', 'mode', 'max', 'min', 'med', 'q1', 'q3' or 'sum', over the source pixels each target pixel covers. res_x and res_y: both positive, or both 0 to keep the source's pixel counts (pixels need not be square). te_xmin .. te_ymax: the target extent, or all 0 to cover the whole source. A target pixel whose sample point falls outside the source or on a source pixel holding its band's nodata is nodata, and the interpolating methods blend the valid pixels around the point; the other methods use the valid pixels the target pixel covers, whatever lies under its centre. "
            "overviews: 'auto' reads the overview level gdalwarp reads for the target grid (-ovr "
            "AUTO), 'none' the full resolution, a number that level (0 = the first overview, the "
            "last one when there are fewer).",
        ),
        (
            gridmill.Chain.save_local,
            [("path", REQUIRED), ("verbose", False), ("compress", "deflate"), ("level", None),
             ("predictor", None), ("blocksize", 512), ("cog", False),
             ("overview_resampling", "average"), ("bigtiff", "auto"), ("dtype", "float32"),
             ("progress", None)],
            "Execute and write output to a local GeoTIFF whose bands hold `dtype`.\n\n"
            "path: a str or os.PathLike. verbose: print GDAL's text progress line on standard "
            "output. compress: deflate, zstd, lzw or none. level: DEFLATE's 1 to 12 (default 6) "
            "or ZSTD's 1 to 22 (default 9). predictor: 1, 2 or 3 (default 2 for integer types, 3 "
            "for floats, 1 without compression). blocksize: the tiles' width and height, a "
            "multiple of 16. cog: the Cloud-Optimized layout, with overviews computed by "
            "overview_resampling ('average' or 'nearest'). bigtiff: 'auto' (BigTIFF only where "
            "classic TIFF may not hold the file), 'yes' or 'no'. dtype: the bands' type, a name "
            "such as 'uint16' or a NumPy dtype. progress: True for a progress bar (tqdm's when "
            "installed, else one on standard error), or a callable that receives (done_rows, "
            "total_rows) on the calling thread; None shows nothing.",
        ),
        (
            gridmill.Chain.to_memory,
            [("verbose", False), ("dtype", "float32"), ("progress", None)],
            "Execute and return a RasterResult holding all pixels, of `dtype`.\n\n"
            "verbose: print GDAL's text progress line on standard output. dtype: the pixels' "
            "type, a name such as 'uint16' or a NumPy dtype. progress: True for a progress bar "
            "(tqdm's when installed, else one on standard error), or a callable that receives "
            "(done_rows, total_rows) on the calling thread; None shows nothing.",
        ),
        (
            gridmill.Chain.iter_begin,
            [("buf_chunks", 4), ("dtype", "float32")],
            "Execute in background; returns a ChunkQueue for streaming.\n\n"
            "buf_chunks: how many computed chunks may wait for the consumer before the workers "
            "pause (any integral, at least 1). dtype: the pixels' type, a name such as 'uint16' "
            "or a NumPy dtype. Chunks come as their strips complete, not in row order: place "
            "each by its y_offset.",
        ),
        (
            gridmill.RasterResult.data,
            [],
            "Return a copy of the pixels as a NumPy array of the result's dtype: (height, width), or (bands, height, width) for several expressions or a chain without algebra.",
        ),
        (
            gridmill.ChunkQueue.next,
            [],
            "Return the next chunk dict {y_offset, width, height, data} or None at EOF.",
        ),
    ],
    ids=["open", "algebra", "clip", "get_info", "reproject", "save_local", "to_memory",
         "iter_begin", "data", "next"],
)
def test_argument_names_defaults_and_docstrings(function, arguments, docstring):
    assert signature_of(function) == (arguments, docstring)


@pytest.mark.parametrize(
    "name",
    [
        "Chain",
        "RasterResult",
        "ChunkQueue",
    ],
)
def test_classes_cannot_be_constructed_from_python(name):
    with pytest.raises(TypeError):
        getattr(gridmill, name)()


def test_library_exports_entry_point_and_optimus_marker():
    library = ctypes.CDLL(gridmill._gridmill.__file__)
    assert ctypes.c_int.in_dll(library, "NvOptimusEnablementCuda").value == 1
    assert hasattr(library, "PyInit__gridmill")


def test_open_touches_nothing_until_get_info(tmp_path):
    path = str(tmp_path / "later.tif")
    chain = gridmill.open(path)  # the file does not exist yet
    assert isinstance(chain, gridmill.Chain)
    write_raster(path, sample_values("Byte", (1, 12, 7)), dtype="Byte")
    assert chain.get_info()["width"] == 7


def test_every_get_info_inspects_the_source_afresh(tmp_path):
    path = str(tmp_path / "changing.tif")
    chain = gridmill.open(path)
    write_raster(path, sample_values("Byte", (1, 12, 7)), dtype="Byte")
    assert (chain.get_info()["width"], chain.get_info()["height"]) == (7, 12)
    write_raster(path, sample_values("Byte", (2, 30, 25)), dtype="Byte")
    assert (chain.get_info()["width"], chain.get_info()["height"]) == (25, 30)


def test_get_info_describes_each_layout_as_gdal_does(layout_raster):
    info = gridmill.open(layout_raster.path).get_info()
    dataset = gdal.Open(layout_raster.path)

    assert list(info) == ["width", "height", "count", "geotransform", "crs"]
    assert info["count"] == dataset.RasterCount
    assert type(info["width"]) is int and type(info["height"]) is int
    assert (info["width"], info["height"]) == (dataset.RasterXSize, dataset.RasterYSize)
    assert type(info["geotransform"]) is list
    assert all(type(coefficient) is float for coefficient in info["geotransform"])
    assert info["geotransform"] == list(dataset.GetGeoTransform())
    assert type(info["crs"]) is str
    assert info["crs"] == dataset.GetProjectionRef()
    assert (info["crs"] == "") == (layout_raster.layout["crs"] is None)


def test_get_info_reads_any_raster_gdal_opens(tmp_path):
    path = tmp_path / "grid.asc"
    path.write_text(
        "ncols 4\nnrows 3\nxllcorner 100.0\nyllcorner 200.0\ncellsize 2.5\n"
        "1 2 3 4\n5 6 7 8\n9 10 11 12\n"
    )
    info = gridmill.open(str(path)).get_info()
    # The upper-left corner is the lower-left corner plus three rows of 2.5.
    assert info == {
        "width": 4,
        "height": 3,
        "count": 1,
        "geotransform": [100.0, 2.5, 0.0, 207.5, 0.0, -2.5],
        "crs": "",
    }


def test_get_info_on_non_ascii_path(tmp_path):
    bands = sample_values("Int16", (1, 5, 6))
    path = write_raster(tmp_path / "données é.tif", bands, dtype="Int16")
    assert gridmill.open(path).get_info()["width"] == 6


@pytest.mark.parametrize("name, reason", [
    ("missing.tif", "No such file or directory"),
    ("missing é.tif", "No such file or directory"),
    ("not-a-raster.txt", "not a raster GDAL can read"),
    ("folder.tif", "is a directory"),
])
def test_get_info_on_unopenable_path(tmp_path, name, reason):
    path = str(tmp_path / name)
    if name.endswith(".txt"):
        (tmp_path / name).write_text("plain text, no raster here\n")
    if name.startswith("folder"):
        (tmp_path / name).mkdir()
    chain = gridmill.open(path)
    with pytest.raises(RuntimeError) as error:
        chain.get_info()
    assert str(error.value) == f"Cannot open: {path}: {reason}"


def test_get_info_on_source_without_bands(tmp_path):
    driver = gdal.GetDriverByName("netCDF")
    if driver is None:
        pytest.skip("GDAL has no netCDF driver")
    path = str(tmp_path / "two-variables.nc")
    # A file with two variables opens as a container of subdatasets, with no bands of its own.
    dataset = driver.CreateMultiDimensional(path)
    group = dataset.GetRootGroup()
    dimensions = [group.CreateDimension(n, None, None, size) for n, size in (("y", 4), ("x", 5))]
    for name in ("a", "b"):
        group.CreateMDArray(name, dimensions, gdal.ExtendedDataType.Create(gdal.GDT_Float32))
    del dimensions, group, dataset
    assert gdal.Open(path).RasterCount == 0

    with pytest.raises(RuntimeError) as error:
        gridmill.open(path).get_info()
    assert str(error.value) == "Source has no bands: " + path


def test_derived_chains_leave_their_parent_unchanged(sample_path):
    parent = gridmill.open(sample_path)
    source_info = parent.get_info()

    reprojected = parent.reproject("EPSG:4326")
    clipped = parent.clip(SQUARE)
    computed = parent.algebra("B1 + B2")

    assert len({id(parent), id(reprojected), id(clipped), id(computed)}) == 4
    assert parent.get_info() == source_info
    assert clipped.get_info() == source_info
    assert computed.get_info() == {**source_info, "count": 1}
    assert reprojected.get_info()["crs"] == wkt_of("EPSG:4326")
    # A chain derived from a reprojected one keeps the reprojection.
    assert reprojected.clip(SQUARE).get_info() == reprojected.get_info()


def test_get_info_ignores_algebra_and_clip_without_validating_them(sample_path):
    dataset = gdal.Open(sample_path)
    chain = gridmill.open(sample_path).clip(SQUARE).clip("not json").algebra("((B9").algebra("")
    assert chain.get_info() == {
        "width": dataset.RasterXSize,
        "height": dataset.RasterYSize,
        "count": 1,
        "geotransform": list(dataset.GetGeoTransform()),
        "crs": dataset.GetProjectionRef(),
    }


def test_get_info_of_a_chain_holding_reproject_describes_the_target_grid(sample_path):
    plain = gridmill.open(sample_path).reproject("EPSG:4326")
    inside = gridmill.open(sample_path).clip(SQUARE).reproject("EPSG:4326").algebra("B1")
    assert isinstance(plain, gridmill.Chain)
    assert plain.get_info()["crs"] == wkt_of("EPSG:4326")
    assert inside.get_info() == {**plain.get_info(), "count": 1}


@pytest.mark.parametrize(
    "derive, expected",
    [
        (
            lambda chain: chain.reproject("EPSG:4326", 10, 10, "nearest", 0, 1, 2, 3, 4),
            {"width": 1, "height": 1, "count": 3,
             "geotransform": [1.0, 10.0, 0.0, 4.0, 0.0, -10.0], "crs": "EPSG:4326"},
        ),
        (
            lambda chain: chain.reproject(
                te_ymax=4.0,
                te_xmax=3,
                te_ymin=Fraction(1, 2),
                te_xmin=np.float32(1.5),
                nodata=-1,
                resampling="Nearest",
                res_y=np.float64(2.0),
                res_x=True,
                target_crs="EPSG:3857",
            ),
            # 1.5 columns round to 2, 1.75 rows to 2.
            {"width": 2, "height": 2, "count": 3,
             "geotransform": [1.5, 1.0, 0.0, 4.0, 0.0, -2.0],
             "crs": "EPSG:3857"},
        ),
    ],
    ids=["positional", "keywords-any-number"],
)
def test_reproject_arguments_reach_get_info(sample_path, derive, expected):
    chain = derive(gridmill.open(sample_path))
    assert isinstance(chain, gridmill.Chain)
    assert chain.get_info() == {**expected, "crs": wkt_of(expected["crs"])}


def test_unparsed_target_crs_raises_from_get_info(sample_path):
    chain = gridmill.open(sample_path).reproject("not a crs at all")
    with pytest.raises(RuntimeError) as error:
        chain.get_info()
    assert str(error.value) == "Invalid target CRS: not a crs at all"


@pytest.mark.parametrize(
    "call",
    [
        lambda chain: gridmill.open(3),
        lambda chain: gridmill.open(),
        lambda chain: chain.algebra(5),
        lambda chain: chain.clip(None),
        lambda chain: chain.get_info(1),
        lambda chain: chain.reproject(4326),
        lambda chain: chain.reproject("EPSG:4326", res_x="10"),
        lambda chain: chain.reproject("EPSG:4326", resampling=0),
        lambda chain: chain.reproject("EPSG:4326", crs="EPSG:4326"),
    ],
    ids=[
        "open-int",
        "open-no-path",
        "algebra-int",
        "clip-none",
        "get-info-extra",
        "reproject-int-crs",
        "reproject-str-res",
        "reproject-int-resampling",
        "reproject-unknown-keyword",
    ],
)
def test_wrong_argument_types_raise_type_error(sample_path, call):
    with pytest.raises(TypeError):
        call(gridmill.open(sample_path))

