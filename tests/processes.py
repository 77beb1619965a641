"""Running a short Python script in a child process that imports gridmill like the tests do."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

TESTS = Path(__file__).parent


def child_environment(**extra):
    environment = dict(os.environ)
    paths = [str(TESTS)] + [p for p in sys.path if p]
    environment["PYTHONPATH"] = os.pathsep.join(paths)
    environment.update({key: str(value) for key, value in extra.items()})
    return environment


def run_script(script, *args, timeout=60, **environment):
    """Runs `script` (dedented) with `args` in sys.argv; returns the CompletedProcess."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
        capture_output=True, text=True, timeout=timeout, env=child_environment(**environment),
    )


def start_script(script, *args, **environment):
    """Starts `script` in a child with pipes for its output; returns the Popen."""
    return subprocess.Popen(
        [sys.executable, "-u", "-c", textwrap.dedent(script), *map(str, args)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=child_environment(**environment),
    )
