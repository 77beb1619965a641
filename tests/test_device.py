"""Device backend selection through GRIDMILL_DEVICE and gridmill.backend().

The selection is made once per process, so every case runs in a fresh interpreter.
"""

import json
import os
import subprocess
import sys

import pytest

# Imports the module (which must not select a backend), then reports each backend() call.
PROBE = """
import json, os, sys
import gridmill
outcomes = []
for value in sys.argv[1:]:
    if value != "-":
        os.environ["GRIDMILL_DEVICE"] = value
    try:
        outcomes.append(["ok", gridmill.backend()])
    except Exception as error:
        outcomes.append([type(error).__name__, str(error)])
print(json.dumps(outcomes))
"""


def backend_calls(device, *later_values):
    """Outcomes of backend() with GRIDMILL_DEVICE=device (None: unset), then after setting each of
    later_values ("-": leave as is) within the same process."""
    env = dict(os.environ)
    env.pop("GRIDMILL_DEVICE", None)
    if device is not None:
        env["GRIDMILL_DEVICE"] = device
    result = subprocess.run(
        [sys.executable, "-c", PROBE, "-", *later_values],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    return [tuple(outcome) for outcome in json.loads(result.stdout)]


@pytest.fixture(scope="module")
def automatic():
    """What auto selects on this machine ('cpu' where no usable GPU exists)."""
    return backend_calls(None)[0]


def test_auto_selects_the_cpu_without_a_usable_gpu(automatic):
    assert automatic == ("ok", "cpu")


@pytest.mark.parametrize("device", ["auto", "", "cpu"])
def test_explicit_choices(device, automatic):
    expected = "cpu" if device == "cpu" else automatic[1]
    assert backend_calls(device) == [("ok", expected)]


def test_cuda_request_without_cuda_raises_cuda_error(automatic):
    outcome = backend_calls("cuda")[0]
    if automatic == ("ok", "cuda"):
        assert outcome == ("ok", "cuda")
        return
    kind, message = outcome
    assert kind == "RuntimeError"
    assert message.startswith("CUDA error: ")
    # The runtime's own text in a CUDA build; the build's own statement otherwise.
    assert len(message) > len("CUDA error: ")


@pytest.mark.parametrize("device", ["gpu", "CPU", "cuda0", "0"])
def test_invalid_value_names_the_allowed_values(device):
    outcome = backend_calls(device)[0]
    assert outcome == (
        "RuntimeError",
        f"GRIDMILL_DEVICE must be auto, cpu or cuda (got '{device}')",
    )


def test_selection_is_made_once_per_process():
    # Later changes of the variable do not change the backend once it is selected...
    assert backend_calls("cpu", "bogus", "cuda") == [("ok", "cpu")] * 3
    # ...but a selection that failed is made again at the next call.
    assert backend_calls("bogus", "cpu") == [
        ("RuntimeError", "GRIDMILL_DEVICE must be auto, cpu or cuda (got 'bogus')"),
        ("ok", "cpu"),
    ]
