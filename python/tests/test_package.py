"""The package as installed: its type stub ships beside it and names what
the package has, and its version is the library's."""

import ast
import pathlib

import hapfreq

STUB = pathlib.Path(hapfreq.__file__).with_name("__init__.pyi")


def stub_names():
    """Top-level names of the stub, and per class the names it declares."""
    tree = ast.parse(STUB.read_text())
    top, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            names = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    names.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    names.add(item.target.id)
            members[node.name] = names
    return top, members


def public(names):
    return {n for n in names if not n.startswith("_") or n in ("__init__", "__len__")}


def test_the_stub_ships_with_the_package_and_declares_every_public_name():
    assert STUB.exists() and STUB.with_name("py.typed").exists()
    top, members = stub_names()
    assert set(hapfreq.__all__) <= top
    for cls in (hapfreq.Genotypes, hapfreq.Result, hapfreq.Bootstrap):
        declared = members[cls.__name__]
        # What the class itself defines (a pybind11 class too lists its
        # methods and properties in its __dict__).
        assert public(vars(cls)) - declared - {"__init__"} == set(), cls.__name__
    # Attributes set per instance (Result, Bootstrap) are declared too.
    r = hapfreq.estimate(hapfreq.Genotypes([[[1, 2]], [[1, 1]]]))
    assert public(vars(r)) <= members["Result"]
    assert public(vars(r.bootstrap(2))) <= members["Bootstrap"]


def test_every_public_function_has_a_docstring():
    for obj in (hapfreq.read, hapfreq.estimate, hapfreq.Genotypes, hapfreq.Genotypes.from_gt, hapfreq.Result,
                hapfreq.Result.bootstrap, hapfreq.Result.to_pandas, hapfreq.Result.linkage, hapfreq.InputError):
        assert obj.__doc__ and len(obj.__doc__) > 40, obj


def test_the_version_is_the_librarys():
    project = pathlib.Path(__file__).resolve().parents[2]
    cmake = (project / "CMakeLists.txt").read_text()
    assert f"project(hapfreq VERSION {hapfreq.__version__} " in cmake
    pyproject = (project / "python" / "pyproject.toml").read_text()
    assert f'version = "{hapfreq.__version__}"' in pyproject
