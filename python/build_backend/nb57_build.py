# SPDX-License-Identifier: Apache-2.0
"""The build backend of the nb57 Python package (PEP 517).

It needs nothing from the Python world but pybind11 (no setuptools, no
wheel): it writes the sdist and the wheel itself and builds the extension
module with the project's own CMake, so that the codec inside the module is
compiled with the same flags as the library and the tool.

  sdist  python/ as it is, plus a copy of the C++ sources the module is
         built from (cpp/: the top-level CMakeLists.txt, cmake/, include/,
         src/, host/, the manual page's template, LICENSE).
  wheel  every file of the nb57/ package folder and nb57/_nb57*.so.

From a checkout the C++ sources are those of the checkout; from an sdist,
its own copy. Before building it checks for everything the build needs and
names, in one message, whatever is missing.
"""

import base64
import gzip
import hashlib
import importlib.util
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
PKG = HERE.parent  # python/ of a checkout, or the top of an unpacked sdist

# What cpp/ of an sdist holds, from the top of the checkout.
CPP_PARTS = ["CMakeLists.txt", "LICENSE", "cmake", "include", "src", "host", "doc/nb57.1.in"]
# Never copied from python/ into an sdist.
SKIP_NAMES = {"__pycache__", "build", "dist", ".pytest_cache"}
SKIP_SUFFIXES = (".pyc", ".pyo", ".so", ".egg-info")
CMAKE_MINIMUM = (3, 25)


def _fail(message):
    """Ends the hook with MESSAGE alone (pip prints it), no traceback."""
    print(f"\nnb57: {message}\n", file=sys.stderr, flush=True)
    raise SystemExit(1)


# ---- the project's metadata, from pyproject.toml -------------------------------------

def _load_toml(path):
    try:
        import tomllib
    except ImportError:
        try:
            import tomli as tomllib
        except ImportError:
            _fail("reading pyproject.toml needs Python 3.11 or newer, or the package tomli (pip install tomli)")
    with open(path, "rb") as f:
        return tomllib.load(f)


def _project():
    return _load_toml(PKG / "pyproject.toml")["project"]


