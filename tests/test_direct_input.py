"""Reading a GeoTIFF's blocks directly: the same pixels as GDAL's reading of the same file, for
every layout the decoder handles, and clear errors for blocks that cannot be decoded."""

import struct

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from rasters import LAYOUT_IDS, LAYOUTS, read_bands, sample_values, write_layout, write_raster

gdal.UseExceptions()


def band_images(path, band_count, mode, monkeypatch, reproject=None):
    """Every band of `path` as gridmill computes it with GRIDMILL_INPUT=`mode`."""
    monkeypatch.setenv("GRIDMILL_INPUT", mode)
    chain = gridmill.open(str(path))
    if reproject is not None:
        chain = chain.reproject(reproject)
    return np.stack(
        [chain.algebra(f"B{k + 1}").to_memory().data() for k in range(band_count)]
    )


def assert_same_bits(actual, expected):
    assert actual.dtype == expected.dtype == np.float32
    np.testing.assert_array_equal(actual.view(np.uint32), expected.view(np.uint32))


@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
def test_direct_equals_gdal_and_numpy_on_every_layout(layout, tmp_path, monkeypatch):
    raster = write_layout(tmp_path, layout)
    band_count = layout["shape"][0]
    direct = band_images(raster.path, band_count, "direct", monkeypatch)
    through_gdal = band_images(raster.path, band_count, "gdal", monkeypatch)
    assert_same_bits(direct, through_gdal)
    assert_same_bits(direct, raster.pixels)


GEOREFERENCED = [layout for layout in LAYOUTS if layout["crs"] is not None]


@pytest.mark.parametrize("layout", GEOREFERENCED, ids=[layout["id"] for layout in GEOREFERENCED])
def test_reprojected_direct_equals_gdal(layout, tmp_path, monkeypatch):
    raster = write_layout(tmp_path, layout)
    band_count = layout["shape"][0]
    direct = band_images(raster.path, band_count, "direct", monkeypatch, "EPSG:4326")
    through_gdal = band_images(raster.path, band_count, "gdal", monkeypatch, "EPSG:4326")
    assert_same_bits(direct, through_gdal)
    assert np.isfinite(direct).any()


def test_a_large_source_read_through_windows_equals_gdal(tmp_path, monkeypatch):
    """Many windows share blocks: the decoded-block cache must hand each one the right block."""
    bands = sample_values("UInt16", (2, 700, 900), seed=3)
    path = write_raster(
        tmp_path / "large.tif", bands, dtype="UInt16", block=(64, 32), compress="DEFLATE",
        predictor=2,
    )
    for target in ("EPSG:4326", "EPSG:3857"):
        direct = band_images(path, 2, "direct", monkeypatch, target)
        through_gdal = band_images(path, 2, "gdal", monkeypatch, target)
        assert_same_bits(direct, through_gdal)


def chopped_single_strip(tmp_path):
    """One uncompressed strip for the whole raster, which GDAL reads as many small strips."""
    bands = sample_values("Byte", (1, 2001, 4000), seed=5)
    path = write_raster(
        tmp_path / "single-strip.tif", bands, dtype="Byte", tiled=False, block=(None, 2001)
    )
    assert gdal.Open(path).GetRasterBand(1).GetBlockSize()[1] < 2001
    return path, bands.astype(np.float32)


def test_a_single_uncompressed_strip_reads_only_the_rows_needed(tmp_path, monkeypatch):
    path, expected = chopped_single_strip(tmp_path)
    assert_same_bits(band_images(path, 1, "direct", monkeypatch), expected)
    assert_same_bits(
        band_images(path, 1, "direct", monkeypatch, "EPSG:4326"),
        band_images(path, 1, "gdal", monkeypatch, "EPSG:4326"),
    )


@pytest.mark.parametrize("nodata", [None, -7.0])
@pytest.mark.parametrize("interleave", ["BAND", "PIXEL"])
def test_blocks_missing_from_a_sparse_file_read_as_gdal_reads_them(
    tmp_path, monkeypatch, nodata, interleave
):
    bands = sample_values("Int16", (2, 64, 64), seed=7)
    empty = 0 if nodata is None else nodata
    bands[:, :32, :32] = empty  # a whole tile that is not written
    bands[1, 32:, 32:] = empty  # a tile of one band only
    path = write_raster(
        tmp_path / "sparse.tif", bands, dtype="Int16", block=(32, 32), compress="DEFLATE",
        interleave=interleave, options=["SPARSE_OK=TRUE"], nodata=nodata,
    )
    dataset = gdal.Open(path)
    assert dataset.GetRasterBand(1).GetMetadataItem("BLOCK_OFFSET_0_0", "TIFF") in (None, "0", "")
    direct = band_images(path, 2, "direct", monkeypatch)
    assert_same_bits(direct, band_images(path, 2, "gdal", monkeypatch))
    assert_same_bits(direct, read_bands(path))


