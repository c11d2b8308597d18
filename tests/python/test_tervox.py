"""The Python module over the real shared library, on streams that the tervox-sim tool writes.

Environment: TERVOX_LIBRARY (the shared library), TERVOX_SIM (the tervox-sim tool) and,
when set, TERVOX_READ_POINTS (the read_points example, whose summary the CLI must repeat).
"""

import csv
import math
import os
import subprocess
import sys
import tempfile
import unittest
import warnings
from pathlib import Path

import tervox
from tervox import flags

SOURCE_TREE = Path(__file__).resolve().parents[2]
# The version as CMake read it from src/base/build_info.h (its one place).
VERSION = tuple(int(n) for n in os.environ.get("TERVOX_VERSION", tervox.__version__).split("."))
NUMPY_PATHS = [False] + ([True] if tervox.numpy_available() else [])


def simulator_path():
    path = os.environ.get("TERVOX_SIM")
    if path:
        return path
    for build in ("release", "debug"):
        candidate = SOURCE_TREE / "build" / build / "tools" / "tervox-sim"
        if candidate.is_file():
            return str(candidate)
    raise unittest.SkipTest("tervox-sim not found: set TERVOX_SIM to the tool's path")


def simulate(folder, name, *options):
    """Writes a stream with tervox-sim; returns its path and its ground truth rows."""
    stream = os.path.join(folder, name)
    truth = stream + ".truth.csv"
    subprocess.run([simulator_path(), "--quiet", "--truth", truth, *options, stream], check=True, timeout=120)
    with open(truth, newline="") as f:
        return stream, list(csv.DictReader(f))


def points_of(batches):
    """The points of a list of batches as tuples (x, y, z, amplitude, reflectance, deviation, flags, time)."""
    points = []
    for b in batches:
        for i in range(len(b)):
            x, y, z = (float(v) for v in b.xyz[i])
            points.append((x, y, z, float(b.amplitude[i]), float(b.reflectance[i]), int(b.deviation[i]),
                           int(b.flags[i]), float(b.temperature[i]), int(b.time_ns[i])))
    return points


class StreamTest(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="tervox-python-")
        self.folder = self._folder.name

    def tearDown(self):
        self._folder.cleanup()

    def same_float(self, actual, expected, message, tolerance=0.0):
        expected = float(expected)
        if math.isnan(expected):
            self.assertTrue(math.isnan(actual), message)
        elif tolerance:
            self.assertAlmostEqual(actual, expected, delta=tolerance, msg=message)
        else:
            self.assertEqual(actual, float(_as_f32(expected)), message)

    def assert_matches_truth(self, points, truth):
        self.assertEqual(len(points), len(truth))
        for i, (p, t) in enumerate(zip(points, truth)):
            where = f"point {i}"
            for value, column in zip(p[:3], "xyz"):
                self.same_float(value, t[column], where, tolerance=1e-4)
            self.same_float(p[3], t["amplitude"], where)
            self.same_float(p[4], t["reflectance"], where)
            self.assertEqual(p[5], int(t["deviation"]), where)
            self.assertEqual(p[6], int(t["flags"]), where)
            self.same_float(p[7], t["temperature"], where)
            self.assertAlmostEqual(p[8], float(t["time"]) * 1e9, delta=2.0, msg=where)


def _as_f32(value):
    import struct
    return struct.unpack("f", struct.pack("f", value))[0]


