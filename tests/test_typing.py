"""The package's type stubs: mypy --strict accepts typed use of the API and rejects misuse, with or
without dask and xarray installed, and the stubs name what the module defines at run time."""

import ast
import inspect
import os
import re
import subprocess
import sys
import venv
from pathlib import Path

import numpy as np
import pytest

import gridmill

pytest.importorskip("mypy")

PACKAGE = Path(gridmill.__file__).parent
STUB = PACKAGE / "__init__.pyi"
TYPED_USAGE = Path(__file__).parent / "typing" / "typed_usage.py"

# mypy's report of one line: "<file>:<line>: error|note: <message>  [<code>]".
REPORT_LINE = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): (?P<kind>error|note): (?P<message>.*)$")


def run_mypy(tmp_path, files, python_path=None, python_executable=None):
    """mypy --strict over `files`, from a fresh cache and no configuration but its own. The
    package comes from MYPYPATH (checked as strictly as the files), or, with `python_path`, from
    PYTHONPATH as an installed package."""
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n")
    env = {key: value for key, value in os.environ.items() if key not in ("MYPYPATH", "PYTHONPATH")}
    if python_path is None:
        env["MYPYPATH"] = str(PACKAGE.parent)
    else:
        env["PYTHONPATH"] = os.pathsep.join(str(path) for path in python_path)
    command = [sys.executable, "-m", "mypy", "--strict", "--config-file", str(config),
               "--cache-dir", str(tmp_path / "mypy-cache"), "--show-error-codes",
               "--no-color-output", "--no-error-summary", "--hide-error-context"]
    if python_executable is not None:
        command += ["--python-executable", str(python_executable)]
    completed = subprocess.run(command + [str(f) for f in files], cwd=tmp_path, env=env,
                               capture_output=True, text=True, timeout=300)
    # 0: no errors, 1: errors in the code; anything else (2, a crash) is mypy failing to check.
    assert completed.returncode in (0, 1) and not completed.stderr, completed.stderr
    reports = {}
    for line in completed.stdout.splitlines():
        match = REPORT_LINE.match(line)
        assert match, f"unexpected mypy output: {line!r}\n{completed.stdout}"
        key = (Path(match["file"]).name, int(match["line"]))
        reports.setdefault(key, []).append((match["kind"], match["message"]))
    return completed.returncode, reports, completed.stdout


# Each line of a snippet and what mypy must say of it: ("error", its code) or ("type", the type
# that reveal_type() reports). Nothing else may be reported.
PROBES = [
    ("import numpy as np", None),
    ("from numpy.typing import NDArray", None),
    ("import gridmill", None),
    ("chain = gridmill.open('scene.tif').algebra('B1 * 2')", None),
    ("reveal_type(chain)", ("type", "gridmill.Chain")),
    ("reveal_type(chain.reproject('EPSG:4326', nodata=0))", ("type", "gridmill.Chain")),
    ("reveal_type(chain.to_memory(dtype='uint16').data())",
     ("type", "numpy.ndarray[Any, numpy.dtype[Any]]")),
    ("reveal_type(chain.to_memory().width)", ("type", "int")),
    ("reveal_type(chain.get_info()['crs'])", ("type", "str")),
    ("reveal_type(chain.get_info()['geotransform'])", ("type", "list[float]")),
    ("reveal_type(chain.iter_begin().next())", ("type", "TypedDict(gridmill.Chunk, {")),
    ("reveal_type([c['y_offset'] for c in chain.iter_begin()])", ("type", "list[int]")),
    ("reveal_type(chain.to_dask())", ("type", "dask.array.core.Array")),
    ("reveal_type(chain.to_xarray(chunk_rows=512))", ("type", "xarray.core.dataarray.DataArray")),
    ("reveal_type(gridmill.backend())", ("type", "str")),
    ("gridmill.open(3)", ("error", "arg-type")),
    ("chain.to_memory().data().foo", ("error", "attr-defined")),
    ("chain.save_local('out.tif', dtype=3.5)", ("error", "arg-type")),
    ("chain.get_info()['depth']", ("error", "typeddict-item")),
    ("chain.iter_begin().next()['data']", ("error", "index")),
    ("chain.reproject('EPSG:4326', resampling=1)", ("error", "arg-type")),
    ("chain.reproject('EPSG:4326', res=10)", ("error", "call-arg")),
    ("chain.to_dask(chunk_rows='auto')", ("error", "arg-type")),
    ("chain.save_local('out.tif').data()", ("error", "func-returns-value")),
    ("chain.to_memory().width = 3", ("error", "misc")),
    ("import pathlib", None),
    ("chain.save_local(pathlib.Path('out.tif'), progress=True)", None),
    ("chain.to_memory(progress=lambda done, total: None)", None),
    ("chain.clip({'type': 'Polygon', 'coordinates': []}, crs='EPSG:4326')", None),
    ("chain.to_memory(progress='yes')", ("error", "arg-type")),
    ("chain.clip(3)", ("error", "arg-type")),
    ("chain.reproject(4326)", ("error", "arg-type")),
    ("bands = gridmill.stack({'red': 'b4.tif', 'nir': pathlib.Path('b8.tif')}, resolution=10)",
     None),
    ("reveal_type(bands.algebra('nir - red'))", ("type", "gridmill.Chain")),
    ("gridmill.stack(['b4.tif'], bounds=(0, 0, 1))", ("error", "arg-type")),
    ("gridmill.stack([3])", ("error", "list-item")),
]


