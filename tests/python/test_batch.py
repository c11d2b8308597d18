"""python -m tervox.batch over real tools: simulated recordings converted on a LocalCluster, on a
real scheduler with two worker processes started by Dask's own commands, and live kelm streams;
reruns after inputs changed, recordings of damaged or cut inputs, and a batch stopped by SIGTERM
or by the SIGINT of a job started in the background.

Run with the interpreter that has Dask (Debian's /usr/bin/python3 with python3-dask and
python3-distributed). Environment as for test_tervox, and TERVOX_CONVERT and TERVOX_SERVE
(the tervox-convert and tervox-serve tools).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
from pathlib import Path

from test_tervox import simulator_path


def setUpModule():
    try:
        import dask  # noqa: F401
        import distributed  # noqa: F401
    except ImportError as missing:
        raise unittest.SkipTest(f"tervox.batch needs Dask, which {sys.executable} cannot import ({missing}): "
                                "install python3-dask and python3-distributed (scripts/apt_install.sh python3-dask "
                                "python3-distributed)")


# Every subprocess of these tests ends by itself within this.
PROCESS_SECONDS = 120


def tool(variable):
    path = os.environ.get(variable)
    if not path:
        raise unittest.SkipTest(f"{variable} is not set: it names the tool's path")
    return path


def simulate(path, *options):
    subprocess.run([simulator_path(), "--quiet", "--frames", "2", "--lines", "40", "--shots", "60", *options, path],
                   check=True, timeout=PROCESS_SECONDS)


def damage(path):
    """An endless packet in the middle of the recording, at a word boundary: the reading stops there."""
    whole = Path(path).read_bytes()
    at = 16 + 4 * ((len(whole) // 2 - 16) // 4)
    Path(path).write_bytes(whole[:at] + b"\xff" * 4 + b"\x01" * (4 * 70000) + whole[at:])


def cut(path):
    """The recording cut short inside a word, so inside a packet, past its middle."""
    whole = Path(path).read_bytes()
    Path(path).write_bytes(whole[:16 + 4 * ((len(whole) // 2 - 16) // 4) + 2])


# The batch's package for a run in another working folder.
PACKAGE_PATH = str(Path(__file__).resolve().parents[2] / "python")


def batch_command(*arguments):
    return [sys.executable, "-m", "tervox.batch", *arguments]


def batch_environment():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [PACKAGE_PATH, os.environ.get("PYTHONPATH")])))


def run_batch(*arguments, timeout=PROCESS_SECONDS, cwd=None):
    return subprocess.run(batch_command(*arguments), capture_output=True, text=True, timeout=timeout, cwd=cwd,
                          env=batch_environment())


def read_summary(out_dir):
    with open(os.path.join(out_dir, "summary.json")) as f:
        return {Path(r["input"]).name: r for r in json.load(f)["recordings"]}


def read_record(output):
    with open(output + ".conversion.json") as f:
        return json.load(f)


def converted_by_the_tool(source, output):
    """tervox-convert's own output of source, and its exit status."""
    done = subprocess.run([tool("TERVOX_CONVERT"), "--quiet", source, output], stderr=subprocess.DEVNULL,
                          timeout=PROCESS_SECONDS)
    return (Path(output).read_bytes() if os.path.exists(output) else None), done.returncode


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"waited {seconds} s in vain for {what}")


