"""The parts of the build that pyproject.toml cannot say: the version, read from the
library's src/base/build_info.h, and tervox/_installed.py, which tells the installed
package its version and the library it was installed with.

The library: TERVOX_INSTALL_LIBRARY names it (cmake --install sets it to the installed
one); otherwise the source tree's build/release library when there is one. The package
finds a library through TERVOX_LIBRARY and its other places as well (load_library).
"""

import os
import re
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
BUILD_INFO = HERE.parent / "src" / "base" / "build_info.h"
LIBRARY_FILE = "tervox-mt.dll" if os.name == "nt" else "libtervox-mt.so"


def version():
    text = BUILD_INFO.read_text(encoding="ascii")
    fields = [re.search(pattern, text) for pattern in (r"major_version = (\d+);", r"minor_version = (\d+);",
                                                        r'revision_keyword\[\] = "\$Rev: *(\d+) *\$";')]
    if not all(fields):
        raise RuntimeError(f"{BUILD_INFO}: no major_version, minor_version or revision_keyword")
    return ".".join(field.group(1) for field in fields)


def installed_library():
    named = os.environ.get("TERVOX_INSTALL_LIBRARY")
    if named:
        return os.path.abspath(named)
    built = HERE.parent / "build" / "release" / "src" / LIBRARY_FILE
    return str(built) if built.is_file() else None


class build_py_with_install_facts(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "tervox" / "_installed.py"
        target.write_text('"""Written when the package was built for installing."""\n\n'
                          f"VERSION = {version()!r}\nLIBRARY = {installed_library()!r}\n", encoding="utf-8")


setup(version=version(), cmdclass={"build_py": build_py_with_install_facts})