@pytest.fixture(scope="module")
def checked(tmp_path_factory):
    """One mypy run over the typed use and the probes: (return code, reports, output)."""
    directory = tmp_path_factory.mktemp("mypy")
    snippet = directory / "probes.py"
    snippet.write_text("".join(line + "\n" for line, _ in PROBES))
    return run_mypy(directory, [TYPED_USAGE, snippet])


def test_typed_usage_passes_strict_checking_of_it_and_the_stubs(checked):
    assert STUB.is_file() and (PACKAGE / "py.typed").is_file()
    returncode, reports, output = checked
    assert [key for key in reports if key[0] != "probes.py"] == [], output


def test_mypy_reads_the_stubs_types_and_rejects_misuse(checked):
    returncode, reports, output = checked
    reports = {key: said for key, said in reports.items() if key[0] == "probes.py"}
    assert returncode == 1, output
    for number, (line, expected) in enumerate(PROBES, start=1):
        said = reports.pop(("probes.py", number), [])
        if expected is None:
            assert said == [], (line, said)
        elif expected[0] == "type":
            assert len(said) == 1 and said[0][0] == "note", (line, said)
            # A type given up to an opening brace is a prefix; any other, the whole type.
            closing = "" if expected[1].endswith("{") else '"'
            revealed = f'Revealed type is "{expected[1]}{closing}'
            assert said[0][1].startswith(revealed), (line, said)
        else:
            errors = [message for kind, message in said if kind == "error"]
            assert errors and errors[0].endswith(f"[{expected[1]}]"), (line, said)
    assert reports == {}, output


def test_without_dask_and_xarray_the_stubs_still_check(tmp_path):
    """An environment with NumPy but neither dask nor xarray, the package installed (on the path,
    with its py.typed): typed use still passes, and to_dask()/to_xarray() are read as Any."""
    environment = tmp_path / "env"
    venv.create(environment, system_site_packages=False, with_pip=False, symlinks=True)
    python = environment / "bin" / "python"
    site = tmp_path / "site"
    site.mkdir()
    (site / "numpy").symlink_to(Path(np.__file__).parent, target_is_directory=True)
    probe = subprocess.run([str(python), "-c", "import dask"], env={"PYTHONPATH": str(site)},
                           capture_output=True)
    assert probe.returncode != 0, "dask importable in the bare environment"

    snippet = tmp_path / "lazy.py"
    snippet.write_text(
        "import gridmill\n"
        "chain = gridmill.open('scene.tif')\n"
        "reveal_type(chain.to_dask())\n"
        "reveal_type(chain.to_xarray())\n"
        "reveal_type(chain.to_memory().data())\n"
        "chain.to_dask(chunk_rows='auto')\n"
    )
    returncode, reports, output = run_mypy(tmp_path, [TYPED_USAGE, snippet],
                                           python_path=[site, PACKAGE.parent],
                                           python_executable=python)
    assert reports.pop(("lazy.py", 3)) == [("note", 'Revealed type is "Any"')]
    assert reports.pop(("lazy.py", 4)) == [("note", 'Revealed type is "Any"')]
    [(kind, message)] = reports.pop(("lazy.py", 5))
    assert kind == "note" and message.startswith('Revealed type is "numpy.ndarray[Any, numpy.dtype')
    [(kind, message)] = reports.pop(("lazy.py", 6))
    assert kind == "error" and message.endswith("[arg-type]")
    assert reports == {}, output
    assert returncode == 1


