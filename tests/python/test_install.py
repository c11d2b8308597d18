"""The package installed as a user installs it: by pip from the source tree into a fresh virtual
environment, and by cmake --install into a prefix's site-packages; each installed package knows
its version and loads the library it was installed with, in a process that is told of neither.

Environment: TERVOX_LIBRARY (the built library), TERVOX_SIM (the tervox-sim tool), TERVOX_VERSION
(the version CMake read from src/base/build_info.h), TERVOX_BUILD_DIR and TERVOX_CMAKE (a build
tree and the cmake that installs it).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import tervox
from test_tervox import points_of, simulate

SOURCE_TREE = Path(__file__).resolve().parents[2]
PROCESS_SECONDS = 300

# Run by the installed package: its version twice (the package's, the metadata's), the
# library it loaded, and the points of the stream.
READER = """
import importlib.metadata, sys, tervox
print(tervox.__version__)
print(importlib.metadata.version("tervox"))
print(tervox.load_library()._name)
print(tervox.__file__)
with tervox.PointStream(sys.argv[1]) as stream:
    print(sum(len(batch) for batch in stream))
"""


def clean_environment(**extra):
    """This environment without what would point the package or the library elsewhere."""
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TERVOX_LIBRARY")}
    environment.update(extra)
    return environment


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tervox-install-")
        cls.stream, _ = simulate(cls.folder, "scan.qvs", "--frames", "1", "--lines", "20")
        with tervox.PointStream(cls.stream) as stream:
            cls.points = len(points_of(list(stream)))
        cls.version = os.environ.get("TERVOX_VERSION") or tervox.__version__

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_reader(self, python, environment):
        done = subprocess.run([python, "-c", READER, self.stream], capture_output=True, text=True, cwd=self.folder,
                              env=environment, timeout=PROCESS_SECONDS)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_pip_installs_into_a_fresh_virtual_environment(self):
        try:
            import ensurepip  # noqa: F401  (Debian's python3-venv)
            import setuptools  # noqa: F401  (Debian's python3-setuptools, seen through the system site)
        except ImportError as missing:
            self.skipTest(f"needs python3-venv and python3-setuptools for {sys.executable}: {missing}")
        venv = os.path.join(self.folder, "venv")
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True,
                       timeout=PROCESS_SECONDS)
        python = os.path.join(venv, "bin", "python")
        # A copy of the package's folder beside the file its version comes from, so that the
        # build leaves nothing in the source tree.
        tree = os.path.join(self.folder, "tree")
        shutil.copytree(SOURCE_TREE / "python", os.path.join(tree, "python"),
                        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "_installed.py"))
        os.makedirs(os.path.join(tree, "src", "base"))
        shutil.copy(SOURCE_TREE / "src" / "base" / "build_info.h", os.path.join(tree, "src", "base"))
        library = os.path.realpath(os.environ["TERVOX_LIBRARY"])
        done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                               os.path.join(tree, "python")], capture_output=True, text=True,
                              env=clean_environment(TERVOX_INSTALL_LIBRARY=library), timeout=PROCESS_SECONDS)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        version, metadata, loaded, package, points = self.run_reader(python, clean_environment())
        self.assertEqual((version, metadata), (self.version, self.version))
        self.assertEqual(os.path.realpath(loaded), library)
        self.assertTrue(package.startswith(venv), package)
        self.assertEqual(int(points), self.points)

    def test_cmake_installs_into_the_prefixs_site_packages(self):
        build, cmake = os.environ.get("TERVOX_BUILD_DIR"), os.environ.get("TERVOX_CMAKE")
        if not build or not cmake:
            self.skipTest("TERVOX_BUILD_DIR and TERVOX_CMAKE name no build tree to install")
        prefix = os.path.join(self.folder, "prefix")
        done = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True, text=True,
                              timeout=PROCESS_SECONDS)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        sites = list(Path(prefix).glob("lib*/python3*/site-packages"))
        self.assertEqual(len(sites), 1, sites)
        version, metadata, loaded, package, points = self.run_reader(
            sys.executable, clean_environment(PYTHONPATH=str(sites[0])))
        self.assertEqual((version, metadata), (self.version, self.version))
        self.assertTrue(loaded.startswith(prefix), loaded)
        self.assertTrue(package.startswith(str(sites[0])), package)
        self.assertEqual(int(points), self.points)


if __name__ == "__main__":
    unittest.main()
