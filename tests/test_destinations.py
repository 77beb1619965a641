"""Where save_local writes: long names, symbolic links written through, permission bits kept,
refusals before anything is computed, and never a temporary file left behind."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from rasters import sample_values, write_raster

EXPRESSION = "B1 * 2"
UNPRIVILEGED = 65534  # nobody / nogroup


def expected_pixels(sample_raster):
    return sample_raster.pixels[0] * np.float32(2)


def read_output(path):
    return gdal.Open(str(path)).ReadAsArray()


def permission_bits(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.fixture
def corrupt_source(tmp_path):
    """A GeoTIFF that opens but whose tiles cannot be decoded: a save fails while computing."""
    bands = sample_values("Float32", (1, 128, 128), seed=5)
    path = write_raster(tmp_path / "corrupt.tif", bands, block=(32, 32), compress="DEFLATE")
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size // 3)
        f.write(b"\xff" * (size // 3))
    return path


@pytest.mark.parametrize("length", [250, 255])
def test_long_file_names(sample_raster, tmp_path, length):
    name = "n" * (length - len(".tif")) + ".tif"
    gridmill.open(sample_raster.path).algebra(EXPRESSION).save_local(str(tmp_path / name))
    np.testing.assert_array_equal(read_output(tmp_path / name), expected_pixels(sample_raster))
    assert os.listdir(tmp_path) == [name]


def test_bare_name_saves_in_the_working_folder(sample_raster, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    gridmill.open(sample_raster.path).algebra(EXPRESSION).save_local("out.tif")
    np.testing.assert_array_equal(read_output(tmp_path / "out.tif"),
                                  expected_pixels(sample_raster))
    assert os.listdir(tmp_path) == ["out.tif"]


@pytest.fixture
def link_folders(tmp_path):
    """Two folders: `links` holds the path the caller saves to, `data` the file it leads to."""
    links, data = tmp_path / "links", tmp_path / "data"
    links.mkdir()
    data.mkdir()
    return links, data


def make_links(links, data, targets):
    """Creates each link in `links`; "{data}" in a target stands for the data folder."""
    for name, target in targets.items():
        os.symlink(target.format(data=data), links / name)


# The links to make (name -> target) and whether data/real.tif exists before the save.
LINK_CASES = {
    "absolute": ({"out.tif": "{data}/real.tif"}, True),
    "relative": ({"out.tif": "../data/real.tif"}, True),
    "chain": ({"out.tif": "hop.tif", "hop.tif": "../data/real.tif"}, True),
    "dangling": ({"out.tif": "../data/real.tif"}, False),
}


@pytest.mark.parametrize("targets, existing", LINK_CASES.values(), ids=LINK_CASES.keys())
def test_save_writes_through_symbolic_links(sample_raster, link_folders, targets, existing):
    links, data = link_folders
    make_links(links, data, targets)
    if existing:
        (data / "real.tif").write_bytes(b"old")
        os.chmod(data / "real.tif", 0o640)
    chain = gridmill.open(sample_raster.path).algebra(EXPRESSION)
    chain.save_local(str(links / "out.tif"))
    for name, target in targets.items():
        assert os.readlink(links / name) == target.format(data=data)
    written = read_output(data / "real.tif")
    np.testing.assert_array_equal(written, chain.to_memory().data())
    np.testing.assert_array_equal(written, expected_pixels(sample_raster))
    if existing:
        assert permission_bits(data / "real.tif") == 0o640
    assert sorted(os.listdir(links)) == sorted(targets)
    assert os.listdir(data) == ["real.tif"]


def test_failed_save_through_a_link_leaves_its_target(corrupt_source, link_folders):
    links, data = link_folders
    make_links(links, data, {"out.tif": "../data/real.tif"})
    (data / "real.tif").write_bytes(b"precious")
    with pytest.raises(gridmill.CorruptBlockError, match="^Corrupt block in "):
        gridmill.open(corrupt_source).algebra("B1").save_local(str(links / "out.tif"))
    assert (data / "real.tif").read_bytes() == b"precious"
    assert os.listdir(links) == ["out.tif"]
    assert os.listdir(data) == ["real.tif"]


@pytest.mark.parametrize("mode", [None, 0o640, 0o600, 0o604, 0o751],
                         ids=["new", "0640", "0600", "0604", "0751"])
def test_permission_bits(sample_raster, tmp_path, mode):
    """A replaced file keeps its bits; a new one gets those of any new file (0666 less umask)."""
    out = tmp_path / "out.tif"
    if mode is not None:
        out.write_bytes(b"old")
        os.chmod(out, mode)
    gridmill.open(sample_raster.path).algebra(EXPRESSION).save_local(str(out))
    expected_mode = 0o666 & ~current_umask() if mode is None else mode
    assert permission_bits(out) == expected_mode
    np.testing.assert_array_equal(read_output(out), expected_pixels(sample_raster))
    assert os.listdir(tmp_path) == ["out.tif"]


@pytest.mark.parametrize(
    "make_destination, reason",
    [
        (lambda folder: (folder / "out.tif").mkdir(), "not a regular file"),
        (lambda folder: (os.symlink("b.tif", folder / "out.tif"),
                         os.symlink("out.tif", folder / "b.tif")),
         "too many levels of symbolic links"),
    ],
    ids=["folder", "link_loop"],
)
def test_refused_destinations(corrupt_source, tmp_path, make_destination, reason):
    """Refused before computing: the message is the refusal, not the source's read failure."""
    folder = tmp_path / "outputs"
    folder.mkdir()
    make_destination(folder)
    before = sorted(os.listdir(folder))
    out = str(folder / "out.tif")
    with pytest.raises(RuntimeError) as raised:
        gridmill.open(corrupt_source).algebra("B1").save_local(out)
    assert str(raised.value) == f"Cannot create output: {out}: {reason}"
    assert sorted(os.listdir(folder)) == before


