"""Small GeoTIFFs for the test suites, written and read back with GDAL's own Python bindings.

GDAL is the independent reference: `read_bands` is what every pixel comparison checks against.
"""

from collections import namedtuple
from pathlib import Path

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

# A north-up UTM zone 33N grid with 30 m pixels.
UTM_GEOTRANSFORM = (500000.0, 30.0, 0.0, 4600000.0, 0.0, -30.0)

# GDAL before 3.7 has no Int8 type: such files are Byte bands with PIXELTYPE=SIGNEDBYTE.
GDAL_TYPES = {
    "Byte": gdal.GDT_Byte,
    "Int8": gdal.GDT_Byte,
    "Int16": gdal.GDT_Int16,
    "UInt16": gdal.GDT_UInt16,
    "UInt32": gdal.GDT_UInt32,
    "Int32": gdal.GDT_Int32,
    "Float32": gdal.GDT_Float32,
    "Float64": gdal.GDT_Float64,
}

NUMPY_TYPES = {
    "Byte": np.uint8,
    "Int8": np.int8,
    "Int16": np.int16,
    "UInt16": np.uint16,
    "UInt32": np.uint32,
    "Int32": np.int32,
    "Float32": np.float32,
    "Float64": np.float64,
}

# Float samples stay in a range where band arithmetic neither overflows nor loses every digit.
FLOAT_RANGE = (-1000.0, 1000.0)


def write_raster(
    path,
    bands,
    *,
    dtype="Float32",
    tiled=True,
    block=None,
    interleave="BAND",
    compress="NONE",
    predictor=1,
    geotransform=UTM_GEOTRANSFORM,
    crs="EPSG:32633",
    options=(),
    nodata=None,
):
    """Write `bands` (shape (band_count, height, width)) as a GeoTIFF and return its path.

    `block` is (x, y): the tile size of a tiled file, or (None or the width, rows per strip) of a
    striped one; None keeps GDAL's default. `geotransform` and `crs` may be None to leave the file
    without them. `options` are further GTiff creation options; `nodata` is set on every band.
    """
    bands = np.asarray(bands)
    if bands.ndim != 3:
        raise ValueError("bands must have shape (band_count, height, width)")
    band_count, height, width = bands.shape
    options = [
        f"TILED={'YES' if tiled else 'NO'}",
        f"INTERLEAVE={interleave}",
        f"COMPRESS={compress}",
        *options,
    ]
    if dtype == "Int8":
        options.append("PIXELTYPE=SIGNEDBYTE")
    if predictor != 1:
        options.append(f"PREDICTOR={predictor}")
    if block is not None:
        block_x, block_y = block
        if tiled:
            options.append(f"BLOCKXSIZE={block_x}")
        elif block_x not in (None, width):
            raise ValueError("a striped file's blocks are always the full width")
        options.append(f"BLOCKYSIZE={block_y}")

    dataset = gdal.GetDriverByName("GTiff").Create(
        str(path), width, height, band_count, GDAL_TYPES[dtype], options
    )
    if geotransform is not None:
        dataset.SetGeoTransform(geotransform)
    if crs is not None:
        srs = osr.SpatialReference()
        srs.SetFromUserInput(crs)
        dataset.SetProjection(srs.ExportToWkt())
    for index in range(band_count):
        band = dataset.GetRasterBand(index + 1)
        if nodata is not None:
            band.SetNoDataValue(nodata)
        # Signed bytes are stored as they are; GDAL would clamp them to its unsigned Byte range.
        band.WriteArray(bands[index].view(np.uint8) if dtype == "Int8" else bands[index])
    dataset.FlushCache()
    del dataset  # closes the file
    return str(path)


def read_stored(path):
    """Every band of `path` in the type the file stores, shape (band_count, height, width); signed
    bytes, which GDAL before 3.7 reads as unsigned, as int8."""
    dataset = gdal.Open(str(path))
    shape = (dataset.RasterCount, dataset.RasterYSize, dataset.RasterXSize)
    stored = dataset.ReadAsArray().reshape(shape)
    if dataset.GetRasterBand(1).GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE") == "SIGNEDBYTE":
        return stored.astype(np.uint8).view(np.int8)
    return stored


