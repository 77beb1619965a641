"""The gridmill command: each option gives the file the same chain gives through the Python API,
byte for byte; exit statuses 0, 1, 2 and 130; a progress bar on a terminal only."""

import json
import os
import pty
import select
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from processes import child_environment
from rasters import UTM_GEOTRANSFORM, sample_values, write_raster
from s3_server import s3_environment, s3_server  # noqa: F401

WIDTH, HEIGHT = 120, 90
X0, PIXEL, Y0 = UTM_GEOTRANSFORM[0], UTM_GEOTRANSFORM[1], UTM_GEOTRANSFORM[3]


def square(x0, y0, x1, y1):
    return {"type": "Polygon",
            "coordinates": [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]]}


# Polygons in the scene's CRS (UTM 33N), and one in longitude and latitude around its middle.
WEST = square(X0 + 5 * PIXEL, Y0 - 80 * PIXEL, X0 + 50 * PIXEL, Y0 - 10 * PIXEL)
EAST = square(X0 + 70 * PIXEL, Y0 - 60 * PIXEL, X0 + 110 * PIXEL, Y0 - 30 * PIXEL)


def lon_lat_square():
    """A square of about 40 pixels around the scene's centre, in EPSG:4326."""
    transform = gdal.Transformer(None, None, ["SRC_SRS=EPSG:32633", "DST_SRS=EPSG:4326"])
    centre_x, centre_y = X0 + WIDTH / 2 * PIXEL, Y0 - HEIGHT / 2 * PIXEL
    corners = [transform.TransformPoint(0, centre_x + dx * PIXEL, centre_y + dy * PIXEL)[1]
               for dx, dy in ((-20, -20), (20, 20))]
    (lon0, lat0, _), (lon1, lat1, _) = corners
    return square(lon0, lat0, lon1, lat1)


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cli")
    bands = sample_values("Float32", (3, HEIGHT, WIDTH), seed=5)
    bands[:, :4, :] = -9999.0
    return write_raster(folder / "scene.tif", bands, block=(32, 32), nodata=-9999.0)


@pytest.fixture(scope="module")
def west_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("polygons") / "west.geojson"
    path.write_text(json.dumps({"type": "Feature", "properties": {}, "geometry": WEST}))
    return str(path)


def geotiff_description(path):
    """What GDAL reads of a GeoTIFF: every stored sample's bytes, the georeferencing, the bands'
    type and nodata, the layout. Tiles may be stored in the order the workers finished them, so
    the files' own bytes may differ between two runs."""
    dataset = gdal.Open(str(path))
    band = dataset.GetRasterBand(1)
    return {
        "samples": dataset.ReadRaster(),
        "size": (dataset.RasterXSize, dataset.RasterYSize, dataset.RasterCount),
        "type": band.DataType,
        "nodata": [dataset.GetRasterBand(b + 1).GetNoDataValue()
                   for b in range(dataset.RasterCount)],
        "geotransform": dataset.GetGeoTransform(),
        "crs": dataset.GetProjectionRef(),
        "block": band.GetBlockSize(),
        "overviews": band.GetOverviewCount(),
        "structure": dataset.GetMetadata("IMAGE_STRUCTURE"),
    }


def gridmill_command(*args):
    return [sys.executable, "-m", "gridmill", *map(str, args)]


def run_cli(*args, timeout=120):
    return subprocess.run(gridmill_command(*args), capture_output=True, text=True,
                          timeout=timeout, env=child_environment())


