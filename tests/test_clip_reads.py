"""A clip reads only what it keeps: strips it keeps nothing of are neither read nor computed, blocks
it keeps no pixel of are neither fetched nor decoded, and a reprojection reads the source window of
the kept columns only. The kept pixels are those of the unclipped chain, bit for bit."""

import numpy as np
import pytest

import gridmill
from rasters import UTM_GEOTRANSFORM, write_raster
from s3_fault_server import FaultServer

X0, DX, _, Y0, _, DY = UTM_GEOTRANSFORM
SIZE = 384

LAYOUTS = {
    "tiles": dict(block=(32, 32), compress="DEFLATE"),
    "strips": dict(tiled=False, block=(None, 8), compress="DEFLATE"),
    "plain strips": dict(tiled=False, block=(None, 16)),
    "pixel tiles": dict(block=(16, 16), compress="DEFLATE", interleave="PIXEL"),
}


def star(seed, centre, radius, points=9):
    """A star-shaped polygon around `centre` (pixel coordinates), in the grid's CRS."""
    rng = np.random.default_rng(seed)
    angles = np.sort(rng.uniform(0, 2 * np.pi, points))
    radii = rng.uniform(0.3, 1.0, points) * radius
    ring = [[X0 + (centre[0] + r * np.cos(a)) * DX, Y0 + (centre[1] + r * np.sin(a)) * DY]
            for a, r in zip(angles, radii)]
    return {"type": "Polygon", "coordinates": [ring + [ring[0]]]}


POLYGONS = {
    "small field": star(1, (250.3, 120.7), 30),
    "two fields": {"type": "MultiPolygon",
                   "coordinates": [star(2, (60.2, 60.9), 25)["coordinates"],
                                   star(3, (300.6, 310.1), 40)["coordinates"]]},
    "large": star(4, (190.1, 200.4), 170, points=15),
    "outside": star(5, (-200.5, -200.5), 50),
}


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clip_reads")
    rng = np.random.default_rng(0)
    bands = rng.integers(1, 4000, (3, SIZE, SIZE)).astype(np.uint16)
    return {name: write_raster(folder / f"{name.replace(' ', '_')}.tif", bands, dtype="UInt16",
                               nodata=7, **layout)
            for name, layout in LAYOUTS.items()}


def kept_pixels(chain, geometry, **clip):
    """Where the clip keeps pixels: a chain whose every output pixel is 1 (or a reprojection's
    nodata), clipped with a fill of 0."""
    return chain.algebra("1").clip(geometry, fill=0, **clip).to_memory().data() != 0


def expect_clipped(chain, geometry, fill=-5.0, threads=None):
    unclipped = chain.to_memory().data()
    clipped = chain.clip(geometry, fill=fill)
    if threads is None:
        ours = clipped.to_memory().data()
    else:
        ours = clipped._compute_rows(0, unclipped.shape[-2], None, threads)
    keep = kept_pixels(chain, geometry)
    np.testing.assert_array_equal(ours, np.where(keep, unclipped, np.float32(fill)))
    return keep


@pytest.mark.parametrize("polygon", POLYGONS)
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("input", ["direct", "gdal"])
def test_band_math_keeps_the_unclipped_pixels(sources, monkeypatch, layout, polygon, input):
    monkeypatch.setenv("GRIDMILL_INPUT", input)
    chain = gridmill.open(sources[layout]).algebra(["B1 + 2 * B3", "B2"], nodata=-1)
    for threads in (1, 3):
        keep = expect_clipped(chain, POLYGONS[polygon], threads=threads)
    assert keep.any() == (polygon != "outside")