def test_concurrent_saves_to_one_path(sample_raster, tmp_path):
    out = tmp_path / "out.tif"
    source = gridmill.open(sample_raster.path)
    band_sums = {"B1": [0], "B2": [1], "B3": [2], "B1 + B3": [0, 2]}
    with ThreadPoolExecutor(len(band_sums)) as pool:
        list(pool.map(lambda expression: source.algebra(expression).save_local(str(out)),
                      band_sums))
    written = read_output(out)
    candidates = [sample_raster.pixels[bands].sum(axis=0) for bands in band_sums.values()]
    assert any(np.array_equal(written, candidate) for candidate in candidates)
    assert os.listdir(tmp_path) == ["out.tif"]


# The permission cases, saved by an unprivileged user. Each: the mode of the `out` folder, the
# mode of the `links` folder when out is reached through links/out.tif -> ../out/out.tif (None:
# saved to out/out.tif directly), the owner and mode of an existing out/out.tif (None: none), and
# the reason of the refusal (None: the save succeeds).
CHILD = UNPRIVILEGED
ROOT = 0
UNPRIVILEGED_CASES = {
    "new_file": (0o777, None, None, None),
    "own_file_keeps_its_mode": (0o777, None, (CHILD, 0o640), None),
    "read_only_file": (0o777, None, (ROOT, 0o644), "permission denied"),
    "own_read_only_file": (0o777, None, (CHILD, 0o444), "permission denied"),
    "folder_not_writable": (0o555, None, None, "folder not writable"),
    "writable_file_in_locked_folder": (0o555, None, (CHILD, 0o666), "folder not writable"),
    "link_from_locked_folder": (0o777, 0o555, (CHILD, 0o600), None),
    "link_into_locked_folder": (0o555, 0o777, (CHILD, 0o666), "folder not writable"),
}

SAVE_IN_CHILD = """
import sys
import gridmill
source, out = sys.argv[1:]
try:
    gridmill.open(source).algebra("B1 * 2").save_local(out)
    print("saved")
except RuntimeError as error:
    print(error)
"""


@pytest.fixture
def shared_folder():
    """A folder under /tmp that the unprivileged user can reach (pytest's own may be 0700)."""
    folder = Path(tempfile.mkdtemp(prefix="gridmill-destinations-", dir="/tmp"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder)


def save_as_unprivileged_user(source, out, cwd):
    """save_local in a child process running as nobody, with the module this suite imports."""
    module_folder = str(Path(gridmill.__file__).parent.parent)
    python_path = os.pathsep.join(filter(None, [module_folder, os.environ.get("PYTHONPATH")]))
    result = subprocess.run(
        [sys.executable, "-c", SAVE_IN_CHILD, source, out],
        cwd=cwd, env=dict(os.environ, PYTHONPATH=python_path), capture_output=True, text=True,
        user=UNPRIVILEGED, group=UNPRIVILEGED, extra_groups=[], check=True,
    )
    return result.stdout.strip()


@pytest.mark.skipif(os.geteuid() != 0, reason="starting a child as another user needs root")
@pytest.mark.parametrize("out_mode, links_mode, existing, reason",
                         UNPRIVILEGED_CASES.values(), ids=UNPRIVILEGED_CASES.keys())
def test_permissions_of_an_unprivileged_user(sample_raster, corrupt_source, shared_folder,
                                             out_mode, links_mode, existing, reason):
    # A refusal runs on a source that cannot be decoded: its message, not a read failure, shows
    # that the check comes before any computing.
    source = shared_folder / "source.tif"
    shutil.copy(corrupt_source if reason else sample_raster.path, source)
    source.chmod(0o644)
    out_folder = shared_folder / "out"
    out_folder.mkdir()
    target = out_folder / "out.tif"
    if existing:
        owner, mode = existing
        target.write_bytes(b"precious")
        os.chown(target, owner, owner)
        target.chmod(mode)
    out_folder.chmod(out_mode)
    path = target
    if links_mode is not None:
        links = shared_folder / "links"
        links.mkdir()
        os.symlink("../out/out.tif", links / "out.tif")
        links.chmod(links_mode)
        path = links / "out.tif"

    outcome = save_as_unprivileged_user(str(source), str(path), shared_folder)

    if reason:
        assert outcome == f"Cannot create output: {path}: {reason}"
        assert os.listdir(out_folder) == (["out.tif"] if existing else [])
        if existing:
            assert target.read_bytes() == b"precious"
            assert permission_bits(target) == existing[1]
    else:
        assert outcome == "saved"
        assert os.listdir(out_folder) == ["out.tif"]
        np.testing.assert_array_equal(read_output(target), expected_pixels(sample_raster))
        expected_mode = existing[1] if existing else 0o666 & ~current_umask()
        assert permission_bits(target) == expected_mode
        assert os.stat(target).st_uid == UNPRIVILEGED
    if links_mode is not None:
        assert os.listdir(shared_folder / "links") == ["out.tif"]
        assert os.readlink(shared_folder / "links" / "out.tif") == "../out/out.tif"