# (command-line options, the same chain and save options through the Python API)
SAME_AS_PYTHON = {
    "one expression": (["-a", "B1 + B2 * 2"], lambda c: (c.algebra("B1 + B2 * 2"), {})),
    "gdal_calc spelling": (["--calc", "B3 - B1"], lambda c: (c.algebra("B3 - B1"), {})),
    "several expressions": (["-a", "B1", "-a", "B2 / B3"],
                            lambda c: (c.algebra(["B1", "B2 / B3"]), {})),
    "algebra nodata": (["-a", "B1 / B2", "--nodata", "-1"],
                       lambda c: (c.algebra("B1 / B2", nodata=-1), {})),
    "clip file and fill": (["--clip", "{west}", "--fill", "7"],
                           lambda c: (c.clip(json.dumps(WEST), fill=7), {})),
    "clips unite": (["--clip", "{west}", "--clip", json.dumps(EAST)],
                    lambda c: (c.clip(WEST).clip(EAST), {})),
    "clip crs": (["--clip", "{lonlat}", "--clip-crs", "EPSG:4326"],
                 lambda c: (c.clip(lon_lat_square(), crs="EPSG:4326"), {})),
    "reproject gdalwarp spellings": (
        ["-t_srs", "EPSG:4326", "-tr", "0.0002", "0.0002", "-r", "nearest", "--dstnodata", "-5"],
        lambda c: (c.reproject("EPSG:4326", 0.0002, 0.0002, resampling="nearest",
                                  nodata=-5), {})),
    "reproject extent": (
        ["--reproject", "EPSG:32633", "--res", "20", "20", "--te", X0, Y0 - 1200, X0 + 1500, Y0],
        lambda c: (c.reproject("EPSG:32633", 20, 20, te_xmin=X0, te_ymin=Y0 - 1200,
                                  te_xmax=X0 + 1500, te_ymax=Y0), {})),
    "overview level": (["-t_srs", "EPSG:4326", "-tr", "0.002", "0.002", "-ovr", "NONE"],
                       lambda c: (c.reproject("EPSG:4326", 0.002, 0.002, overviews="none"), {})),
    "gdal type name": (["-a", "B1 * 10", "-ot", "UInt16"],
                       lambda c: (c.algebra("B1 * 10"), {"dtype": "uint16"})),
    "byte": (["-a", "B1", "--ot", "Byte"], lambda c: (c.algebra("B1"), {"dtype": "uint8"})),
    "our type name": (["--ot", "int16"], lambda c: (c, {"dtype": "int16"})),
    "compression": (["--compress", "zstd", "--level", "3"],
                    lambda c: (c, {"compress": "zstd", "level": 3})),
    "cog": (["-a", "B2", "--cog"], lambda c: (c.algebra("B2"), {"cog": True})),
}


@pytest.mark.parametrize("options, python", SAME_AS_PYTHON.values(), ids=SAME_AS_PYTHON.keys())
def test_option_gives_the_python_chains_file(scene, west_file, tmp_path, options, python):
    lonlat = tmp_path / "lonlat.geojson"
    lonlat.write_text(json.dumps(lon_lat_square()))
    files = {"{west}": west_file, "{lonlat}": str(lonlat)}
    options = [files.get(str(option), str(option)) for option in options]
    done = run_cli("run", scene, *options, "-o", tmp_path / "cli.tif")
    assert done.returncode == 0, done.stderr
    assert done.stderr == "", "no bar and no message without a terminal"
    chain, save = python(gridmill.open(scene))
    chain.save_local(tmp_path / "python.tif", **save)
    assert geotiff_description(tmp_path / "cli.tif") == geotiff_description(
        tmp_path / "python.tif")


@pytest.fixture(scope="module")
def band_files(tmp_path_factory):
    """Two one-band files on the scene's grid and one of pixels twice as large."""
    folder = tmp_path_factory.mktemp("bands")
    bands = sample_values("UInt16", (3, HEIGHT, WIDTH), seed=6)
    coarse = (X0, 2 * PIXEL, 0.0, Y0, 0.0, -2 * PIXEL)
    return {
        "red": write_raster(folder / "red.tif", bands[0:1], dtype="UInt16", block=(32, 32)),
        "nir": write_raster(folder / "nir.tif", bands[1:2], dtype="UInt16", nodata=0),
        "coarse": write_raster(folder / "coarse.tif", bands[2:3, ::2, ::2].astype(np.float32),
                               geotransform=coarse),
    }


# (command-line sources and options, the same stack and chain through the Python API)
STACKED = {
    "files in order": (
        ["{red}", "{nir}", "-a", "(B2 - B1) / (B2 + B1)"],
        lambda f: gridmill.stack([f["red"], f["nir"]]).algebra("(B2 - B1) / (B2 + B1)")),
    "named files": (
        ["red={red}", "nir={nir}", "-a", "(nir - red) / (nir + red)", "--nodata", "-1"],
        lambda f: gridmill.stack({"red": f["red"], "nir": f["nir"]}).algebra(
            "(nir - red) / (nir + red)", nodata=-1)),
    "one named file": (["nir={nir}", "-a", "nir * 2"],
                       lambda f: gridmill.stack({"nir": f["nir"]}).algebra("nir * 2")),
    "grid options": (
        ["{red}", "{coarse}", "--stack-res", "45", "45", "--stack-r", "average", "--stack-ovr",
         "NONE", "-a", "B2 - B1"],
        lambda f: gridmill.stack([f["red"], f["coarse"]], resolution=(45, 45),
                                 resampling="average", overviews="none").algebra("B2 - B1")),
    "extent and a reprojection": (
        ["{red}", "{coarse}", "--stack-te", X0 + 300, Y0 - 2400, X0 + 3000, Y0 - 300,
         "--stack-r", "bilinear", "-t_srs", "EPSG:4326", "-r", "nearest"],
        lambda f: gridmill.stack([f["red"], f["coarse"]],
                                 bounds=(X0 + 300, Y0 - 2400, X0 + 3000, Y0 - 300),
                                 resampling="bilinear").reproject("EPSG:4326",
                                                                  resampling="nearest")),
}