@pytest.mark.parametrize("method", ["nearest", "bilinear", "cubic", "lanczos", "average", "mode"])
@pytest.mark.parametrize("polygon", ["small field", "two fields", "large"])
@pytest.mark.parametrize("input", ["direct", "gdal"])
def test_a_reprojection_keeps_the_unclipped_pixels(sources, monkeypatch, method, polygon, input):
    """Polygons in the source grid's CRS, clipping the target grid: the kept columns' source
    window is found from the lattice nodes of their cells."""
    monkeypatch.setenv("GRIDMILL_INPUT", input)
    chain = gridmill.open(sources["tiles"]).reproject("EPSG:4326", resampling=method)
    geometry = POLYGONS[polygon]
    unclipped = chain.algebra("B1").to_memory().data()
    keep = kept_pixels(chain, geometry, crs="EPSG:32633")
    clipped = chain.clip(geometry, crs="EPSG:32633", fill=-5).algebra("B1")
    for threads in (1, 2):
        ours = clipped._compute_rows(0, unclipped.shape[0], None, threads)
        np.testing.assert_array_equal(ours, np.where(keep, unclipped, np.float32(-5)))


def test_a_clip_outside_the_raster_reads_no_block(sources, monkeypatch):
    with open(sources["tiles"], "rb") as file:
        data = file.read()
    monkeypatch.setenv("AWS_NO_SIGN_REQUEST", "YES")
    monkeypatch.setenv("AWS_REGION", "us-east-1")
    with FaultServer({"/bucket/scene.tif": data}) as server:
        monkeypatch.setenv("AWS_ENDPOINT_URL", f"http://127.0.0.1:{server.port}")
        chain = gridmill.open("s3://bucket/scene.tif").algebra("B1").clip(POLYGONS["outside"])
        result = chain.to_memory().data()
        assert len(server.requests) == 1  # the opening request alone
    assert (result == 0).all()


def bytes_fetched(monkeypatch, objects, run):
    """The bytes of each object ({"/bucket/key": bytes}) fetched by run(clipped) unclipped and
    clipped, each run against a fault server of its own, through the direct input."""
    monkeypatch.setenv("AWS_NO_SIGN_REQUEST", "YES")
    monkeypatch.setenv("AWS_REGION", "us-east-1")
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    fetched = {}
    for clipped in (False, True):
        with FaultServer(objects) as server:
            monkeypatch.setenv("AWS_ENDPOINT_URL", f"http://127.0.0.1:{server.port}")
            run(clipped)
            fetched[clipped] = [server.bytes_served(path) for path in objects]
    return fetched


@pytest.mark.parametrize("reproject", [False, True])
def test_a_small_field_fetches_a_small_share_of_the_bytes(tmp_path, monkeypatch, reproject):
    """A field of about 3 % of a noisy scene, over S3: the opening request's 64 KiB aside, the
    clipped run fetches the blocks under the field, a fraction of the unclipped run's."""
    rng = np.random.default_rng(1)
    bands = rng.integers(0, 60000, (1, 1024, 1024)).astype(np.uint16)
    path = write_raster(tmp_path / "noisy.tif", bands, dtype="UInt16", block=(64, 64),
                        compress="DEFLATE")
    field = star(6, (700.3, 300.6), 110)

    def run(clipped):
        chain = gridmill.open("s3://bucket/noisy.tif")
        if reproject:
            chain = chain.reproject("EPSG:4326")
        if clipped:
            chain = chain.clip(field, crs="EPSG:32633")
        chain.algebra("B1").to_memory()

    fetched = bytes_fetched(monkeypatch, {"/bucket/noisy.tif": open(path, "rb").read()}, run)
    assert fetched[True][0] <= 0.2 * fetched[False][0], fetched


@pytest.fixture(scope="module")
def stacked(sources, tmp_path_factory):
    """The three-band tiled file, a file on its lattice that covers part of it (striped), and a
    file of twice its pixel size half a pixel off it (resampled onto the stack's grid)."""
    folder = tmp_path_factory.mktemp("clip_stack")
    rng = np.random.default_rng(2)
    part = write_raster(folder / "part.tif", rng.uniform(-50, 50, (1, 260, 300)),
                        tiled=False, block=(None, 8), compress="DEFLATE",
                        geotransform=(X0 + 40 * DX, DX, 0.0, Y0 + 25 * DY, 0.0, DY))
    coarse = write_raster(folder / "coarse.tif", rng.uniform(0, 100, (1, 200, 200)),
                          block=(32, 32), compress="DEFLATE",
                          geotransform=(X0 + DX / 2, 2 * DX, 0.0, Y0, 0.0, 2 * DY))
    return [sources["tiles"], part, coarse]


