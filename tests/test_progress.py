"""progress= on the outputs that block their caller: a callable sees the rows arrive on the
calling thread; True shows tqdm's bar when tqdm is importable, else a plain bar on stderr."""

import threading

import numpy as np
import pytest

import gridmill
from processes import run_script
from s3_server import s3_environment, s3_server  # noqa: F401

# (name, run the chain with the progress argument)
BLOCKING_OUTPUTS = {
    "save_local": lambda chain, progress, tmp: chain.save_local(tmp / "out.tif",
                                                                progress=progress),
    "save_local cog": lambda chain, progress, tmp: chain.save_local(tmp / "out.tif", cog=True,
                                                                    progress=progress),
    "to_memory": lambda chain, progress, tmp: chain.to_memory(progress=progress),
}

CHAINS = {
    "algebra": lambda chain: chain.algebra("B1 - B2"),
    "reproject": lambda chain: chain.reproject("EPSG:4326"),
}


@pytest.mark.parametrize("make_chain", CHAINS.values(), ids=CHAINS.keys())
@pytest.mark.parametrize("run", BLOCKING_OUTPUTS.values(), ids=BLOCKING_OUTPUTS.keys())
def test_callable_sees_monotone_rows_on_the_calling_thread(sample_path, tmp_path, run,
                                                           make_chain):
    chain = make_chain(gridmill.open(sample_path))
    calls = []
    run(chain, lambda done, total: calls.append((done, total, threading.get_ident())), tmp_path)
    height = chain.get_info()["height"]
    done = [call[0] for call in calls]
    assert done == sorted(done) and done[-1] == height
    assert {call[1] for call in calls} == {height}
    assert {call[2] for call in calls} == {threading.get_ident()}


def test_save_s3_reports_its_rows_on_the_calling_thread(s3_environment, sample_path, tmp_path,
                                                        monkeypatch, request):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    chain = gridmill.open(sample_path).algebra("B1 - B2")
    destination = f"s3://{s3_environment.bucket}/{request.node.name}.tif"
    calls = []
    chain.save_s3(destination, progress=lambda *rows: calls.append((*rows, threading.get_ident())))
    height = chain.get_info()["height"]
    assert calls[-1][:2] == (height, height)
    assert [call[0] for call in calls] == sorted(call[0] for call in calls)
    assert {call[2] for call in calls} == {threading.get_ident()}
    np.testing.assert_array_equal(gridmill.open(destination).to_memory().data()[0],
                                  chain.to_memory().data())


def test_a_raising_callable_stops_the_run_and_writes_nothing(sample_path, tmp_path):
    def refuse(done, total):
        raise LookupError("enough")

    with pytest.raises(LookupError, match="enough"):
        gridmill.open(sample_path).save_local(tmp_path / "out.tif", progress=refuse)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("progress", [None, False])
def test_no_progress_changes_nothing(sample_path, progress):
    chain = gridmill.open(sample_path).algebra("B1 * 2")
    np.testing.assert_array_equal(chain.to_memory(progress=progress).data(),
                                  chain.to_memory().data())


@pytest.mark.parametrize("progress", [1, "yes", 0.5])
def test_other_progress_values_are_refused(sample_path, progress):
    with pytest.raises(TypeError, match="progress"):
        gridmill.open(sample_path).to_memory(progress=progress)


# A stand-in for tqdm.auto that records how it is driven, so the test runs without tqdm too.
FAKE_TQDM = """
    import sys, types
    record = []
    class tqdm:
        def __init__(self, total, **options):
            self.n = 0
            record.append(("total", total))
        def update(self, rows):
            self.n += rows
            record.append(("update", rows))
        def close(self):
            record.append(("close", self.n))
    auto = types.ModuleType("tqdm.auto")
    auto.tqdm = tqdm
    package = types.ModuleType("tqdm")
    package.auto = auto
    sys.modules.update({"tqdm": package, "tqdm.auto": auto})
"""

HIDDEN_TQDM = """
    import sys
    sys.modules["tqdm"] = None  # import tqdm raises ImportError
    record = None
"""

BAR_RUN = """
    import gridmill
    chain = gridmill.open(sys.argv[1])
    chain.to_memory(progress=True)
    print(record)
    print(chain.get_info()["height"])
"""


def test_true_drives_tqdm_when_importable(sample_path):
    done = run_script(FAKE_TQDM + BAR_RUN, sample_path)
    assert done.returncode == 0, done.stderr
    record, height = done.stdout.splitlines()
    record = eval(record)
    assert record[0] == ("total", int(height))
    assert sum(rows for kind, rows in record if kind == "update") == int(height)
    assert record[-1] == ("close", int(height))
    assert done.stderr == ""


def test_true_draws_a_plain_bar_without_tqdm(sample_path):
    done = run_script(HIDDEN_TQDM + BAR_RUN, sample_path)
    assert done.returncode == 0, done.stderr
    height = done.stdout.splitlines()[1]
    assert done.stderr.endswith(f"100% {height}/{height} rows\n")