class Library(unittest.TestCase):
    def test_version_and_info(self):
        # The package's version is the library's, both from src/base/build_info.h.
        self.assertEqual(tervox.library_version(), VERSION)
        self.assertEqual(tervox.__version__, ".".join(map(str, VERSION)))
        self.assertEqual(tervox.library_info(), ("520M", "x86_windows_vc90"))

    def test_a_library_that_is_not_there_is_an_import_error_naming_the_path(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-folder", "libtervox-mt.so")
        with self.assertRaises(ImportError) as caught:
            tervox.load_library(missing)
        self.assertIsInstance(caught.exception, tervox.LibraryNotFoundError)
        self.assertIn(missing, str(caught.exception))
        # The library loaded before stays in use.
        self.assertEqual(tervox.library_version(), VERSION)

    def test_the_environment_variable_names_the_library(self):
        program = "import tervox; print(tervox.library_version())"
        environment = dict(os.environ, PYTHONPATH=str(SOURCE_TREE / "python"))
        result = subprocess.run([sys.executable, "-c", program], env=environment, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.stdout.strip(), str(VERSION), result.stderr)
        environment["TERVOX_LIBRARY"] = "/no/such/libtervox-mt.so"
        result = subprocess.run([sys.executable, "-c", program], env=environment, capture_output=True, text=True,
                                timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("LibraryNotFoundError", result.stderr)
        self.assertIn("TERVOX_LIBRARY", result.stderr)
        self.assertIn("/no/such/libtervox-mt.so", result.stderr)


class FlagBits(unittest.TestCase):
    def test_the_module_names_the_bits_that_the_c_header_defines(self):
        import re
        header = (SOURCE_TREE / "src" / "interface" / "tervox.h").read_text()
        defined = {name: int(value, 0) for name, value in
                   re.findall(r"#define TERVOX_((?:FLAG|ECHO)_\w+) (0x[0-9A-Fa-f]+|\d+)u?\b", header)}
        ours = {"FLAG_ECHO_POSITION": flags.ECHO_POSITION_MASK, "FLAG_ECHO_FLAG0": flags.ECHO_FLAG0_BIT,
                "FLAG_ECHO_FLAG2": flags.ECHO_FLAG2_BIT, "FLAG_NO_ECHO": flags.NONE_BIT,
                "FLAG_SOFTWARE_ECHO": flags.SOFTWARE_ECHO_BIT, "FLAG_PPS_LOCKED": flags.PPS_LOCKED_BIT,
                "FLAG_PPS_TIME": flags.PPS_TIME_BIT, "FLAG_FACET": flags.FACET_MASK,
                "FLAG_FACET_SHIFT": flags.FACET_SHIFT, "ECHO_SINGLE": flags.SINGLE, "ECHO_FIRST": flags.FIRST,
                "ECHO_INTERIOR": flags.INTERIOR, "ECHO_LAST": flags.LAST}
        self.assertEqual(defined, ours)
        self.assertEqual(flags.echo_position(flags.NONE_BIT), flags.NONE)


class Points(StreamTest):
    def test_every_batch_size_and_array_kind_gives_the_ground_truth_and_one_end_per_frame(self):
        path, truth = simulate(self.folder, "scan.qvs", "--frames", "3", "--lines", "12", "--shots", "60",
                               "--facets", "3", "--echo-kind", "laser_echo_qual")
        self.assertGreater(len(truth), 1000)
        for use_numpy in NUMPY_PATHS:
            for size in (1_000_000, 97, 1):
                with self.subTest(numpy=use_numpy, batch=size):
                    with tervox.PointStream(path, use_numpy=use_numpy) as stream:
                        batches = list(stream.batches(size))
                    self.assertTrue(all(len(b) <= size for b in batches))
                    self.assertEqual(sum(b.end_of_frame for b in batches), 3)
                    self.assert_matches_truth(points_of(batches), truth)

    def test_arrays_have_the_shapes_and_types_of_their_fields(self):
        path, _ = simulate(self.folder, "scan.qvs", "--frames", "1", "--lines", "4", "--shots", "20")
        for use_numpy in NUMPY_PATHS:
            with self.subTest(numpy=use_numpy), tervox.PointStream(path, use_numpy=use_numpy) as stream:
                batch = stream.read(25)
                self.assertEqual(len(batch), 25)
                self.assertIsNone(batch.job)
                if use_numpy:
                    self.assertEqual(batch.xyz.shape, (25, 3))
                    self.assertEqual(str(batch.xyz.dtype), "float32")
                    self.assertEqual([str(getattr(batch, f).dtype) for f in ("deviation", "flags", "time_ns")],
                                     ["int16", "uint16", "uint64"])
                else:
                    self.assertEqual(len(batch.xyz), 25)
                    self.assertTrue(all(len(p) == 3 for p in batch.xyz))
                    self.assertEqual([getattr(batch, f).typecode for f in ("amplitude", "deviation", "flags",
                                                                             "time_ns")], ["f", "h", "H", "Q"])
                for field in ("amplitude", "reflectance", "deviation", "flags", "temperature", "time_ns"):
                    self.assertEqual(len(getattr(batch, field)), 25, field)

    def test_batches_of_one_size_reuse_the_buffers_and_keep_their_own_points(self):
        path, truth = simulate(self.folder, "scan.qvs", "--frames", "1", "--lines", "6", "--shots", "40")
        for use_numpy in NUMPY_PATHS:
            with self.subTest(numpy=use_numpy), tervox.PointStream(path, use_numpy=use_numpy) as stream:
                first = stream.read(50)
                buffers = (stream._buffers.xyz, stream._buffers.attributes, stream._buffers.times)
                kept = repr(points_of([first]))
                rest = [stream.read(50), stream.read(10)]
                self.assertEqual(buffers, (stream._buffers.xyz, stream._buffers.attributes, stream._buffers.times))
                # A later read into the same buffers leaves the earlier batch as it was.
                self.assertEqual(repr(points_of([first])), kept)
                rest += list(stream)
                self.assert_matches_truth(points_of([first] + rest), truth)

    def test_flag_helpers_decode_the_bits_of_the_ground_truth(self):
        path, truth = simulate(self.folder, "scan.qvs", "--frames", "1", "--lines", "20", "--shots", "50",
                               "--facets", "4", "--echo-kind", "laser_echo_sw")
        for use_numpy in NUMPY_PATHS:
            with self.subTest(numpy=use_numpy), tervox.PointStream(path, use_numpy=use_numpy) as stream:
                batches = list(stream)
            facets = [int(f) for b in batches for f in b.facet]
            positions = [int(p) for b in batches for p in b.echo_position]
            software = [bool(s) for b in batches for s in flags.software_echo(b.flags)]
            self.assertEqual(facets, [int(t["facet"]) % 4 for t in truth])
            self.assertEqual(positions, [int(t["echo_position"]) for t in truth])
            self.assertEqual(software, [bool(int(t["flags"]) & 0x20) for t in truth])
            self.assertEqual(set(facets), {0, 1, 2, 3})
            self.assertFalse(any(p for b in batches for p in b.pps_time))

    def test_flag_helpers_on_single_values(self):
        cases = [  # flags, echo position, facet, flag0, flag2, software echo, PPS locked, PPS time
            (0x0000, flags.SINGLE, 0, False, False, False, False, False),
            (0x0001, flags.FIRST, 0, False, False, False, False, False),
            (0x0106, flags.INTERIOR, 1, True, False, False, False, False),
            (0x020B, flags.LAST, 2, False, True, False, False, False),
            (0x0310, flags.NONE, 3, False, False, False, False, False),
            (0x00E0, flags.SINGLE, 0, False, False, True, True, True),
        ]
        for value, position, facet, flag0, flag2, software, locked, pps in cases:
            with self.subTest(flags=hex(value)):
                self.assertEqual((flags.echo_position(value), flags.facet(value), flags.echo_flag0(value),
                                  flags.echo_flag2(value), flags.software_echo(value), flags.pps_locked(value),
                                  flags.pps_time(value)), (position, facet, flag0, flag2, software, locked, pps))

    def test_after_the_end_reads_return_no_points_and_a_read_of_none_reads_nothing(self):
        path, truth = simulate(self.folder, "scan.qvs", "--frames", "1", "--lines", "3", "--shots", "20")
        with tervox.PointStream(path) as stream:
            self.assertEqual(len(stream.read(0)), 0)
            self.assertEqual(len(stream.read(len(truth) + 100)), len(truth))
            for _ in range(2):
                batch = stream.read(10)
                self.assertEqual((len(batch), batch.end_of_frame), (0, False))
            with self.assertRaises(ValueError):
                stream.read(-1)
            with self.assertRaises(ValueError):
                stream.read(2**32)

    def test_cancel_makes_the_rest_of_a_file_stream_fail(self):
        path, truth = simulate(self.folder, "scan.qvs", "--frames", "1", "--lines", "110", "--shots", "320")
        with tervox.PointStream(path) as stream:
            self.assertEqual(len(stream.read(10)), 10)
            stream.cancel()
            stream.cancel()
            with self.assertRaises(tervox.TervoxError) as caught:
                for _ in stream:
                    pass
            self.assertIn("Operation canceled", str(caught.exception))


class Errors(StreamTest):
    def test_a_missing_file_raises_the_librarys_message(self):
        missing = os.path.join(self.folder, "missing.qvs")
        for open_stream in (tervox.PointStream, tervox.JobStream, tervox.FullwaveStream):
            with self.subTest(stream=open_stream.__name__):
                with self.assertRaises(tervox.TervoxError) as caught:
                    open_stream(missing)
                self.assertEqual(str(caught.exception), f'Could not open "{missing}" for reading!')

    def test_a_file_that_is_no_stream_fails_to_open_with_the_framings_message(self):
        path = os.path.join(self.folder, "text.qvs")
        Path(path).write_bytes(b"this is no scanner stream, only a line of text\n" * 20)
        for open_stream, message in ((tervox.PointStream, "decoder_qvsmarker::get: bad preamble"),
                                     (tervox.JobStream, "decoder_qvsmarker::get: bad preamble"),
                                     (tervox.FullwaveStream, "Bad preamble.")):
            with self.subTest(stream=open_stream.__name__):
                with self.assertRaises(tervox.TervoxError) as caught:
                    open_stream(path)
                self.assertTrue(str(caught.exception).endswith(message), str(caught.exception))

    def test_texts_with_a_null_character_are_refused_before_the_library_sees_them(self):
        with self.assertRaises(ValueError):
            tervox.PointStream("scan\0.qvs")


class Lifetime(StreamTest):
    def test_the_with_block_closes_the_stream_also_on_an_exception(self):
        path, _ = simulate(self.folder, "scan.qvs", "--frames", "1", "--lines", "2", "--shots", "10")
        with tervox.PointStream(path) as stream:
            self.assertFalse(stream.closed)
        self.assertTrue(stream.closed)
        with self.assertRaises(ValueError):
            stream.read(10)
        stream.close()  # a second close does nothing
        stream.cancel()  # nor does a cancel after close
        with self.assertRaises(KeyError):
            with tervox.JobStream(path) as jobs:
                raise KeyError("inside the block")
        self.assertTrue(jobs.closed)
        with self.assertRaises(ValueError):
            jobs.job_name(0)


class Attachments(StreamTest):
    def test_a_demultiplexer_writes_the_chosen_packets_and_the_headers(self):
        path, _ = simulate(self.folder, "scan.qvs", "--frames", "3", "--lines", "4", "--shots", "10")
        frames_file = os.path.join(self.folder, "frames.txt")
        nothing_file = os.path.join(self.folder, "nothing.txt")
        with tervox.PointStream(path) as stream:
            stream.add_demultiplexer(frames_file, packets=["frame_stop", "no_such_type"])
            stream.add_demultiplexer(nothing_file, packets="  ", classes="")
            for _ in stream:
                pass
        lines = Path(frames_file).read_text().splitlines()
        self.assertEqual(lines.count("frame_stop (15.0)"), 3)
        self.assertTrue(lines[0].startswith("header ("), lines[0])
        self.assertTrue(all(line.startswith(("header (", "frame_stop (", "unknown (")) for line in lines), lines)
        self.assertFalse(os.path.exists(nothing_file))

    def test_a_demultiplexer_file_that_cannot_be_made_raises(self):
        path, _ = simulate(self.folder, "scan.qvs", "--frames", "1", "--lines", "2", "--shots", "10")
        bad = os.path.join(self.folder, "no-such-folder", "out.txt")
        with tervox.PointStream(path) as stream:
            with self.assertRaises(tervox.TervoxError) as caught:
                stream.add_demultiplexer(bad, classes="all")
            self.assertEqual(str(caught.exception), f'Could not open "{bad}" for writing!')
            self.assertGreater(sum(len(b) for b in stream), 0)

    def test_waveform_files_are_complete_after_close(self):
        path, truth = simulate(self.folder, "scan.qvs", "--frames", "1", "--lines", "3", "--shots", "10",
                               "--waveforms")
        with_index = os.path.join(self.folder, "with.wfm")
        without_index = os.path.join(self.folder, "without.wfm")
        for name, index in ((with_index, True), (without_index, False)):
            with tervox.PointStream(path) as stream:
                stream.add_wave(name, write_index=index)
                self.assertEqual(sum(len(b) for b in stream), len(truth))
            self.assertGreater(os.path.getsize(name), 0)
            self.assertEqual(os.path.exists(name + ".idx"), index)


class Jobs(StreamTest):
    def read_by_job(self, stream, size):
        by_job = {}
        for batch in stream.batches(size):
            self.assertIsNotNone(batch.job)
            by_job.setdefault(batch.job, []).append(batch)
        return by_job

    def test_two_jobs_each_give_their_own_ground_truth(self):
        path, truth = simulate(self.folder, "jobs.qvs", "--jobs", "2", "--frames", "2", "--lines", "6",
                               "--shots", "50", "--chunk-size", "1000")
        truth_of = {job: [t for t in truth if t["job"] == str(job)] for job in (0, 1)}
        self.assertTrue(truth_of[0] and truth_of[1])
        for use_numpy in NUMPY_PATHS:
            for names, numbers in (((), {0: 0, 1: 1}), (("scan2", "scan1"), {0: 1, 1: 0})):
                with self.subTest(numpy=use_numpy, names=names):
                    with tervox.JobStream(path, job_names=names, use_numpy=use_numpy) as stream:
                        by_job = self.read_by_job(stream, 300)
                        self.assertEqual(sorted(by_job), [0, 1])
                        for job, truth_job in numbers.items():
                            self.assertEqual(stream.job_name(job), f"scan{truth_job + 1}")
                            self.assert_matches_truth(points_of(by_job[job]), truth_of[truth_job])
                            self.assertEqual(sum(b.end_of_frame for b in by_job[job]), 2)
                        with self.assertRaises(tervox.TervoxError) as caught:
                            stream.job_name(7)
                        self.assertEqual(str(caught.exception), "request for unknown job number")

    def test_a_point_stream_of_several_jobs_warns_and_of_one_does_not(self):
        cases = ((("--jobs", "3"), 3, True), (("--multiplexed",), 1, False), ((), 0, False))
        for options, jobs, warns in cases:
            with self.subTest(options=options):
                path, _ = simulate(self.folder, "jobs.qvs", *options, "--frames", "1", "--lines", "3", "--shots", "20")
                self.assertEqual(tervox.announced_jobs(path), jobs)
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    tervox.PointStream(path).close()
                said = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
                self.assertEqual(said, [f"tervox: {path} holds 3 jobs, which a PointStream mixes into one point "
                                        "cloud: read it with JobStream"] if warns else [])

    def test_only_the_named_job_is_read(self):
        path, truth = simulate(self.folder, "jobs.qvs", "--jobs", "2", "--frames", "1", "--lines", "4",
                               "--shots", "30")
        with tervox.JobStream(path, job_names=["scan2"]) as stream:
            by_job = self.read_by_job(stream, 1000)
            self.assertEqual(list(by_job), [0])
            self.assertEqual(stream.job_name(0), "scan2")
        self.assert_matches_truth(points_of(by_job[0]), [t for t in truth if t["job"] == "1"])


class Fullwave(StreamTest):
    def test_a_kxt_stream_is_read_to_its_end(self):
        # Every shot comes with a full-waveform record: 30 of them.
        path, _ = simulate(self.folder, "scan.kxt", "--format", "kxt", "--fullwave", "--frames", "1",
                           "--lines", "3", "--shots", "10")
        with tervox.FullwaveStream(path) as stream:
            self.assertEqual(stream.read(0), 0)
            self.assertEqual(stream.read(1), 1)
            self.assertEqual(stream.read(5), 5)
            self.assertEqual(stream.read(1000), 24)
            self.assertEqual(stream.read(5), 0)
        self.assertTrue(stream.closed)


class CommandLine(StreamTest):
    def run_module(self, *arguments):
        environment = dict(os.environ, PYTHONPATH=str(SOURCE_TREE / "python"))
        return subprocess.run([sys.executable, "-m", "tervox", *arguments], env=environment, capture_output=True,
                              text=True, timeout=120)

    def test_the_summary_is_that_of_the_ground_truth(self):
        path, truth = simulate(self.folder, "scan.qvs", "--frames", "2", "--lines", "5", "--shots", "30")
        result = self.run_module(path, "--batch", "33")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:3], [f"stream:       {path}", f"points:       {len(truth)}", "frames:       2"])
        low = [min(float(t[c]) for t in truth) for c in "xyz"]
        high = [max(float(t[c]) for t in truth) for c in "xyz"]
        self.assertEqual(lines[3], f"bounding box: x {low[0]:.3f} .. {high[0]:.3f} m, y {low[1]:.3f} .. "
                                   f"{high[1]:.3f} m, z {low[2]:.3f} .. {high[2]:.3f} m")
        self.assertTrue(lines[4].startswith("time span:    "), lines[4])

    def test_summary_and_csv_are_those_of_the_c_example(self):
        read_points = os.environ.get("TERVOX_READ_POINTS")
        if not read_points:
            self.skipTest("TERVOX_READ_POINTS is not set")
        path, _ = simulate(self.folder, "scan.qvs", "--frames", "2", "--lines", "8", "--shots", "40",
                           "--echo-kind", "laser_echo")
        python_csv = os.path.join(self.folder, "python.csv")
        c_csv = os.path.join(self.folder, "c.csv")
        ours = self.run_module(path, "--batch", "77", "--csv", python_csv)
        theirs = subprocess.run([read_points, path, "--batch", "77", "--csv", c_csv], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(ours.returncode, 0, ours.stderr)
        self.assertEqual(ours.stdout.replace(python_csv, "CSV"), theirs.stdout.replace(c_csv, "CSV"))
        self.assertEqual(Path(python_csv).read_text(), Path(c_csv).read_text())

    def test_a_missing_stream_fails_with_the_librarys_message(self):
        missing = os.path.join(self.folder, "missing.qvs")
        result = self.run_module(missing)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn(f'tervox: open failed: Could not open "{missing}" for reading!', result.stderr)


if __name__ == "__main__":
    unittest.main()
