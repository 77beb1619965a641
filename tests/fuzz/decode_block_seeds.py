"""The block decoder's fuzz seeds: the tiles that GDAL writes for a few small GeoTIFFs in one
compression, each behind the four bytes that give the fuzz targets its layout (see
decode_block_fuzz_input.hpp), so that mutations start from real streams of every sample type,
predictor, interleave and byte order."""

import hashlib
import random
from pathlib import Path

from osgeo import gdal

# The fuzz targets' sample types, in the order of their kSampleTypes; GDAL's type and options.
SAMPLE_TYPES = [
    (gdal.GDT_Byte, []),
    (gdal.GDT_Byte, ["PIXELTYPE=SIGNEDBYTE"]),
    (gdal.GDT_UInt16, []),
    (gdal.GDT_Int16, []),
    (gdal.GDT_UInt32, []),
    (gdal.GDT_Int32, []),
    (gdal.GDT_UInt64, []),
    (gdal.GDT_Int64, []),
    (gdal.GDT_Float32, []),
    (gdal.GDT_Float64, []),
]
FLOATS = {8, 9}
SIDE = 16  # GDAL's smallest tile


def header(width, rows, samples_per_pixel, big_endian, sample_type, predictor):
    return bytes([width - 1, rows - 1, (samples_per_pixel - 1) | (0x80 if big_endian else 0),
                  sample_type | ((predictor - 1) << 4)])


def tile(compression, sample_type, predictor, bands, big_endian, seed):
    """The first tile of a 16 x 16 GeoTIFF of `bands` pixel-interleaved bands of random values
    (a few of them, so that streams repeat)."""
    gdal_type, options = SAMPLE_TYPES[sample_type]
    options = options + [f"COMPRESS={compression}", "TILED=YES", f"BLOCKXSIZE={SIDE}",
                         f"BLOCKYSIZE={SIDE}", "INTERLEAVE=PIXEL",
                         f"ENDIANNESS={'BIG' if big_endian else 'LITTLE'}"]
    if predictor != 1:
        options.append(f"PREDICTOR={predictor}")
    path = f"/vsimem/seed_{seed}.tif"
    dataset = gdal.GetDriverByName("GTiff").Create(path, SIDE, SIDE, bands, gdal_type, options)
    values = random.Random(seed)
    for band in range(1, bands + 1):
        row = [values.choice([0, 1, 7, 100, 200]) for _ in range(SIDE * SIDE)]
        dataset.GetRasterBand(band).WriteRaster(0, 0, SIDE, SIDE, bytes(row), SIDE, SIDE,
                                                gdal.GDT_Byte)
    dataset = None
    dataset = gdal.Open(path)
    band = dataset.GetRasterBand(1)
    offset = int(band.GetMetadataItem("BLOCK_OFFSET_0_0", "TIFF"))
    size = int(band.GetMetadataItem("BLOCK_SIZE_0_0", "TIFF"))
    dataset = None
    file = gdal.VSIFOpenL(path, "rb")
    gdal.VSIFSeekL(file, offset, 0)
    data = gdal.VSIFReadL(1, size, file)
    gdal.VSIFCloseL(file)
    gdal.Unlink(path)
    return data


def write_seeds(directory, compression, with_predictors):
    gdal.UseExceptions()
    out = Path(directory)
    out.mkdir(parents=True, exist_ok=True)
    seed = 0
    for sample_type in range(len(SAMPLE_TYPES)):
        predictors = [1]
        if with_predictors:
            predictors += [2, 3] if sample_type in FLOATS else [2]
        for predictor in predictors:
            for bands, big_endian in [(1, False), (3, True)]:
                seed += 1
                data = header(SIDE, SIDE, bands, big_endian, sample_type, predictor)
                data += tile(compression, sample_type, predictor, bands, big_endian, seed)
                (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