@pytest.mark.parametrize("options, python", STACKED.values(), ids=STACKED.keys())
def test_several_sources_give_the_python_stacks_file(band_files, tmp_path, options, python):
    options = [str(option).format(**band_files) for option in options]
    done = run_cli("run", *options, "-o", tmp_path / "cli.tif")
    assert done.returncode == 0, done.stderr
    python(band_files).save_local(tmp_path / "python.tif")
    assert geotiff_description(tmp_path / "cli.tif") == geotiff_description(
        tmp_path / "python.tif")


def test_an_s3_destination_is_uploaded(s3_environment, scene, request):
    destination = f"s3://{s3_environment.bucket}/{request.node.name}.tif"
    done = run_cli("run", scene, "-a", "B1 * B2", "--ot", "Float64", "-o", destination)
    assert done.returncode == 0, done.stderr
    uploaded = gridmill.open(destination).to_memory(dtype="float64")
    expected = gridmill.open(scene).algebra("B1 * B2").to_memory(dtype="float64")
    assert uploaded.dtype == np.float64
    np.testing.assert_array_equal(uploaded.data()[0], expected.data())


def test_module_and_script_spellings_agree(scene, tmp_path):
    script = os.path.join(os.path.dirname(sys.executable), "gridmill")
    if not os.path.exists(script):
        pytest.skip("the console script is installed by pip install, not by the build tree")
    done = subprocess.run([script, "info", scene], capture_output=True, text=True,
                          env=child_environment())
    assert done.returncode == 0, done.stderr
    assert done.stdout == run_cli("info", scene).stdout


def test_info_reports_the_file_as_gdal_reads_it(scene):
    done = run_cli("info", scene, "--json")
    assert done.returncode == 0, done.stderr
    info = json.loads(done.stdout)
    dataset = gdal.Open(scene)
    band = dataset.GetRasterBand(1)
    assert (info["width"], info["height"], info["count"]) == (WIDTH, HEIGHT, 3)
    assert info["band_types"] == ["Float32"] * 3
    assert info["nodata"] == [band.GetNoDataValue()] * 3
    assert info["geotransform"] == list(dataset.GetGeoTransform())
    assert info["crs"] == dataset.GetProjectionRef()
    assert info["tiled"] and info["block"] == band.GetBlockSize()
    assert info["overviews"] == band.GetOverviewCount()
    assert info["direct_input"] is None

    text = run_cli("info", scene).stdout
    assert f"{WIDTH} x {HEIGHT}, 3 band(s)" in text
    assert "(EPSG:32633)" in text and "Direct input:  yes" in text


def test_info_says_why_the_direct_input_does_not_read_a_file(tmp_path):
    path = write_raster(tmp_path / "jpeg.tif", sample_values("Byte", (1, 64, 64)), dtype="Byte",
                        compress="JPEG")
    info = json.loads(run_cli("info", path, "--json").stdout)
    assert info["compression"] == "JPEG"
    assert "JPEG" in info["direct_input"]
    assert "Direct input:  no (" in run_cli("info", path).stdout


FAILURES = {
    "missing source": (["run", "{missing}", "-o", "{out}"], "Cannot open"),
    "bad expression": (["run", "{scene}", "-a", "B1 +", "-o", "{out}"], "xpression"),
    "band beyond the source": (["run", "{scene}", "-a", "B9", "-o", "{out}"], "B9"),
    "missing clip file": (["run", "{scene}", "--clip", "{missing}", "-o", "{out}"], "missing"),
    "bad compression": (["run", "{scene}", "--compress", "jpeg2000", "-o", "{out}"], "jpeg2000"),
    "info of a missing file": (["info", "{missing}"], "Cannot open"),
}


@pytest.mark.parametrize("args, reason", FAILURES.values(), ids=FAILURES.keys())
def test_failure_is_one_line_and_status_1(scene, tmp_path, args, reason):
    out = tmp_path / "out.tif"
    args = [a.format(scene=scene, missing=tmp_path / "missing.tif", out=out) for a in args]
    done = run_cli(*args)
    assert done.returncode == 1
    assert done.stderr.startswith("gridmill: ") and done.stderr.count("\n") == 1, done.stderr
    assert reason in done.stderr
    assert not out.exists()