def test_many_tiles(tmp_path, monkeypatch):
    """Over 100 000 tiles: the block tables of the file are read in one go."""
    bands = sample_values("Byte", (1, 5200, 5200), seed=11)
    path = write_raster(tmp_path / "many.tif", bands, dtype="Byte", block=(16, 16))
    direct = band_images(path, 1, "direct", monkeypatch)
    assert_same_bits(direct, bands.astype(np.float32))


def test_input_setting_is_checked_at_every_execution(sample_path, monkeypatch):
    chain = gridmill.open(sample_path).algebra("B1")
    monkeypatch.setenv("GRIDMILL_INPUT", "fast")
    with pytest.raises(RuntimeError, match="GRIDMILL_INPUT must be auto, gdal or direct"):
        chain.to_memory()
    monkeypatch.setenv("GRIDMILL_INPUT", "auto")
    assert chain.to_memory().data().shape == (50, 70)


def jpeg_raster(tmp_path):
    bands = sample_values("Byte", (3, 40, 48), seed=13)
    return write_raster(
        tmp_path / "jpeg.tif", bands, dtype="Byte", block=(16, 16), interleave="PIXEL",
        compress="JPEG",
    )


def odd_depth_raster(tmp_path):
    bands = sample_values("UInt16", (1, 30, 40), seed=17) % 4096
    return write_raster(
        tmp_path / "nbits.tif", bands, dtype="UInt16", block=(16, 16), options=["NBITS=12"]
    )


@pytest.mark.parametrize(
    "make, what",
    [(jpeg_raster, "JPEG compression"), (odd_depth_raster, "12-bit samples")],
)
def test_layouts_the_decoder_does_not_read(tmp_path, monkeypatch, make, what):
    path = make(tmp_path)
    band_count = gdal.Open(path).RasterCount
    automatic = band_images(path, band_count, "auto", monkeypatch)
    assert_same_bits(automatic, read_bands(path))
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    with pytest.raises(gridmill.InputNotSupportedError) as raised:
        gridmill.open(path).algebra("B1").to_memory()
    assert str(raised.value) == f"Direct input cannot decode {what} in {path}"


def test_a_virtual_file_is_read_through_gdal_unless_direct_is_asked(sample_raster, monkeypatch):
    path = "/vsimem/direct-input-sample.tif"
    gdal.FileFromMemBuffer(path, open(sample_raster.path, "rb").read())
    try:
        assert_same_bits(band_images(path, 3, "auto", monkeypatch), sample_raster.pixels)
        monkeypatch.setenv("GRIDMILL_INPUT", "direct")
        with pytest.raises(gridmill.InputNotSupportedError,
                           match="Direct input cannot decode a GDAL virtual file"):
            gridmill.open(path).algebra("B1").to_memory()
    finally:
        gdal.Unlink(path)


def block_range(path, column=0, row=0, band=1):
    """Offset and size of one stored block, as GDAL lists it."""
    dataset = gdal.Open(path)
    item = dataset.GetRasterBand(band).GetMetadataItem
    return (
        int(item(f"BLOCK_OFFSET_{column}_{row}", "TIFF")),
        int(item(f"BLOCK_SIZE_{column}_{row}", "TIFF")),
    )


def deflate_raster(tmp_path, compress="DEFLATE"):
    bands = sample_values("Float32", (1, 64, 64), seed=19)
    return write_raster(
        tmp_path / f"{compress.lower()}.tif", bands, block=(32, 32), compress=compress,
        predictor=3,
    )