# ---- The stubs against the module as it runs --------------------------------------------------

# Names that exist only for type checkers: the dicts the module returns.
STUB_ONLY = {"RasterInfo", "Chunk"}
# Protocols that describe the objects arguments accept; stub-only too.
STUB_PROTOCOLS = {"SupportsGeoInterface", "SupportsToWkt"}


def stub_tree():
    return ast.parse(STUB.read_text(), filename=str(STUB))


def stub_parameters(function):
    """(name, default or absent, positional only) of each parameter after `self`."""
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    result = [
        (argument.arg, "absent" if default is None else ast.literal_eval(default),
         argument in arguments.posonlyargs)
        for argument, default in zip(positional, defaults)
    ]
    assert not arguments.kwonlyargs and not arguments.vararg and not arguments.kwarg
    return result


def split_top_level(text):
    parts, depth, current = [], 0, ""
    for character in text:
        if character in "([{":
            depth += 1
        elif character in ")]}":
            depth -= 1
        if character == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += character
    if current.strip():
        parts.append(current.strip())
    return parts


def runtime_signature(function):
    """(parameters as in stub_parameters, return annotation or None) of a runtime function: from
    pybind11's signature line, or from inspect for Python functions."""
    if getattr(function, "__code__", None) is not None:
        signature = inspect.signature(function)
        parameters = [
            (parameter.name,
             "absent" if parameter.default is parameter.empty else parameter.default,
             parameter.kind is parameter.POSITIONAL_ONLY)
            for parameter in signature.parameters.values()
        ]
        return parameters, None
    first_line = function.__doc__.lstrip().splitlines()[0]
    match = re.fullmatch(rf"{function.__name__}\((?P<parameters>.*)\) -> (?P<returns>.+)",
                         first_line)
    assert match, first_line
    parameters = []
    for part in split_top_level(match["parameters"]):
        if part == "/":
            continue
        name, _, default = part.partition("=")
        name = name.split(":")[0].strip()
        parameters.append((name, ast.literal_eval(default.strip()) if default else "absent",
                           bool(re.fullmatch(r"arg\d+", name))))
    return parameters, match["returns"]


def check_function(stub_function, runtime_function, is_method):
    where = stub_function.name
    expected = stub_parameters(stub_function)
    actual, returns = runtime_signature(runtime_function)
    if is_method:
        assert expected[0][0] == "self", where
        expected, actual = expected[1:], actual[1:]
    assert len(expected) == len(actual), (where, expected, actual)
    for (name, default, positional_only), (runtime_name, runtime_default, unnamed) in zip(
            expected, actual):
        # pybind11 calls unnamed parameters arg0, arg1...: the stubs make them positional only.
        assert name == runtime_name or (unnamed and positional_only), (where, name, runtime_name)
        assert default == runtime_default, (where, name, default, runtime_default)
        assert type(default) is type(runtime_default), (where, name, default, runtime_default)
    stub_returns = ast.unparse(stub_function.returns)
    if returns is not None and (returns.startswith("gridmill.") or returns in ("str", "None")):
        assert stub_returns == returns.removeprefix("gridmill."), (where, stub_returns, returns)


