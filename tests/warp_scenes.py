"""Scenes shaped like the real files users reproject, and the measure of agreement with gdalwarp.

Each scene is generated here: a UTM scene whose data is a tilted footprint inside a nodata-0
frame, a hillshade with nodata 255 in Web Mercator, a geostationary full disk with empty space
around it, whole-globe rasters, a geographic strip across the antimeridian. `agreement` compares
our pixels with exact gdalwarp on our own target grid, against the distance between exact gdalwarp
and its own default approximation on that grid.
"""

from collections import namedtuple

import numpy as np
from osgeo import gdal, osr

import gridmill
from rasters import write_raster

gdal.UseExceptions()

NODATA = -9999.0

GEOS_FULL_DISK = "+proj=geos +h=35786023 +lon_0=-75 +sweep=x +ellps=WGS84 +units=m +no_defs"


def smooth_field(height, width, seed):
    """Values that vary smoothly with mild noise, so bilinear differences show."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    field = 1000 + 400 * np.sin(x / 37.0) * np.cos(y / 23.0) + 300 * x / width
    return field + rng.normal(0, 5, field.shape)


def utm_with_nodata_border(path):
    """A scene's tilted footprint of UInt16 data inside a frame of 0, the band's nodata."""
    height, width = 600, 700
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    angle = np.radians(12.0)
    u = (x - width / 2) * np.cos(angle) + (y - height / 2) * np.sin(angle)
    v = -(x - width / 2) * np.sin(angle) + (y - height / 2) * np.cos(angle)
    inside = (np.abs(u) < width * 0.38) & (np.abs(v) < height * 0.36)
    pixels = np.where(inside, np.clip(smooth_field(height, width, 1), 1, None), 0)
    return write_raster(path, pixels.astype(np.uint16)[None], dtype="UInt16", block=(256, 256),
                        geotransform=(400000.0, 30.0, 0.0, 4700000.0, 0.0, -30.0),
                        crs="EPSG:32633", nodata=0, compress="DEFLATE")


def utm_categorical_with_nodata_border(path):
    """Land-cover-like classes 1..11 in patches tens of pixels wide, inside the same tilted
    footprint and frame of 0 (the nodata) as utm_with_nodata_border."""
    height, width = 600, 700
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    angle = np.radians(12.0)
    u = (x - width / 2) * np.cos(angle) + (y - height / 2) * np.sin(angle)
    v = -(x - width / 2) * np.sin(angle) + (y - height / 2) * np.cos(angle)
    inside = (np.abs(u) < width * 0.38) & (np.abs(v) < height * 0.36)
    classes = 1 + np.clip((smooth_field(height, width, 3) - 500) // 100, 0, 10)
    pixels = np.where(inside, classes, 0)
    return write_raster(path, pixels.astype(np.uint8)[None], dtype="Byte", block=(256, 256),
                        geotransform=(400000.0, 30.0, 0.0, 4700000.0, 0.0, -30.0),
                        crs="EPSG:32633", nodata=0, compress="DEFLATE")


def hillshade_web_mercator(path):
    """A Byte hillshade of a rough surface, 255 (its nodata) in a ragged hole and along an edge."""
    height, width = 500, 600
    rng = np.random.default_rng(2)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    surface = 80 * np.sin(x / 17.0) * np.cos(y / 13.0) + np.cumsum(rng.normal(0, 1, (height, width)),
                                                                  axis=1)
    dy, dx = np.gradient(surface)
    slope = np.arctan(np.hypot(dx, dy))
    aspect = np.arctan2(-dx, dy)
    azimuth, altitude = np.radians(315.0), np.radians(45.0)
    shade = (np.sin(altitude) * np.cos(slope) +
             np.cos(altitude) * np.sin(slope) * np.cos(azimuth - aspect))
    pixels = np.clip(shade * 254, 0, 254)
    hole = np.hypot(x - 300, y - 250) < 90 + 25 * np.sin(np.arctan2(y - 250, x - 300) * 7)
    pixels[hole] = 255
    pixels[:, :62] = 255  # a strip along the western edge
    origin_x, origin_y = 1_500_000.0, 6_000_000.0  # over the Alps
    return write_raster(path, pixels.astype(np.uint8)[None], dtype="Byte", block=(256, 256),
                        geotransform=(origin_x, 60.0, 0.0, origin_y, 0.0, -60.0),
                        crs="EPSG:3857", nodata=255, compress="DEFLATE")


def geostationary_full_disk(path):
    """A full disk seen from geostationary orbit: data on the Earth, 0 in space, no nodata."""
    size = 500
    extent = 5_434_177.815  # the disk's half-width in metres for this height and ellipsoid
    pixel = 2 * extent / size
    y, x = np.mgrid[0:size, 0:size].astype(np.float64)
    east = -extent + (x + 0.5) * pixel
    north = extent - (y + 0.5) * pixel
    source = osr.SpatialReference()
    source.SetFromUserInput(GEOS_FULL_DISK)
    target = osr.SpatialReference()
    target.SetFromUserInput("EPSG:4326")
    target.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    transform = osr.CoordinateTransformation(source, target)
    points = np.array(transform.TransformPoints(np.column_stack([east.ravel(), north.ravel()])))
    lon, lat = points[:, 0].reshape(size, size), points[:, 1].reshape(size, size)
    on_earth = np.isfinite(lon) & np.isfinite(lat) & (np.abs(lon) <= 360)
    field = 500 + 300 * np.cos(np.radians(np.where(on_earth, lat, 0)) * 3) + \
        100 * np.sin(np.radians(np.where(on_earth, lon, 0)) * 5)
    pixels = np.where(on_earth, field, 0.0).astype(np.float32)
    return write_raster(path, pixels[None], block=(256, 256),
                        geotransform=(-extent, pixel, 0.0, extent, 0.0, -pixel),
                        crs=GEOS_FULL_DISK)


def whole_globe(path):
    """Every longitude and latitude, half-degree pixels."""
    return write_raster(path, smooth_field(360, 720, 4).astype(np.float32)[None],
                        block=(256, 256), geotransform=(-180.0, 0.5, 0.0, 90.0, 0.0, -0.5),
                        crs="EPSG:4326")


def across_antimeridian(path):
    """A geographic strip whose longitudes run from 170° to 188°."""
    return write_raster(path, smooth_field(400, 360, 5).astype(np.float32)[None],
                        block=(256, 256), geotransform=(170.0, 0.05, 0.0, 0.0, 0.0, -0.05),
                        crs="EPSG:4326")


def world_to_the_poles(path):
    """A world raster reaching ±90°, one-degree pixels."""
    return write_raster(path, smooth_field(180, 360, 6).astype(np.float32)[None],
                        block=(256, 256), geotransform=(-180.0, 1.0, 0.0, 90.0, 0.0, -1.0),
                        crs="EPSG:4326")


Scene = namedtuple("Scene", "make target")

SCENES = {
    "utm_nodata_border_to_4326": Scene(utm_with_nodata_border, "EPSG:4326"),
    "hillshade_3857_to_utm": Scene(hillshade_web_mercator, "EPSG:32632"),
    "geostationary_disk_to_4326": Scene(geostationary_full_disk, "EPSG:4326"),
    "globe_to_mollweide": Scene(whole_globe, "ESRI:54009"),
    "globe_to_robinson": Scene(whole_globe, "ESRI:54030"),
    "antimeridian_to_3832": Scene(across_antimeridian, "EPSG:3832"),
    "world_to_web_mercator": Scene(world_to_the_poles, "EPSG:3857"),
}


def same_as_reprojection(stacked, reprojected):
    """A stack resamples its files on the host; a reprojection warps on the device, whose fused
    multiply-adds may round the last place differently."""
    if gridmill.backend() == "cpu":
        return np.array_equal(stacked, reprojected)
    return np.allclose(stacked, reprojected, rtol=1e-6, atol=0)


def gdalwarp_on_grid(src, info, resampling, out, exact, nodata=NODATA, fixed_scale=True):
    """gdalwarp onto the grid that `info` describes, as float32: exact (-et 0) or with its default
    approximation (-et 0.125). With fixed_scale its kernels keep their own width (XSCALE=1,
    YSCALE=1); without, they widen by its scale, which is the whole grid's when the grid is small
    enough to be one warp chunk."""
    gt = info["geotransform"]
    width, height = info["width"], info["height"]
    bounds = (gt[0], gt[3] + gt[5] * height, gt[0] + gt[1] * width, gt[3])
    gdal.Warp(str(out), src, format="GTiff", dstSRS=info["crs"], outputBounds=bounds,
              width=width, height=height, resampleAlg=resampling, dstNodata=nodata,
              outputType=gdal.GDT_Float32, errorThreshold=0 if exact else 0.125,
              warpOptions=["XSCALE=1", "YSCALE=1"] if fixed_scale else [])
    return gdal.Open(str(out)).ReadAsArray().astype(np.float32)


def gdalwarp_every_band(src, info, resampling, out, exact, nodata, output_type):
    """Every band of `src` warped by gdalwarp onto the grid of `info` as `output_type` (a GDAL
    type), exact (-et 0) or with its default approximation, without its per-chunk kernel
    scaling."""
    gt, width, height = info["geotransform"], info["width"], info["height"]
    bounds = (gt[0], gt[3] + gt[5] * height, gt[0] + gt[1] * width, gt[3])
    return gdal.Warp(str(out), src, format="GTiff", dstSRS=info["crs"], outputBounds=bounds,
                     width=width, height=height, resampleAlg=resampling, dstNodata=nodata,
                     errorThreshold=0 if exact else 0.125, outputType=output_type,
                     warpOptions=["XSCALE=1", "YSCALE=1"]).ReadAsArray()


Agreement = namedtuple("Agreement", "footprint footprint_limit error error_limit")


def _differences(candidate, exact, nodata):
    data_candidate = candidate != nodata
    data_exact = exact != nodata
    footprint = int(np.count_nonzero(data_candidate != data_exact))
    both = data_candidate & data_exact
    relative = np.abs(candidate[both].astype(np.float64) - exact[both]) / np.maximum(
        np.abs(exact[both].astype(np.float64)), 1.0)
    error = float(np.percentile(relative, 99.9)) if relative.size else 0.0
    return footprint, error


def agreement(ours, exact, default, nodata=NODATA, frame=2):
    """How far `ours` is from exact gdalwarp, and how far it may be.

    Footprint: pixels that are nodata in one and data in the other, at most twice gdalwarp's own
    count between exact and default or 0.2 % of the data pixels. Error: the 99.9th percentile of
    |ours - exact| / max(|exact|, 1) on pixels that are data in both, at most 1.5 times gdalwarp's
    own plus 1e-6. A frame of `frame` pixels is left out.
    """
    inner = (slice(frame, -frame), slice(frame, -frame))
    ours, exact, default = ours[inner], exact[inner], default[inner]
    footprint, error = _differences(ours, exact, nodata)
    default_footprint, default_error = _differences(default, exact, nodata)
    data_pixels = int(np.count_nonzero(exact != nodata))
    return Agreement(footprint, max(2 * default_footprint, 0.002 * data_pixels),
                     error, 1.5 * default_error + 1e-6)