class CommandLine(unittest.TestCase):
    def test_refusals_come_before_any_task(self):
        with tempfile.TemporaryDirectory(prefix="tervox-batch-line-") as folder:
            out_dir = os.path.join(folder, "out")
            # The formats are the tool's: those it lists with an extension and a job column.
            listed = subprocess.run([os.environ["TERVOX_CONVERT"], "--list-formats"], capture_output=True, text=True,
                                    check=True).stdout.splitlines()
            one_job = [line.split("\t")[0] for line in listed if line.split("\t")[2] == "one-job"]
            self.assertTrue(one_job)
            cases = [
                (["a/scan.qvs", "b/scan.qvs"], f"would both be written to {os.path.join(out_dir, 'scan.las')}"),
                (["scan.qvs", "--scheduler", "tcp://127.0.0.1:1", "--workers", "2"], "--workers is for the LocalCluster"),
                (["scan.qvs", "--workers", "0"], "needs a number above 0"),
                (["scan.qvs", "--format", one_job[0]], f"invalid choice: '{one_job[0]}'"),
                (["scan.qvs", "--format", "obj"], "invalid choice: 'obj' (choose from "),
                (["scan.qvs", "--convert", os.devnull], "is not an executable file"),
            ]
            for arguments, message in cases:
                with self.subTest(arguments=arguments):
                    done = run_batch("--format", "las", *arguments, "--out", out_dir)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(message, done.stderr)
                    self.assertFalse(os.path.exists(out_dir))


class Recordings(unittest.TestCase):
    """Six recordings, one damaged and one of three jobs, and what tervox-convert makes of each."""

    @classmethod
    def setUpClass(cls):
        cls._folder = tempfile.TemporaryDirectory(prefix="tervox-batch-")
        cls.folder = Path(cls._folder.name)
        cls.inputs = []
        for seed in range(1, 5):
            cls.inputs.append(str(cls.folder / f"scan{seed}.qvs"))
            simulate(cls.inputs[-1], "--seed", str(seed))
        cls.inputs.append(str(cls.folder / "three-jobs.qvs"))
        simulate(cls.inputs[-1], "--jobs", "3")
        cls.inputs.append(str(cls.folder / "damaged.qvs"))
        simulate(cls.inputs[-1], "--seed", "9")
        damage(cls.inputs[-1])
        cls.expected = {}
        for source in cls.inputs:
            converted, status = converted_by_the_tool(source, str(cls.folder / (Path(source).stem + ".las")))
            cls.expected[Path(source).name] = converted if status == 0 else None
        assert cls.expected["damaged.qvs"] is None and cls.expected["three-jobs.qvs"] is not None

    @classmethod
    def tearDownClass(cls):
        cls._folder.cleanup()

    def out_dir(self, name):
        return str(self.folder / name)

    def assert_converted_as_the_tool_does(self, out_dir, done):
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("failed:    " + self.inputs[-1] + ": ", done.stdout)
        self.assertIn("packet longer than 65534 words", done.stdout)
        summary = read_summary(out_dir)
        self.assertEqual(summary["damaged.qvs"]["status"], "failed")
        self.assertIn("packet longer than 65534 words", summary["damaged.qvs"]["message"])
        for name, expected in self.expected.items():
            if expected is None:
                continue
            result = summary[name]
            self.assertEqual(result["status"], "converted", result)
            output = Path(out_dir) / (Path(name).stem + ".las")
            self.assertEqual(output.read_bytes(), expected, name)
            self.assertEqual(result["bytes"], len(expected))
            self.assertGreater(result["points"], 0)
            self.assertEqual(result["jobs"], 3 if name == "three-jobs.qvs" else 1)
            self.assertEqual(result["frames"], 2)
            self.assertEqual(len(result["time_span"]), 2)
            self.assertLessEqual(result["bounding_box"]["low"], result["bounding_box"]["high"])
            # The paths as every worker opens them, and the input as it was converted.
            self.assertEqual(result["input"], str(self.folder / name))
            self.assertEqual(result["output"], str(output))
            facts = os.stat(self.folder / name)
            self.assertEqual((result["input_size"], result["input_mtime_ns"]), (facts.st_size, facts.st_mtime_ns))
            self.assertEqual(read_record(str(output)), result)
        # Nothing else: no output of the damaged recording and no partial file.
        expected_names = {Path(n).stem + ".las" + suffix for n, e in self.expected.items() if e is not None
                          for suffix in ("", ".conversion.json")}
        self.assertEqual(set(os.listdir(out_dir)), expected_names | {"summary.json"})

    def test_a_local_cluster_converts_each_as_the_tool_does_and_a_rerun_converts_nothing(self):
        out_dir = self.out_dir("local")
        first = run_batch(*self.inputs, "--out", out_dir, "--format", "las", "--workers", "2")
        self.assert_converted_as_the_tool_does(out_dir, first)
        written = {name: os.stat(os.path.join(out_dir, name)).st_mtime_ns for name in os.listdir(out_dir)}
        points = {name: r.get("points") for name, r in read_summary(out_dir).items()}

        again = run_batch(*self.inputs, "--out", out_dir, "--format", "las", "--workers", "2")
        self.assertEqual(again.returncode, 1, again.stdout + again.stderr)
        self.assertIn("5 skipped", again.stdout)
        summary = read_summary(out_dir)
        for name, result in summary.items():
            self.assertEqual(result["status"], "failed" if name == "damaged.qvs" else "skipped", result)
            self.assertEqual(result.get("points"), points[name], "a skipped output keeps its figures")
        for name, mtime in written.items():
            if name != "summary.json":
                self.assertEqual(os.stat(os.path.join(out_dir, name)).st_mtime_ns, mtime, name)

    def test_a_scheduler_and_two_worker_processes_started_by_dasks_commands_give_the_same_outputs(self):
        # Paths relative to the batch's folder, which is not the workers'.
        with DaskCluster(self.folder / "dask") as scheduler:
            done = run_batch(*[Path(p).name for p in self.inputs], "--out", "cluster", "--format", "las",
                             "--scheduler", scheduler, cwd=self.folder)
            out_dir = self.out_dir("cluster")
            self.assert_converted_as_the_tool_does(out_dir, done)
            workers = {r["worker"] for r in read_summary(out_dir).values() if "worker" in r}
            self.assertEqual(len(workers), 2, "both workers converted recordings")


