"""Writes the fuzz seeds of the TIFF directory reader into a directory: small GeoTIFFs that GDAL
writes in the layouts the reader meets (strips and tiles, samples together and in planes, classic
and BigTIFF, both byte orders, compressed, sparse), so that mutations start from real directories."""

import sys
from pathlib import Path

from osgeo import gdal

LAYOUTS = {
    "strips": ["BLOCKYSIZE=4"],
    "strips_band": ["BLOCKYSIZE=4", "INTERLEAVE=BAND"],
    "tiles": ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"],
    "tiles_band_deflate": ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "INTERLEAVE=BAND",
                           "COMPRESS=DEFLATE", "PREDICTOR=2"],
    "bigtiff_tiles": ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "BIGTIFF=YES"],
    "big_endian_strips": ["BLOCKYSIZE=4", "ENDIANNESS=BIG"],
    "big_endian_bigtiff": ["BLOCKYSIZE=4", "ENDIANNESS=BIG", "BIGTIFF=YES", "INTERLEAVE=BAND"],
    "sparse": ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "SPARSE_OK=TRUE"],
}


def main(directory):
    gdal.UseExceptions()
    out = Path(directory)
    driver = gdal.GetDriverByName("GTiff")
    for name, options in LAYOUTS.items():
        path = f"/vsimem/{name}.tif"
        dataset = driver.Create(path, 20, 18, 3, gdal.GDT_UInt16, options)
        if "SPARSE_OK=TRUE" not in options:
            dataset.GetRasterBand(1).Fill(7)
        dataset = None
        handle = gdal.VSIFOpenL(path, "rb")
        gdal.VSIFSeekL(handle, 0, 2)
        length = gdal.VSIFTellL(handle)
        gdal.VSIFSeekL(handle, 0, 0)
        (out / f"{name}.tif").write_bytes(gdal.VSIFReadL(1, length, handle))
        gdal.VSIFCloseL(handle)
        gdal.Unlink(path)


if __name__ == "__main__":
    main(sys.argv[1])