BAD_ARGUMENTS = {
    "no output": ["run", "{scene}"],
    "no command": [],
    "unknown option": ["run", "{scene}", "--frobnicate", "-o", "{out}"],
    "res alone": ["run", "{scene}", "--res", "1", "1", "-o", "{out}"],
    "nodata without algebra": ["run", "{scene}", "--nodata", "0", "-o", "{out}"],
    "fill without clip": ["run", "{scene}", "--fill", "0", "-o", "{out}"],
    "unknown type": ["run", "{scene}", "--ot", "CFloat32", "-o", "{out}"],
    "res of one number": ["run", "{scene}", "-t_srs", "EPSG:4326", "-tr", "1", "-o", "{out}"],
    "level not a number": ["run", "{scene}", "--level", "high", "-o", "{out}"],
    "stack option for one file": ["run", "{scene}", "--stack-res", "10", "10", "-o", "{out}"],
    "some files named": ["run", "a={scene}", "{scene}", "-o", "{out}"],
    "a name given twice": ["run", "a={scene}", "a={scene}", "-o", "{out}"],
    "a name that is a band": ["run", "B1={scene}", "-o", "{out}"],
    "a name that is a function": ["run", "sqrt={scene}", "{scene}", "-o", "{out}"],
    "unknown stack resampling": ["run", "{scene}", "{scene}", "--stack-r", "blur", "-o", "{out}"],
    "bad stack extent": ["run", "{scene}", "{scene}", "--stack-te", "1", "1", "0", "0", "-o",
                         "{out}"],
}


@pytest.mark.parametrize("args", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments_show_usage_and_status_2(scene, tmp_path, args):
    out = tmp_path / "out.tif"
    done = run_cli(*[a.format(scene=scene, out=out) for a in args])
    assert done.returncode == 2
    assert "usage: gridmill" in done.stderr
    assert not out.exists()


def test_help_shows_examples():
    done = run_cli("run", "--help")
    assert done.returncode == 0
    assert "examples:" in done.stdout and "-t_srs" in done.stdout


@pytest.fixture(scope="module")
def large_source(tmp_path_factory):
    # Large enough that the run is still going when the signal arrives.
    bands = sample_values("UInt16", (2, 16000, 4000), seed=21)
    return write_raster(tmp_path_factory.mktemp("large") / "large.tif", bands, dtype="UInt16",
                        block=(512, 512), compress="DEFLATE", predictor=2)


def restore_ctrl_c():
    # A shell that starts jobs in the background ignores SIGINT for them; Ctrl-C here must act.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_ctrl_c_exits_130_with_nothing_written(large_source, tmp_path):
    out = tmp_path / "out.tif"
    child = subprocess.Popen(gridmill_command("run", large_source, "-a", "B1 - B2 * 0.5",
                                              "-o", out),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=child_environment(), preexec_fn=restore_ctrl_c)
    try:
        # The run writes beside the output from its start: the signal comes while it runs.
        deadline = time.monotonic() + 60
        while not os.listdir(tmp_path) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert os.listdir(tmp_path), "the run started"
        os.kill(child.pid, signal.SIGINT)
        _, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 130, stderr
    assert stderr == "gridmill: interrupted\n"
    assert os.listdir(tmp_path) == [], "no output and no temporary file is left"


def read_terminal(master, child):
    """Everything the child writes to the terminal until it exits."""
    received = b""
    while True:
        ready, _, _ = select.select([master], [], [], 1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the child closed the terminal
                break
            if not chunk:
                break
            received += chunk
        elif child.poll() is not None:
            break
    return received.decode(errors="replace")


@pytest.mark.parametrize("quiet", [False, True], ids=["bar", "quiet"])
def test_bar_on_a_terminal_unless_quiet(scene, tmp_path, quiet):
    master, terminal = pty.openpty()
    args = ["run", scene, "-a", "B1", "-o", tmp_path / "out.tif"] + (["-q"] if quiet else [])
    child = subprocess.Popen(gridmill_command(*args), stdout=subprocess.DEVNULL,
                             stderr=terminal, env=child_environment())
    os.close(terminal)
    try:
        shown = read_terminal(master, child)
        assert child.wait(timeout=60) == 0, shown
    finally:
        os.close(master)
        child.kill()
    if quiet:
        assert shown == ""
    else:
        assert "100%" in shown and f"{HEIGHT}/{HEIGHT}" in shown
    expected = gridmill.open(scene).algebra("B1").to_memory().data()
    written = gdal.Open(str(tmp_path / "out.tif")).ReadAsArray()
    np.testing.assert_array_equal(written, expected)