@pytest.mark.parametrize("compress", ["DEFLATE", "ZSTD", "LZW"])
@pytest.mark.parametrize("mode", ["direct", "auto"])
def test_a_corrupted_block_is_an_error_naming_it(tmp_path, monkeypatch, compress, mode):
    path = deflate_raster(tmp_path, compress)
    offset, size = block_range(path, column=1, row=1)
    with open(path, "r+b") as file:
        file.seek(offset)
        flipped = bytes(b ^ 0xA5 for b in file.read(size))
        file.seek(offset)
        file.write(flipped)
    monkeypatch.setenv("GRIDMILL_INPUT", mode)
    with pytest.raises(gridmill.CorruptBlockError) as raised:
        gridmill.open(path).algebra("B1").to_memory()
    assert str(raised.value).startswith(f"Corrupt block in {path}: tile at column 1, row 1: ")


@pytest.mark.parametrize("mode", ["direct", "auto"])
def test_a_cut_file_is_an_error_naming_the_first_missing_block(tmp_path, monkeypatch, mode):
    path = str(tmp_path / "cut.tif")
    # GDAL's copy with COPY_SRC_OVERVIEWS writes the directory before the tiles, so the file still
    # opens when its last tile is cut.
    gdal.Translate(path, deflate_raster(tmp_path), creationOptions=[
        "COPY_SRC_OVERVIEWS=YES", "TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32",
        "COMPRESS=DEFLATE", "PREDICTOR=3"])
    tiles = {(column, row): block_range(path, column, row) for column in (0, 1) for row in (0, 1)}
    (column, row), (offset, size) = max(tiles.items(), key=lambda item: item[1][0])
    with open(path, "rb") as file:
        assert struct.unpack("<I", file.read(8)[4:])[0] < offset, "the directory comes first"
    with open(path, "r+b") as file:
        file.truncate(offset + size // 2)
    monkeypatch.setenv("GRIDMILL_INPUT", mode)
    with pytest.raises(gridmill.CorruptBlockError) as raised:
        gridmill.open(path).algebra("B1").to_memory()
    assert str(raised.value).startswith(
        f"Corrupt block in {path}: tile at column {column}, row {row}: ")


def set_block_offset(path, index, value):
    """Overwrites entry `index` of a little-endian classic TIFF's TileOffsets or StripOffsets."""
    with open(path, "r+b") as file:
        header = file.read(8)
        assert header[:4] == b"II*\x00"
        file.seek(struct.unpack("<I", header[4:])[0])
        (count,) = struct.unpack("<H", file.read(2))
        for _ in range(count):
            tag, kind, length, at = struct.unpack("<HHII", file.read(12))
            if tag in (273, 324):
                assert kind == 4 and length > index
                file.seek(at + 4 * index)
                file.write(struct.pack("<I", value))
                return
    raise AssertionError("no block offsets")


# (layout, block index in the offset table, GDAL's block column and row, band, name in the error)
OFFSET_ZERO_BLOCKS = {
    "tiles": (dict(block=(32, 32)), 3, (1, 1, 1), "tile at column 1, row 1"),
    "strips": (dict(tiled=False, block=(None, 16)), 2, (0, 2, 1), "strip of rows 32-47"),
    "band tiles": (dict(block=(32, 32), bands=2), 6, (0, 1, 2), "tile at column 0, row 1 of band 2"),
}


@pytest.mark.parametrize("layout", OFFSET_ZERO_BLOCKS)
@pytest.mark.parametrize("compress", ["NONE", "DEFLATE"])
@pytest.mark.parametrize("mode", ["direct", "auto", "gdal"])
def test_a_block_at_offset_zero_with_bytes_is_corrupt_not_empty(tmp_path, monkeypatch, layout,
                                                                 compress, mode):
    if (layout, compress, mode) == ("strips", "NONE", "gdal"):
        pytest.skip("GDAL reads uncompressed strips as blocks of its own, whose offsets it hides")
    options, index, (column, row, band), name = OFFSET_ZERO_BLOCKS[layout]
    options = dict(options)
    bands = sample_values("Float32", (options.pop("bands", 1), 64, 64), seed=19)
    path = write_raster(tmp_path / "zero.tif", bands, compress=compress, **options)
    size = block_range(path, column, row, band)[1]
    set_block_offset(path, index, value=0)
    assert block_range(path, column, row, band) == (0, size)
    monkeypatch.setenv("GRIDMILL_INPUT", mode)
    expression = f"B{band}"
    for chain in (gridmill.open(path).algebra(expression),
                  gridmill.open(path).reproject("EPSG:4326").algebra(expression)):
        with pytest.raises(gridmill.CorruptBlockError) as raised:
            chain.to_memory()
        assert str(raised.value) == f"Corrupt block in {path}: {name}: offset 0 with {size} bytes"