def read_bands(path):
    """Every band of `path` as float32, shape (band_count, height, width), converted by GDAL.

    Bands of signed bytes, which GDAL before 3.7 reads as unsigned, get their signed values.
    """
    dataset = gdal.Open(str(path))
    shape = (dataset.RasterCount, dataset.RasterYSize, dataset.RasterXSize)
    band = dataset.GetRasterBand(1)
    if band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE") == "SIGNEDBYTE":
        stored = dataset.ReadAsArray().reshape(shape).astype(np.uint8)
        return stored.view(np.int8).astype(np.float32)
    return dataset.ReadAsArray(buf_type=gdal.GDT_Float32).reshape(shape)


def sample_values(dtype, shape, seed=0):
    """Deterministic pseudo-random samples over the range of `dtype`, different in every band.

    The left third of every row repeats the row's first value, so run-length and dictionary
    coders and the predictors see repeated data as well as noise.
    """
    band_count, height, width = shape
    numpy_type = NUMPY_TYPES[dtype]
    bands = np.empty(shape, dtype=numpy_type)
    for index in range(band_count):
        rng = np.random.default_rng([seed, index])
        if np.issubdtype(numpy_type, np.integer):
            limits = np.iinfo(numpy_type)
            band = rng.integers(limits.min, limits.max, size=(height, width), endpoint=True)
        else:
            band = rng.uniform(*FLOAT_RANGE, size=(height, width))
        band[:, : width // 3] = band[:, :1]
        bands[index] = band.astype(numpy_type)
    return bands


def _layout(
    organisation,
    shape,
    dtype,
    block,
    interleave,
    compress,
    predictor,
    georeferenced=True,
    options=(),
    nodata=None,
):
    """One layout record; its id spells out every property that differs between layouts."""
    band_count, height, width = shape
    parts = [
        organisation,
        interleave.lower(),
        compress.lower(),
        f"pred{predictor}",
        dtype.lower(),
        f"{width}x{height}x{band_count}",
    ]
    if block is not None:
        parts.append(f"block{block[0] or width}x{block[1]}")
    if not georeferenced:
        parts.append("nogeo")
    parts.extend(option.split("=")[0].lower() for option in options)
    if nodata is not None:
        parts.append(f"nodata{nodata:g}")
    return {
        "id": "-".join(parts),
        "shape": shape,
        "dtype": dtype,
        "tiled": organisation != "striped",
        "block": block,
        "interleave": interleave,
        "compress": compress,
        "predictor": predictor,
        "geotransform": UTM_GEOTRANSFORM if georeferenced else None,
        "crs": "EPSG:32633" if georeferenced else None,
        "options": tuple(options),
        "nodata": nodata,
    }


# Every layout the system must read. Each value of every property appears at least once, and the
# awkward cases are all here: rasters smaller than one block, partial edge blocks, widths that are
# not a multiple of 4, tiles as wide as the raster, a single strip, predictors with several
# samples per pixel. Shapes are (band_count, height, width).
LAYOUTS = [
    # tiled
    _layout("tiled", (3, 40, 45), "Byte", (16, 16), "BAND", "NONE", 1),
    _layout("tiled", (3, 50, 37), "Float32", (16, 32), "PIXEL", "NONE", 1),
    _layout("tiled", (2, 70, 53), "Int16", (32, 16), "BAND", "DEFLATE", 2),
    _layout("tiled", (3, 45, 67), "Float32", (16, 16), "PIXEL", "DEFLATE", 3),
    _layout("tiled", (2, 33, 50), "Float64", (32, 32), "BAND", "ZSTD", 3, georeferenced=False),
    _layout("tiled", (4, 60, 41), "UInt16", (16, 48), "PIXEL", "ZSTD", 2),
    _layout("tiled", (1, 35, 35), "Int32", (16, 16), "BAND", "LZW", 2),
    _layout("tiled", (3, 64, 64), "Byte", (32, 32), "PIXEL", "LZW", 1),
    _layout("tiled", (2, 30, 43), "Int16", (16, 16), "BAND", "PACKBITS", 1),
    _layout("tiled", (2, 20, 22), "Float64", (16, 16), "PIXEL", "PACKBITS", 1),
    _layout("tiled", (1, 9, 10), "UInt16", (32, 32), "BAND", "DEFLATE", 1, georeferenced=False),
    _layout("tiled", (2, 26, 39), "Int32", (16, 16), "PIXEL", "ZSTD", 1),
    _layout("tiled", (1, 47, 29), "Float32", (16, 16), "BAND", "LZW", 3),
    _layout("tiled", (3, 230, 301), "Float32", (128, 64), "BAND", "DEFLATE", 3),
    # tiles exactly as wide as the raster: described as strips
    _layout("fullwidth", (2, 40, 48), "Float32", (48, 16), "BAND", "DEFLATE", 3),
    _layout("fullwidth", (3, 21, 32), "UInt16", (32, 16), "PIXEL", "NONE", 1),
    # striped
    _layout("striped", (3, 31, 45), "Byte", None, "BAND", "NONE", 1),
    _layout("striped", (3, 25, 37), "Int16", (None, 4), "PIXEL", "NONE", 1),
    _layout("striped", (2, 41, 50), "UInt16", (None, 8), "BAND", "DEFLATE", 2),
    _layout("striped", (2, 30, 27), "Float64", (None, 7), "PIXEL", "DEFLATE", 3),
    _layout("striped", (1, 44, 61), "Float32", (None, 16), "BAND", "ZSTD", 3, georeferenced=False),
    _layout("striped", (3, 23, 30), "Int32", (None, 5), "PIXEL", "ZSTD", 2),
    _layout("striped", (2, 50, 39), "Byte", (None, 10), "BAND", "LZW", 2),
    _layout("striped", (4, 35, 26), "Float32", (None, 6), "PIXEL", "LZW", 3),
    _layout("striped", (1, 29, 33), "UInt16", (None, 3), "BAND", "PACKBITS", 1),
    _layout("striped", (3, 20, 18), "Byte", (None, 20), "PIXEL", "PACKBITS", 1),
    _layout("striped", (1, 3, 5), "Float32", None, "BAND", "NONE", 1, georeferenced=False),
    _layout("striped", (1, 200, 301), "Int16", (None, 64), "BAND", "DEFLATE", 1),
    # signed and unsigned bytes and 32-bit words, predictor 2 on floats, big-endian files, BigTIFF
    _layout("tiled", (3, 37, 40), "Int8", (16, 16), "PIXEL", "NONE", 1),
    _layout("striped", (2, 30, 29), "Int8", (None, 8), "BAND", "LZW", 2),
    _layout("tiled", (2, 40, 35), "UInt32", (16, 16), "BAND", "DEFLATE", 2),
    _layout("tiled", (3, 33, 34), "Float32", (16, 16), "PIXEL", "LZW", 2),
    _layout("striped", (2, 27, 31), "Float64", (None, 6), "BAND", "ZSTD", 2),
    _layout("tiled", (3, 40, 45), "UInt16", (16, 16), "PIXEL", "DEFLATE", 2, options=["ENDIANNESS=BIG"]),
    _layout("tiled", (2, 35, 38), "Float32", (16, 16), "BAND", "ZSTD", 3, options=["ENDIANNESS=BIG"]),
    _layout("striped", (2, 29, 33), "UInt32", (None, 5), "PIXEL", "LZW", 2, options=["ENDIANNESS=BIG"]),
    _layout("striped", (1, 25, 30), "Float64", (None, 4), "BAND", "PACKBITS", 1, options=["ENDIANNESS=BIG"]),
    _layout("tiled", (2, 45, 50), "Int16", (16, 32), "BAND", "DEFLATE", 2, options=["BIGTIFF=YES"]),
]

LAYOUT_IDS = [layout["id"] for layout in LAYOUTS]

LayoutRaster = namedtuple("LayoutRaster", ["path", "layout", "pixels"])


def write_layout(directory, layout, seed=0):
    """Write `layout` into `directory`; returns its path, the layout and GDAL's float32 pixels."""
    path = Path(directory) / f"{layout['id']}.tif"
    write_raster(
        path,
        sample_values(layout["dtype"], layout["shape"], seed),
        dtype=layout["dtype"],
        tiled=layout["tiled"],
        block=layout["block"],
        interleave=layout["interleave"],
        compress=layout["compress"],
        predictor=layout["predictor"],
        geotransform=layout["geotransform"],
        crs=layout["crs"],
        options=layout["options"],
        nodata=layout["nodata"],
    )
    return LayoutRaster(str(path), layout, read_bands(path))


# The 3-band sample scene of the suites: band-separate, tiled, compressed, georeferenced.
SAMPLE_LAYOUT = _layout("tiled", (3, 50, 70), "Float32", (32, 32), "BAND", "DEFLATE", 3)
