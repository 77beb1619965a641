"""Errors keep their reason: why a source cannot be opened, which folder is missing, why a
temporary file cannot be made, that a source has no CRS; expression faults name their column."""

import re

import pytest

import gridmill
from rasters import UTM_GEOTRANSFORM, sample_values, write_raster


def truncated_tiff(folder):
    """A GeoTIFF cut inside its header: GDAL recognises TIFF and says what is wrong."""
    whole = write_raster(folder / "whole.tif", sample_values("Float32", (1, 16, 16)))
    cut = folder / "cut.tif"
    cut.write_bytes(open(whole, "rb").read()[:12])
    return str(cut)


def no_crs(folder):
    return write_raster(folder / "no_crs.tif", sample_values("Float32", (1, 8, 8)),
                        geotransform=UTM_GEOTRANSFORM, crs=None)


def folder(folder):
    (folder / "folder.tif").mkdir()
    return str(folder / "folder.tif")


def text_file(folder):
    (folder / "notes.tif").write_text("no raster here\n")
    return str(folder / "notes.tif")


# (make the source, the chain's use of it, the error class, the message with {path})
SOURCE_FAILURES = {
    "missing": (lambda f: str(f / "missing.tif"), lambda c: c.get_info(), gridmill.GridmillError,
                "Cannot open: {path}: No such file or directory"),
    "directory": (folder, lambda c: c.to_memory(), gridmill.GridmillError,
                  "Cannot open: {path}: is a directory"),
    "not a raster": (text_file, lambda c: c.get_info(), gridmill.GridmillError,
                     "Cannot open: {path}: not a raster GDAL can read"),
    "no CRS": (no_crs, lambda c: c.reproject("EPSG:4326").to_memory(), gridmill.GridmillError,
               "{path} has no CRS: reproject() needs one"),
}


@pytest.mark.parametrize("make, use, error, message", SOURCE_FAILURES.values(),
                         ids=SOURCE_FAILURES.keys())
def test_source_failures_say_why(tmp_path, make, use, error, message):
    path = make(tmp_path)
    with pytest.raises(error, match="^" + re.escape(message.format(path=path)) + "$"):
        use(gridmill.open(path))


def test_gdal_s_own_text_follows_the_path(tmp_path):
    path = truncated_tiff(tmp_path)
    with pytest.raises(gridmill.GridmillError) as raised:
        gridmill.open(path).get_info()
    prefix = f"Cannot open: {path}: "
    assert str(raised.value).startswith(prefix)
    reason = str(raised.value)[len(prefix):]
    assert reason and reason != "not a raster GDAL can read"


def test_a_temporary_folder_that_cannot_hold_files_is_named_with_the_reason(sample_path, tmp_path,
                                                                            monkeypatch):
    missing = tmp_path / "gone"
    monkeypatch.setenv("TMPDIR", str(missing))
    message = f"Cannot create a temporary file in {missing} (TMPDIR): No such file or directory"
    with pytest.raises(gridmill.GridmillError, match="^" + re.escape(message) + "$"):
        gridmill.open(sample_path).save_s3("s3://bucket/out.tif")


# (expression, the error class, the column of the fault)
EXPRESSION_FAULTS = {
    "empty": ("", gridmill.ExpressionError, 1),
    "blank": ("   ", gridmill.ExpressionError, 4),
    "exponent without digits": ("B1 + 1.5e", gridmill.ExpressionError, 6),
    "digit separator": ("1_000 * B1", gridmill.ExpressionError, 1),
    "beyond float32": ("B1 * 1e39", gridmill.ExpressionRangeError, 6),
}


@pytest.mark.parametrize("expression, error, column", EXPRESSION_FAULTS.values(),
                         ids=EXPRESSION_FAULTS.keys())
def test_expression_faults_name_their_column(sample_path, expression, error, column):
    with pytest.raises(error) as raised:
        gridmill.open(sample_path).algebra(expression).to_memory()
    assert raised.value.column == column


def test_a_number_beyond_float32_is_also_an_index_error(sample_path):
    with pytest.raises(IndexError):
        gridmill.open(sample_path).algebra("1e39").to_memory()


def test_an_empty_expression_among_several_is_refused(sample_path, tmp_path):
    with pytest.raises(gridmill.ExpressionError, match="empty expression"):
        gridmill.open(sample_path).algebra(["B1", ""]).save_local(tmp_path / "out.tif")
    assert list(tmp_path.iterdir()) == []
