"""What the package knows of itself: its version and, once installed, the library it was
installed with."""

import re
from pathlib import Path

__all__ = ["installed_library", "package_version"]


def _installed():
    try:
        from . import _installed as facts  # written when the package is built for installing
    except ImportError:
        return None
    return facts


def package_version():
    """major.minor.build: as installed, or, in the source tree, from src/base/build_info.h."""
    facts = _installed()
    if facts is not None:
        return facts.VERSION
    build_info = Path(__file__).resolve().parents[2] / "src" / "base" / "build_info.h"
    try:
        text = build_info.read_text(encoding="ascii")
    except OSError:
        return "unknown"
    fields = [re.search(pattern, text) for pattern in (r"major_version = (\d+);", r"minor_version = (\d+);",
                                                        r'revision_keyword\[\] = "\$Rev: *(\d+) *\$";')]
    return ".".join(f.group(1) for f in fields) if all(fields) else "unknown"


def installed_library():
    """The library the package was installed with, or None."""
    facts = _installed()
    return getattr(facts, "LIBRARY", None) if facts is not None else None
