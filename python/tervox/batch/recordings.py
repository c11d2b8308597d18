"""The recordings of a batch: what each input is called in DIR, as absolute paths that every
worker can open whatever its working folder."""

import os
import re
from pathlib import Path

__all__ = ["Recording", "absolute_path", "file_path", "is_uri", "recordings_of"]

_URI = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://")
_UNSAFE = re.compile(r"[^A-Za-z0-9._-]+")
_FILE_SCHEME = "file:"


def is_uri(text):
    """A live stream (kelm://, dovy://), not a file; "file:PATH" is a file, as the library reads
    every text after "file:" as a path."""
    return bool(_URI.match(text)) and not text.startswith(_FILE_SCHEME)


def file_path(source):
    """The file's path of a file input ("file:PATH" or PATH), None for a live stream."""
    if is_uri(source):
        return None
    return source[len(_FILE_SCHEME):] if source.startswith(_FILE_SCHEME) else source


def absolute_path(path):
    """The path from the working folder of this process. A ".." is kept where it stands: after a
    symbolic link it is not the folder above the link's."""
    if os.path.isabs(path):
        return path
    if ".." in Path(path).parts:
        return os.path.join(os.getcwd(), path)
    return os.path.abspath(path)


def _absolute_source(source):
    path = file_path(source)
    if path is None:
        return source
    return (_FILE_SCHEME if source.startswith(_FILE_SCHEME) else "") + absolute_path(path)


def _output_stem(source):
    if is_uri(source):
        return _UNSAFE.sub("-", source).strip("-.")
    return Path(file_path(source)).stem


class Recording:
    """One input and the file it is converted to."""

    __slots__ = ("source", "output")

    def __init__(self, source, output):
        self.source = source
        self.output = output

    @property
    def live(self):
        return is_uri(self.source)


def recordings_of(sources, out_dir, extension):
    """Each input and its output DIR/NAME.EXTENSION (extension with its dot). Raises ValueError when
    two inputs would be written to the same file."""
    out_dir = absolute_path(out_dir)
    by_output = {}
    for source in sources:
        output = os.path.join(out_dir, _output_stem(source) + extension)
        if output in by_output:
            raise ValueError(f'"{source}" and "{by_output[output][0]}" would both be written to {output}')
        by_output[output] = (source, _absolute_source(source))
    return [Recording(source, output) for output, (_, source) in by_output.items()]