class Reruns(unittest.TestCase):
    """A rerun converts again what changed since its conversion: an input touched, one replaced by
    another of a different size with its time put back, one cut short the same way, an output
    without its record; --force converts everything."""

    NAMES = ["unchanged", "touched", "replaced", "cut", "unrecorded"]

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="tervox-batch-rerun-")
        self.folder = Path(self._folder.name)
        self.out_dir = str(self.folder / "out")
        for seed, name in enumerate(self.NAMES, 1):
            simulate(self.source(name), "--seed", str(seed))

    def tearDown(self):
        self._folder.cleanup()

    def source(self, name):
        return str(self.folder / f"{name}.qvs")

    def output(self, name):
        return os.path.join(self.out_dir, f"{name}.las")

    def batch(self, *options):
        return run_batch(*map(self.source, self.NAMES), "--out", self.out_dir, "--format", "las", "--workers", "2",
                         *options)

    def statuses(self):
        return {Path(name).stem: r["status"] + (" (skipped)" if r.get("skipped") else "")
                for name, r in read_summary(self.out_dir).items()}

    def changed_keeping_its_time(self, name, change):
        facts = os.stat(self.source(name))
        change(self.source(name))
        os.utime(self.source(name), ns=(facts.st_atime_ns, facts.st_mtime_ns))
        self.assertNotEqual(os.path.getsize(self.source(name)), facts.st_size)

    def test_a_rerun_converts_again_what_changed_since_and_force_converts_everything(self):
        first = self.batch()
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertEqual(self.statuses(), dict.fromkeys(self.NAMES, "converted"))

        facts = os.stat(self.source("touched"))
        os.utime(self.source("touched"), ns=(facts.st_atime_ns, facts.st_mtime_ns + 10**9))
        self.changed_keeping_its_time("replaced", lambda path: shutil.copyfile(self.source("unchanged"), path))
        self.changed_keeping_its_time("cut", cut)
        os.remove(self.output("unrecorded") + ".conversion.json")
        expected = {name: converted_by_the_tool(self.source(name), str(self.folder / f"{name}.las"))
                    for name in self.NAMES}
        # tervox-convert converts what it can of a recording cut short; status 3 says it was cut.
        self.assertIn(expected["cut"][1], (0, 3))
        cut_status = "converted" if expected["cut"][1] == 0 else "incomplete"
        unchanged_written = os.stat(self.output("unchanged")).st_mtime_ns

        again = self.batch()
        self.assertEqual(again.returncode, 0 if cut_status == "converted" else 3, again.stdout + again.stderr)
        self.assertEqual(self.statuses(), {"unchanged": "skipped", "touched": "converted", "replaced": "converted",
                                           "cut": cut_status, "unrecorded": "converted"})
        self.assertEqual(os.stat(self.output("unchanged")).st_mtime_ns, unchanged_written)
        for name in self.NAMES:
            self.assertEqual(Path(self.output(name)).read_bytes(), expected[name][0], name)
            facts = os.stat(self.source(name))
            record = read_record(self.output(name))
            self.assertEqual((record["input_size"], record["input_mtime_ns"]), (facts.st_size, facts.st_mtime_ns))

        settled = self.batch("--allow-incomplete")
        self.assertEqual(settled.returncode, 0, settled.stdout + settled.stderr)
        self.assertEqual(self.statuses(), dict(dict.fromkeys(self.NAMES, "skipped"),
                                               cut="skipped" if cut_status == "converted" else "incomplete (skipped)"))

        forced = self.batch("--force", "--allow-incomplete")
        self.assertEqual(forced.returncode, 0, forced.stdout + forced.stderr)
        self.assertEqual(self.statuses(), dict(dict.fromkeys(self.NAMES, "converted"), cut=cut_status))


