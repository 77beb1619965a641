"""Device backend selection through GRIDMILL_DEVICE and gridmill.backend(), and the warning when
`auto` passes over a CUDA device that is present but unusable.

The selection is made once per process, so every case runs in a fresh interpreter. CUDA builds
read a test hook, GRIDMILL_TEST_CUDA_PROBE = "absent:<text>" | "unusable:<text>", that stands in
for the probe of the device: the fallback is tested on machines with a GPU and without one.
"""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from rasters import read_bands

WARNING = "CUDA device present but unusable, using the CPU: "
NO_CUDA_SUPPORT = "CUDA error: this build has no CUDA support"
HOOK = "GRIDMILL_TEST_CUDA_PROBE"

# Imports the module (which must not select a backend), then reports each backend() call and the
# warnings issued, every one of them (the "always" filter leaves counting them to the module).
BACKEND_CALLS = """
    import json, os, sys, warnings
    import gridmill
    outcomes = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for value in sys.argv[1:]:
            if value != "-":
                os.environ["GRIDMILL_DEVICE"] = value
            try:
                outcomes.append(["ok", gridmill.backend()])
            except Exception as error:
                outcomes.append([type(error).__name__, str(error)])
    warned = [[w.category.__name__, str(w.message)] for w in caught]
    print(json.dumps([outcomes, warned]))
"""


def run_child(code, *args, device=None, probe=None):
    """Runs `code` in a fresh interpreter with GRIDMILL_DEVICE=device and the probe hook set to
    `probe` (None: unset); returns what it printed, read as JSON."""
    env = dict(os.environ)
    for name, value in (("GRIDMILL_DEVICE", device), (HOOK, probe)):
        env.pop(name, None)
        if value is not None:
            env[name] = value
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def backend_calls(device, *later_values, probe=None):
    """Outcomes of backend() with GRIDMILL_DEVICE=device (None: unset), then after setting each of
    later_values ("-": leave as is) within the same process; and the warnings issued."""
    outcomes, warned = run_child(BACKEND_CALLS, "-", *later_values, device=device, probe=probe)
    return [tuple(outcome) for outcome in outcomes], [tuple(warning) for warning in warned]


@pytest.fixture(scope="module")
def cuda_request():
    """What GRIDMILL_DEVICE=cuda gives on this machine: ("ok", "cuda") or the error."""
    outcomes, warned = backend_calls("cuda")
    assert warned == []
    return outcomes[0]


@pytest.fixture(scope="module")
def cuda_usable(cuda_request):
    return cuda_request == ("ok", "cuda")


@pytest.fixture
def cuda_build(cuda_request):
    if cuda_request == ("CudaError", NO_CUDA_SUPPORT):
        pytest.skip("the probe hook is read by CUDA builds only")


def test_auto_takes_cuda_exactly_when_it_is_usable(cuda_request, cuda_usable):
    outcomes, warned = backend_calls(None)
    if cuda_usable:
        assert (outcomes, warned) == ([("ok", "cuda")], [])
        return
    assert outcomes == [("ok", "cpu")]
    kind, message = cuda_request
    assert kind == "CudaError"
    if message == NO_CUDA_SUPPORT:
        assert warned == []
    else:
        # A device present but unusable is named once, in the words of the runtime that the cuda
        # request reports; no device at all is not worth a warning.
        reason = message.removeprefix("CUDA error: ")
        assert warned in ([], [("RuntimeWarning", WARNING + reason)])


@pytest.mark.parametrize("device", ["auto", "", "cpu"])
def test_explicit_choices(device, cuda_usable):
    expected = "cuda" if cuda_usable and device != "cpu" else "cpu"
    assert backend_calls(device)[0] == [("ok", expected)]


def test_cuda_request_without_cuda_raises_cuda_error(cuda_request, cuda_usable):
    if cuda_usable:
        return
    kind, message = cuda_request
    assert kind == "CudaError"
    assert message.startswith("CUDA error: ")
    # The runtime's own text in a CUDA build; the build's own statement otherwise.
    assert len(message) > len("CUDA error: ")


@pytest.mark.parametrize("device", ["gpu", "CPU", "cuda0", "0"])
def test_invalid_value_names_the_allowed_values(device):
    assert backend_calls(device)[0] == [
        ("GridmillError", f"GRIDMILL_DEVICE must be auto, cpu or cuda (got '{device}')")
    ]


def test_selection_is_made_once_per_process():
    # Later changes of the variable do not change the backend once it is selected...
    assert backend_calls("cpu", "bogus", "cuda")[0] == [("ok", "cpu")] * 3
    # ...but a selection that failed is made again at the next call.
    assert backend_calls("bogus", "cpu")[0] == [
        ("GridmillError", "GRIDMILL_DEVICE must be auto, cpu or cuda (got 'bogus')"),
        ("ok", "cpu"),
    ]


NO_IMAGE = "no kernel image is available for execution on the device"
NO_DEVICE = "no CUDA-capable device is detected"