@pytest.mark.parametrize("method", ["bilinear", "lanczos", "average"])
@pytest.mark.parametrize("polygon", POLYGONS)
@pytest.mark.parametrize("input", ["direct", "gdal"])
def test_a_stack_keeps_the_unclipped_pixels(stacked, monkeypatch, method, polygon, input):
    """The resampled file reads the part of the file under the kept columns only."""
    monkeypatch.setenv("GRIDMILL_INPUT", input)
    chain = gridmill.stack(stacked, resampling=method).algebra(
        ["B1 + 2 * B4", "B5 - B2"], nodata=-1)
    for threads in (1, 3):
        expect_clipped(chain, POLYGONS[polygon], threads=threads)


def test_a_small_field_of_a_stack_fetches_a_small_share_of_each_objects_bytes(tmp_path,
                                                                              monkeypatch):
    """The field's rows hold over a fifth of the scene: its columns are read, not whole rows, of
    the files on the grid's lattice and of the one resampled onto it (pixels twice as large, 8 x
    8 tiles, of which the field's rows hold 5 rows and its columns 4 columns). The unclipped run
    fetches each block about once: a worker resamples a run of strips, whose windows overlap."""
    rng = np.random.default_rng(3)
    objects = {}
    for name, size, pixel in (("red", 1024, DX), ("nir", 1024, DX), ("swir", 512, 2 * DX)):
        bands = rng.integers(0, 60000, (1, size, size)).astype(np.uint16)
        path = write_raster(tmp_path / f"{name}.tif", bands, dtype="UInt16", block=(64, 64),
                            compress="DEFLATE", geotransform=(X0, pixel, 0.0, Y0, 0.0, -pixel))
        objects[f"/bucket/{name}.tif"] = open(path, "rb").read()
    field = star(6, (700.3, 300.6), 110)

    def run(clipped):
        chain = gridmill.stack({name: f"s3://bucket/{name}.tif"
                                for name in ("red", "nir", "swir")}, resampling="bilinear")
        if clipped:
            chain = chain.clip(field, crs="EPSG:32633")
        chain.algebra("(nir - red) / (nir + red) + swir").to_memory()

    fetched = bytes_fetched(monkeypatch, objects, run)
    limits = {"/bucket/red.tif": 0.2, "/bucket/nir.tif": 0.2, "/bucket/swir.tif": 0.4}
    for (path, data), unclipped, clipped in zip(objects.items(), fetched[False], fetched[True]):
        assert unclipped <= 1.15 * len(data) + 64 * 1024, (path, fetched)
        assert clipped <= limits[path] * unclipped, (path, fetched)


@pytest.mark.parametrize("compress", ["deflate", "zstd", "lzw", "none"])
@pytest.mark.parametrize("dtype", ["float32", "uint8"])
def test_tiles_of_one_value_read_back_as_written(sources, tmp_path, compress, dtype):
    """A clip's fill fills whole tiles, and a constant band others: each such tile's bytes are
    encoded once and written wherever the value fills a tile."""
    from osgeo import gdal

    chain = gridmill.open(sources["tiles"]).algebra(["where(B1 > 2000, 9, 9)", "B2 / 20"]).clip(
        POLYGONS["two fields"], fill=4)
    out = tmp_path / "uniform.tif"
    chain.save_local(out, compress=compress, blocksize=32, dtype=dtype)
    expected = chain.to_memory(dtype=dtype).data()
    np.testing.assert_array_equal(gdal.Open(str(out)).ReadAsArray(), expected)
    assert (expected[0] == 9).any() and (expected == 4).any()