def _metadata():
    p = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {p['name']}",
        f"Version: {p['version']}",
        f"Summary: {p['description']}",
        f"License: {p['license']['text']}",
    ]
    lines += [f"Classifier: {c}" for c in p.get("classifiers", [])]
    if "requires-python" in p:
        lines.append(f"Requires-Python: {p['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in p.get("dependencies", [])]
    for extra, deps in p.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {d}; extra == "{extra}"' for d in deps]
    lines.append("Description-Content-Type: text/markdown")
    readme = (PKG / p["readme"]).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + readme


def _name_version():
    p = _project()
    return p["name"], p["version"]


# ---- where the C++ sources are -------------------------------------------------------

def _cpp_root():
    bundled = PKG / "cpp"
    if (bundled / "CMakeLists.txt").is_file():
        return bundled  # an sdist
    checkout = PKG.parent
    if (checkout / "CMakeLists.txt").is_file() and (checkout / "src").is_dir() and (checkout / "python") == PKG:
        return checkout
    _fail(f"the C++ sources are not here: build from the python/ folder of a checkout or from an nb57 sdist "
          f"(looked for {bundled} and {checkout / 'CMakeLists.txt'})")


def _cmake_version(root):
    text = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    m = re.search(r"^project\(nb57 VERSION ([0-9.]+)", text, re.M)
    return m.group(1) if m else None


# ---- what the build needs --------------------------------------------------------------

def _which_cxx():
    cxx = os.environ.get("CXX", "").split()
    if cxx:
        return shutil.which(cxx[0])
    return next((p for p in map(shutil.which, ("c++", "g++", "clang++")) if p), None)


def _missing_build_needs():
    """Everything the module's build needs and cannot find, each with how to get it."""
    missing = []
    if not _which_cxx():
        missing.append("a C++ compiler (set CXX, or Debian: apt install g++)")
    cmake = shutil.which("cmake")
    if not cmake:
        missing.append("CMake %d.%d or newer (Debian: apt install cmake)" % CMAKE_MINIMUM)
    else:
        out = subprocess.run([cmake, "--version"], capture_output=True, text=True).stdout
        m = re.search(r"version (\d+)\.(\d+)", out)
        if not m or (int(m.group(1)), int(m.group(2))) < CMAKE_MINIMUM:
            missing.append("CMake %d.%d or newer (%s is %s)" % (*CMAKE_MINIMUM, cmake, m.group(0) if m else "unknown"))
    include = sysconfig.get_paths().get("include", "")
    if not os.path.isfile(os.path.join(include, "Python.h")):
        missing.append(f"the headers of this Python, {sys.executable} (no Python.h in {include}; "
                       "Debian: apt install python3-dev)")
    if importlib.util.find_spec("pybind11") is None:
        missing.append(f"pybind11 for {sys.executable} (pip install pybind11; for Debian's python3: "
                       "apt install python3-pybind11, and a venv made with --system-site-packages)")
    pkg_config = shutil.which("pkg-config")
    if not pkg_config:
        missing.append("pkg-config, to find libsoxr (Debian: apt install pkg-config)")
    elif subprocess.run([pkg_config, "--exists", "soxr"]).returncode != 0:
        missing.append("libsoxr's development files (pkg-config finds no soxr; Debian: apt install libsoxr-dev)")
    return missing


def _check_build_needs():
    missing = _missing_build_needs()
    if not missing:
        return
    # numpy is not needed to build, only to run; pip installs it as a
    # dependency. Said here as well, so that one message names all of it.
    if importlib.util.find_spec("numpy") is None:
        missing.append(f"numpy for {sys.executable}, which nb57 needs at run time (pip install numpy; "
                       "Debian: apt install python3-numpy)")
    _fail("cannot build the extension module; missing:\n  - " + "\n  - ".join(missing))


# ---- files ---------------------------------------------------------------------------

def _tree(top, base=None):
    """(path, name in the archive) for every file under TOP, sorted, build leftovers skipped."""
    base = base or top
    out = []
    for path in sorted(top.rglob("*")):
        rel = path.relative_to(base)
        if any(part in SKIP_NAMES or part.endswith(SKIP_SUFFIXES) for part in rel.parts):
            continue
        if path.is_file():
            out.append((path, rel.as_posix()))
    return out


def _epoch():
    return int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))  # 1980-01-01, zip's first day


# ---- PEP 517 hooks ---------------------------------------------------------------------

def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_wheel(config_settings=None):
    return []  # pybind11, in pyproject.toml's build-system.requires