# tervox-convert as it is, except that a conversion of an input named *-cut.qvs that succeeds ends
# with status 3 and a message, as the tool says that an input was cut short.
STAND_IN_CONVERTER = '''
import os, subprocess, sys
tool = os.environ["TERVOX_CONVERT"]
if not sys.argv[-2].endswith("-cut.qvs"):
    os.execv(tool, [tool, *sys.argv[1:]])
done = subprocess.run([tool, *sys.argv[1:]])
if done.returncode == 0:
    print(f"tervox-convert: {sys.argv[-2]}: the stream ends inside a packet", file=sys.stderr)
    sys.exit(3)
sys.exit(done.returncode)
'''


class IncompleteRecordings(unittest.TestCase):
    """A recording that tervox-convert converts with status 3: its input damaged or cut short.
    Where the tool converts a recording cut short with status 0, a stand-in given as --convert
    ends with 3 for it."""

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="tervox-batch-incomplete-")
        self.folder = Path(self._folder.name)
        self.whole = str(self.folder / "whole.qvs")
        self.cut = str(self.folder / "scan-cut.qvs")
        simulate(self.whole, "--seed", "1")
        simulate(self.cut, "--seed", "2")
        cut(self.cut)
        self.expected, status = converted_by_the_tool(self.cut, str(self.folder / "scan-cut.las"))
        self.assertIn(status, (0, 3))
        self.converter = []
        if status == 0:
            stand_in = self.folder / "convert-stand-in"
            stand_in.write_text(f"#!{sys.executable}\n" + STAND_IN_CONVERTER)
            stand_in.chmod(0o755)
            self.converter = ["--convert", str(stand_in)]

    def tearDown(self):
        self._folder.cleanup()

    def test_an_incomplete_recording_is_kept_reported_and_fails_the_batch_unless_allowed(self):
        out_dir = str(self.folder / "out")
        output = os.path.join(out_dir, "scan-cut.las")
        arguments = [self.whole, self.cut, "--out", out_dir, "--format", "las", "--workers", "2", *self.converter]
        first = run_batch(*arguments)
        self.assertEqual(first.returncode, 3, first.stdout + first.stderr)
        self.assertIn(f"incomplete: {self.cut}: ", first.stdout)
        self.assertIn("1 converted, 1 incomplete", first.stdout)
        summary = read_summary(out_dir)
        self.assertEqual(summary["whole.qvs"]["status"], "converted")
        result = summary["scan-cut.qvs"]
        self.assertEqual(result["status"], "incomplete", result)
        self.assertTrue(result["message"])
        self.assertGreater(result["points"], 0)
        self.assertEqual(Path(output).read_bytes(), self.expected)
        self.assertEqual(result["bytes"], len(self.expected))
        self.assertEqual(read_record(output), result)

        # A rerun keeps the output, and says again that it is incomplete.
        again = run_batch(*arguments, "--allow-incomplete")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn(f"incomplete: {self.cut}: ", again.stdout)
        self.assertIn("(written by an earlier run; the input is unchanged)", again.stdout)
        summary = read_summary(out_dir)
        self.assertEqual(summary["whole.qvs"]["status"], "skipped")
        self.assertEqual((summary["scan-cut.qvs"]["status"], summary["scan-cut.qvs"].get("skipped")),
                         ("incomplete", True))
        self.assertEqual(summary["scan-cut.qvs"]["message"], result["message"])
        self.assertEqual(Path(output).read_bytes(), self.expected)
        self.assertEqual(run_batch(*arguments).returncode, 3)