def check_error_class(stub_class, runtime_class):
    """An error class: the same bases, attributes and constructor parameters."""
    where = stub_class.name
    assert [ast.unparse(base) for base in stub_class.bases] == [
        base.__name__ for base in runtime_class.__bases__], where
    members = {item.name: item for item in stub_class.body if isinstance(item, ast.FunctionDef)}
    if "__init__" not in members:
        assert "__init__" not in vars(runtime_class), where
        return
    expected = [(name, default) for name, default, _ in stub_parameters(members["__init__"])]
    actual = [(parameter.name, "absent" if parameter.default is inspect.Parameter.empty
               else parameter.default)
              for parameter in inspect.signature(runtime_class.__init__).parameters.values()]
    assert expected == actual, where
    attributes = {item.target.id for item in stub_class.body if isinstance(item, ast.AnnAssign)}
    instance = runtime_class("message")
    assert attributes <= set(vars(instance)), where


def public_members(names):
    return {name for name in names if not name.startswith("_") or
            (name.startswith("__") and name not in ("__init__", "__doc__", "__module__"))}


def test_every_stub_name_is_the_runtime_one_with_the_same_parameters():
    module_level = {}
    for node in stub_tree().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            module_level[node.name] = node
        elif isinstance(node, ast.Assign) and node.targets[0].id == "__all__":
            assert ast.literal_eval(node.value) == gridmill.__all__
    assert set(module_level) - STUB_ONLY - STUB_PROTOCOLS == set(gridmill.__all__)
    for name in STUB_ONLY:
        assert [ast.unparse(base) for base in module_level[name].bases] == ["TypedDict"], name
    for name in STUB_PROTOCOLS:
        assert [ast.unparse(base) for base in module_level[name].bases] == ["Protocol"], name

    for name in gridmill.__all__:
        node, runtime = module_level[name], getattr(gridmill, name)
        if isinstance(node, ast.FunctionDef):
            check_function(node, runtime, is_method=False)
            continue
        if issubclass(runtime, BaseException):
            check_error_class(node, runtime)
            continue
        members = {item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}
        assert public_members(members) == public_members(vars(runtime)), name
        for member_name, member in members.items():
            attribute = vars(runtime)[member_name]
            is_property = any(ast.unparse(d) == "property" for d in member.decorator_list)
            assert is_property == isinstance(attribute, property), (name, member_name)
            if not is_property:
                check_function(member, attribute, is_method=True)


def test_the_returned_dicts_have_the_keys_and_types_the_stubs_give(sample_path):
    """RasterInfo and Chunk against get_info() and a ChunkQueue's chunks."""
    tree = stub_tree()
    fields = {
        node.name: {item.target.id: ast.unparse(item.annotation) for item in node.body
                    if isinstance(item, ast.AnnAssign)}
        for node in tree.body if isinstance(node, ast.ClassDef) and node.name in STUB_ONLY
    }
    assert fields["RasterInfo"] == {"width": "int", "height": "int", "count": "int",
                                    "geotransform": "list[float]", "crs": "str"}
    assert fields["Chunk"] == {"y_offset": "int", "width": "int", "height": "int",
                               "data": "NDArray[Any]"}
    chain = gridmill.open(str(sample_path)).algebra("B1 + B2")
    info = chain.get_info()
    assert list(info) == list(fields["RasterInfo"])
    assert type(info["width"]) is int and type(info["height"]) is int
    assert type(info["crs"]) is str
    assert type(info["geotransform"]) is list and len(info["geotransform"]) == 6
    assert all(type(value) is float for value in info["geotransform"])
    chunks = list(chain.iter_begin())
    assert chunks and all(list(chunk) == list(fields["Chunk"]) for chunk in chunks)
    for chunk in chunks:
        assert all(type(chunk[key]) is int for key in ("y_offset", "width", "height"))
        assert chunk["data"].dtype == np.float32
        assert chunk["data"].shape == (chunk["height"], chunk["width"])
    assert chain.to_memory().data().dtype == np.float32