@pytest.mark.parametrize(
    "device, probe, outcome, warned",
    [
        ("auto", f"unusable:{NO_IMAGE}", ("ok", "cpu"), [("RuntimeWarning", WARNING + NO_IMAGE)]),
        ("auto", f"absent:{NO_DEVICE}", ("ok", "cpu"), []),
        # A failed cuda request warns of nothing, and raises again at the next call.
        ("cuda", f"unusable:{NO_IMAGE}", ("CudaError", f"CUDA error: {NO_IMAGE}"), []),
        ("cuda", f"absent:{NO_DEVICE}", ("CudaError", f"CUDA error: {NO_DEVICE}"), []),
        # cpu never probes.
        ("cpu", f"unusable:{NO_IMAGE}", ("ok", "cpu"), []),
        ("cpu", "usable", ("ok", "cpu"), []),
        # A usable device cannot be injected: the engines would run CUDA code.
        (None, "usable", ("GridmillError", f"{HOOK} must be absent:<text> or unusable:<text> "
                                          "(got 'usable')"), []),
    ],
)
def test_injected_probe(cuda_build, device, probe, outcome, warned):
    assert backend_calls(device, "-", "-", probe=probe) == ([outcome] * 3, warned)


# Executes to every destination, asking for the backend in between and at the end; records every
# warning.
EXECUTIONS = """
    import json, sys, warnings
    import numpy as np
    import gridmill
    source, folder = sys.argv[1:3]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        chain = gridmill.open(source).algebra("B1 * 2 - B2")
        np.save(f"{folder}/to_memory.npy", chain.to_memory().data())
        backends = [gridmill.backend(), gridmill.backend()]
        chain.save_local(f"{folder}/saved.tif")
        queue = chain.iter_begin(2)
        chunks = []
        while (chunk := queue.next()) is not None:
            chunks.append((chunk["y_offset"], chunk["data"]))
        chunks.sort(key=lambda chunk: chunk[0])
        np.save(f"{folder}/streamed.npy", np.concatenate([data for _, data in chunks]))
        backends.append(gridmill.backend())
    print(json.dumps([backends, [[w.category.__name__, str(w.message)] for w in caught]]))
"""


def test_unusable_device_warns_once_and_the_cpu_computes(cuda_build, sample_raster, tmp_path):
    backends, warned = run_child(EXECUTIONS, sample_raster.path, tmp_path,
                                 probe=f"unusable:{NO_IMAGE}")
    assert backends == ["cpu"] * 3
    assert warned == [["RuntimeWarning", WARNING + NO_IMAGE]]
    pixels = sample_raster.pixels
    expected = pixels[0] * np.float32(2) - pixels[1]
    np.testing.assert_array_equal(np.load(tmp_path / "to_memory.npy"), expected)
    np.testing.assert_array_equal(read_bands(tmp_path / "saved.tif")[0], expected)
    np.testing.assert_array_equal(np.load(tmp_path / "streamed.npy"), expected)


ERROR_FILTER = """
    import json, warnings
    import gridmill
    warnings.simplefilter("error")
    outcomes = []
    for _ in range(2):
        try:
            outcomes.append(["ok", gridmill.backend()])
        except Exception as error:
            outcomes.append([type(error).__name__, str(error)])
    print(json.dumps(outcomes))
"""


def test_error_filter_raises_the_warning(cuda_build):
    """The warning turned into an exception is raised by the call; it was said, so once only."""
    outcomes = run_child(ERROR_FILTER, probe=f"unusable:{NO_IMAGE}")
    assert outcomes == [["RuntimeWarning", WARNING + NO_IMAGE], ["ok", "cpu"]]


# The parent selects and is warned, then forks a child that changes what the hook injects: the
# child must select again (probing anew) and say why once more; the parent says nothing more.
FORKED_CHILD = """
    import json, multiprocessing, os, warnings
    import gridmill

    def messages(caught):
        return [str(w.message) for w in caught]

    def child_main(connection):
        os.environ["GRIDMILL_TEST_CUDA_PROBE"] = "unusable:the child's reason"
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            backends = [gridmill.backend(), gridmill.backend()]
        connection.send([backends, messages(caught)])

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        backends = [gridmill.backend()]
        context = multiprocessing.get_context("fork")
        receiver, sender = context.Pipe(duplex=False)
        child = context.Process(target=child_main, args=(sender,))
        child.start()
        in_child = receiver.recv()
        child.join()
        backends.append(gridmill.backend())
    print(json.dumps({"parent": [backends, messages(caught)], "child": in_child,
                      "exitcode": child.exitcode}))
"""


def test_forked_child_selects_again(cuda_build):
    printed = run_child(FORKED_CHILD, probe="unusable:the parent's reason")
    assert printed == {
        "parent": [["cpu", "cpu"], [WARNING + "the parent's reason"]],
        "child": [["cpu", "cpu"], [WARNING + "the child's reason"]],
        "exitcode": 0,
    }