class PipeFeeder(threading.Thread):
    """Writes the first part of a recording into a named pipe once a reader has opened it, and
    holds the pipe open."""

    def __init__(self, path, data):
        super().__init__(daemon=True)
        self.path, self.data = path, data
        self.opened = threading.Event()
        self.fd = None

    def run(self):
        self.fd = os.open(self.path, os.O_WRONLY)  # once a reader has it open
        self.opened.set()
        data = memoryview(self.data)
        try:
            while data:
                data = data[os.write(self.fd, data):]
        except BrokenPipeError:
            pass

    def reader_remains(self):
        """Whether a process still has the pipe open for reading: a write finds one or fails."""
        self.join(PROCESS_SECONDS)
        if self.is_alive():
            return True  # still writing, so still read
        try:
            os.write(self.fd, b"\0" * 4)
            return True
        except BrokenPipeError:
            return False

    def finish(self):
        if self.is_alive() and not self.opened.is_set():
            # No reader came: one of ours lets the open end, and closed, the writes fail.
            reader = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
            self.opened.wait(PROCESS_SECONDS)
            os.close(reader)
        self.join(PROCESS_SECONDS)
        if self.fd is not None:
            os.close(self.fd)


class Stops(unittest.TestCase):
    """A batch stopped while a tool reads a named pipe that the test feeds and another recording
    is converted: by SIGTERM, and by the SIGINT of a job that a script started in the
    background, which begins with SIGINT ignored. Either stops the tool, which leaves no partial
    file, and the batch writes the summary and exits as the signal says."""

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="tervox-batch-stop-")
        self.folder = Path(self._folder.name)
        self.quick = str(self.folder / "quick.qvs")
        simulate(self.quick)
        recording = str(self.folder / "recording.qvs")
        simulate(recording, "--frames", "4")
        whole = Path(recording).read_bytes()
        self.fed = whole[:len(whole) * 3 // 4]
        self.pipe = str(self.folder / "slow.qvs")
        os.mkfifo(self.pipe)

    def tearDown(self):
        self._folder.cleanup()

    def test_a_background_job_of_a_script_starts_with_sigint_ignored(self):
        # What the background case below stands on.
        probe = subprocess.run(["sh", "-c", '"$@" & wait $!', "sh", sys.executable, "-c",
                                "import signal; print(signal.getsignal(signal.SIGINT) == signal.SIG_IGN)"],
                               capture_output=True, text=True, timeout=PROCESS_SECONDS)
        self.assertEqual(probe.stdout.strip(), "True", probe.stderr)

    def test_sigterm_and_a_background_sigint_stop_the_tools_and_write_the_summary(self):
        for number, background in ((signal.SIGTERM, False), (signal.SIGINT, True)):
            with self.subTest(signal=signal.Signals(number).name, background=background):
                self.stop_while_converting(number, background, str(self.folder / f"out-{number}"))

    def stop_while_converting(self, number, background, out_dir):
        command = batch_command(self.quick, self.pipe, "--out", out_dir, "--format", "las", "--workers", "2")
        pid_file = self.folder / f"batch-{number}.pid"
        if background:
            # As a script starts it: "batch &", then waits for it; the shell's status is the batch's.
            started = subprocess.Popen(["sh", "-c", '"$@" & echo $! >"$PID_FILE"; wait $!', "sh", *command],
                                       env=dict(batch_environment(), PID_FILE=str(pid_file)),
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            wait_until(lambda: pid_file.is_file() and pid_file.read_text().endswith("\n"), "the batch's process id")
            pid = int(pid_file.read_text())
        else:
            started = subprocess.Popen(command, env=batch_environment(), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            pid = started.pid
        feeder = PipeFeeder(self.pipe, self.fed)
        feeder.start()
        try:
            wait_until(lambda: os.path.exists(os.path.join(out_dir, "quick.las.conversion.json"))
                       and any(n.startswith("slow.las.partial") for n in os.listdir(out_dir)),
                       "one recording converted and the other being converted")
            os.kill(pid, number)
            out, err = started.communicate(timeout=PROCESS_SECONDS)
            reader_remains = feeder.reader_remains()
        finally:
            if started.poll() is None:
                for process in {pid, started.pid}:
                    try:
                        os.kill(process, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                started.communicate()
            feeder.finish()
        self.assertEqual(started.returncode, 128 + number, out + err)
        self.assertFalse(reader_remains, "the tool reads on after the batch ended")
        self.assertEqual(set(os.listdir(out_dir)), {"quick.las", "quick.las.conversion.json", "summary.json"})
        summary = read_summary(out_dir)
        self.assertEqual(summary["quick.qvs"]["status"], "converted")
        self.assertEqual(summary["slow.qvs"]["status"], "cancelled")
        self.assertIn("cancelled: " + self.pipe, out)


class LiveStreams(unittest.TestCase):
    """Two kelm streams served slowly on loopback, recorded side by side."""

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="tervox-batch-live-")
        self.folder = Path(self._folder.name)
        self.out_dir = str(self.folder / "out")
        recording = str(self.folder / "scan.qvs")
        # Long enough that its batches of points come many times a second, and the whole
        # stream would take 30 s at the rate it is served: far longer than the test.
        subprocess.run([simulator_path(), "--quiet", "--frames", "30", recording], check=True, timeout=PROCESS_SECONDS)
        rate = str(os.path.getsize(recording) // 30)
        self.servers = [subprocess.Popen([tool("TERVOX_SERVE"), "--port", "0", "--clients", "1", "--time-limit", "60",
                                          "--rate", rate, "--chunk-size", "512", recording],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
                        for _ in range(2)]
        self.uris = []
        for server in self.servers:
            said = server.stdout.readline()
            self.assertIn("listening on ", said)
            self.uris.append(f"kelm://127.0.0.1:{said.strip().rsplit(':', 1)[1]}/current")

    def tearDown(self):
        for server in self.servers:
            try:
                server.wait(timeout=20)  # each ends after its one client
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
            server.stdout.close()
        self._folder.cleanup()

    def test_a_duration_ends_each_recording_and_keeps_it(self):
        done = run_batch(*self.uris, "--out", self.out_dir, "--format", "csv", "--workers", "2", "--duration", "1")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(self.out_dir, "summary.json")) as f:
            recordings = json.load(f)["recordings"]
        self.assertEqual([r["input"] for r in recordings], self.uris)
        for r in recordings:
            self.assertEqual(r["status"], "converted", r)
            self.assertGreater(r["points"], 0)
            self.assertLess(r["seconds"], 15)
            port = r["input"].split(":")[2].split("/")[0]
            self.assertEqual(os.path.basename(r["output"]), f"kelm-127.0.0.1-{port}-current.csv")
            with open(r["output"]) as f:
                self.assertEqual(sum(1 for _ in f) - 1, r["points"])

    def test_ctrl_c_cancels_the_recordings_and_leaves_no_partial_file(self):
        batch = subprocess.Popen([sys.executable, "-m", "tervox.batch", *self.uris, "--out", self.out_dir,
                                  "--format", "las", "--workers", "2"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.wait_for_partial_files(2)
            batch.send_signal(signal.SIGINT)
            out, err = batch.communicate(timeout=60)
        finally:
            if batch.poll() is None:
                batch.kill()
                batch.communicate()
        self.assertEqual(batch.returncode, 130, out + err)
        self.assertEqual(os.listdir(self.out_dir), ["summary.json"])
        with open(os.path.join(self.out_dir, "summary.json")) as f:
            recordings = json.load(f)["recordings"]
        self.assertEqual([(r["input"], r["status"]) for r in recordings], [(uri, "cancelled") for uri in self.uris])

    def wait_for_partial_files(self, count):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.isdir(self.out_dir) and len([n for n in os.listdir(self.out_dir) if ".partial" in n]) == count:
                return
            time.sleep(0.05)
        self.fail("the tools wrote no partial files")


def dask_command(name):
    """Dask's command as the interpreter's package installs it beside the interpreter:
    "dask scheduler" (or the older "dask-scheduler")."""
    folder = Path(sys.executable).parent
    if (folder / "dask").is_file():
        return [str(folder / "dask"), name]
    if (folder / f"dask-{name}").is_file():
        return [str(folder / f"dask-{name}")]
    raise unittest.SkipTest(f"no dask command beside {sys.executable}")


class DaskCluster:
    """A scheduler on a free port of 127.0.0.1 and two single-threaded worker processes, each
    ending by itself (the scheduler when idle, the workers without their scheduler)."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.processes = []

    def __enter__(self):
        self.folder.mkdir()
        scheduler_file = self.folder / "scheduler.json"
        try:
            self._start("scheduler", [*dask_command("scheduler"), "--host", "127.0.0.1", "--port", "0",
                                      "--no-dashboard", "--idle-timeout", str(PROCESS_SECONDS),
                                      "--scheduler-file", str(scheduler_file)])
            address = self._address(scheduler_file)
            for n in range(2):
                self._start(f"worker{n}", [*dask_command("worker"), address, "--host", "127.0.0.1",
                                           "--nthreads", "1", "--no-dashboard", "--death-timeout", "30",
                                           "--lifetime", f"{PROCESS_SECONDS}s", "--name", f"worker{n}"])
            self._wait_for_workers(address, 2)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return address

    def _start(self, name, command):
        log = open(self.folder / f"{name}.log", "w")
        self.processes.append((subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                                stderr=subprocess.STDOUT, cwd=self.folder,
                                                env=batch_environment()), log))

    def _address(self, scheduler_file):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                return json.loads(scheduler_file.read_text())["address"]
            except (OSError, ValueError, KeyError):
                time.sleep(0.1)
        raise AssertionError("the scheduler wrote no address: " + self.logs())

    def _wait_for_workers(self, address, count):
        from distributed import Client
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # the tornado of Debian's Dask on Python 3.11
            with Client(address, timeout="30s") as client:
                client.wait_for_workers(count, timeout=60)

    def logs(self):
        return "\n".join(p.read_text() for p in sorted(self.folder.glob("*.log")))

    def __exit__(self, *exception):
        for process, _ in reversed(self.processes):
            process.terminate()
        for process, log in self.processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            log.close()
        return False


if __name__ == "__main__":
    unittest.main()