def build_sdist(sdist_directory, config_settings=None):
    name, version = _name_version()
    root = _cpp_root()
    cmake_version = _cmake_version(root)
    if cmake_version != version:
        _fail(f"pyproject.toml says version {version}, CMakeLists.txt's project() says {cmake_version}")
    top = f"{name}-{version}"
    # (From an unpacked sdist: its cpp/, PKG-INFO and LICENSE are made anew.)
    files = [(p, rel) for p, rel in _tree(PKG) if not rel.startswith("cpp/") and rel not in ("PKG-INFO", "LICENSE")]
    for part in CPP_PARTS:
        src = root / part
        if src.is_dir():
            files += [(p, f"cpp/{rel}") for p, rel in _tree(src, root)]
        elif src.is_file():
            files.append((src, f"cpp/{part}"))
        else:
            _fail(f"the sdist needs {src}, which is not there")
    files.append((root / "LICENSE", "LICENSE"))
    pkg_info = _metadata().encode("utf-8")

    os.makedirs(sdist_directory, exist_ok=True)
    filename = f"{top}.tar.gz"
    mtime = _epoch()
    # The same files give the same bytes (the gzip header's time too).
    with open(os.path.join(sdist_directory, filename), "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=mtime) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
        def add(data, arcname, mode):
            info = tarfile.TarInfo(f"{top}/{arcname}")
            info.size, info.mtime, info.mode = len(data), mtime, mode
            tar.addfile(info, io.BytesIO(data))
        add(pkg_info, "PKG-INFO", 0o644)
        for path, arcname in sorted(set(files), key=lambda f: f[1]):
            add(path.read_bytes(), arcname, 0o755 if os.access(path, os.X_OK) else 0o644)
    return filename


def _dist_info(metadata_directory):
    name, version = _name_version()
    dist_info = pathlib.Path(metadata_directory) / f"{name}-{version}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(), encoding="utf-8")
    return dist_info


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _check_build_needs()  # pip asks for the metadata first: say now what is missing
    return _dist_info(metadata_directory).name


def _wheel_tag():
    impl = {"cpython": "cp", "pypy": "pp"}.get(sys.implementation.name, sys.implementation.name)
    interp = f"{impl}{sys.version_info[0]}{sys.version_info[1]}"
    soabi = sysconfig.get_config_var("SOABI") or ""
    if impl == "cp" and soabi.startswith("cpython-"):
        abi = "cp" + soabi.split("-")[1]
    else:
        abi = re.sub(r"[-.]", "_", soabi) or "none"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{interp}-{abi}-{platform}"


def _build_module(root, build):
    import pybind11

    config = [
        "cmake", "-S", str(root), "-B", str(build),
        "-DCMAKE_BUILD_TYPE=Release",
        "-DNB57_PYTHON=ON", "-DNB57_TESTS=OFF", "-DNB57_TOOLS=OFF", "-DNB57_GST=OFF",
        # Warnings stay warnings on a compiler the project was not tried with.
        "-DNB57_WERROR=OFF",
        f"-DNB57_PYTHON_DIR={PKG}",
        f"-DPython3_EXECUTABLE={sys.executable}",
        f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
    ]
    if shutil.which("ninja"):
        config += ["-G", "Ninja"]
    # CMake reads CFLAGS and CXXFLAGS but not CPPFLAGS (where a distribution's
    # build puts e.g. -D_FORTIFY_SOURCE): pass those on as compilers see them.
    env = dict(os.environ)
    cppflags = env.get("CPPFLAGS", "").strip()
    if cppflags:
        for var in ("CFLAGS", "CXXFLAGS"):
            env[var] = f"{cppflags} {env.get(var, '')}".strip()
    for step, cmd in (("configuring", config),
                      ("building", ["cmake", "--build", str(build), "--target", "nb57_python",
                                    "--parallel", os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))])):
        # CMake's output goes to stderr, which pip shows when a build fails.
        if subprocess.run(cmd, stdout=sys.stderr, env=env).returncode != 0:
            _fail(f"CMake failed {step} the module (its output is above): {' '.join(cmd)}")
    built = sorted((build / "python" / "nb57").glob("_nb57*"))
    if not built:
        _fail(f"CMake built no nb57/_nb57 module in {build / 'python' / 'nb57'}")
    return built[0]


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _check_build_needs()
    root = _cpp_root()
    name, version = _name_version()
    tag = _wheel_tag()
    filename = f"{name}-{version}-{tag}.whl"
    with tempfile.TemporaryDirectory(prefix="nb57-build-") as tmp:
        module = _build_module(root, pathlib.Path(tmp))
        dist_info = _dist_info(pathlib.Path(tmp) / "metadata")
        entries = [(p.read_bytes(), rel) for p, rel in _tree(PKG / "nb57", PKG)]
        entries.append((module.read_bytes(), f"nb57/{module.name}"))
        di = dist_info.name
        entries.append(((dist_info / "METADATA").read_bytes(), f"{di}/METADATA"))
        entries.append(((root / "LICENSE").read_bytes(), f"{di}/LICENSE"))
        wheel = f"Wheel-Version: 1.0\nGenerator: nb57_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
        entries.append((wheel.encode(), f"{di}/WHEEL"))
        record = io.StringIO()
        for data, arcname in entries:
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.write(f"{arcname},sha256={digest},{len(data)}\n")
        record.write(f"{di}/RECORD,,\n")
        entries.append((record.getvalue().encode(), f"{di}/RECORD"))

        os.makedirs(wheel_directory, exist_ok=True)
        stamp = time.gmtime(max(_epoch(), 315532800))[:6]
        with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as whl:
            for data, arcname in entries:
                info = zipfile.ZipInfo(arcname, stamp)
                info.external_attr = (0o755 if arcname.endswith(".so") else 0o644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                whl.writestr(info, data)
    return filename
