"""python -m tervox.batch over real tools: simulated recordings converted on a LocalCluster, on a
real scheduler with two worker processes started by Dask's own commands, and live kelm streams.

Run with the interpreter that has Dask (Debian's /usr/bin/python3 with python3-dask and
python3-distributed). Environment as for test_tervox, and TERVOX_CONVERT and TERVOX_SERVE
(the tervox-convert and tervox-serve tools).
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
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


def run_batch(*arguments, timeout=PROCESS_SECONDS):
    return subprocess.run([sys.executable, "-m", "tervox.batch", *arguments], capture_output=True, text=True,
                          timeout=timeout)


def read_summary(out_dir):
    with open(os.path.join(out_dir, "summary.json")) as f:
        return {Path(r["input"]).name: r for r in json.load(f)["recordings"]}


class CommandLine(unittest.TestCase):
    def test_refusals_come_before_any_task(self):
        with tempfile.TemporaryDirectory(prefix="tervox-batch-line-") as folder:
            out_dir = os.path.join(folder, "out")
            cases = [
                (["a/scan.qvs", "b/scan.qvs"], f"would both be written to {os.path.join(out_dir, 'scan.las')}"),
                (["scan.qvs", "--scheduler", "tcp://127.0.0.1:1", "--workers", "2"], "--workers is for the LocalCluster"),
                (["scan.qvs", "--workers", "0"], "needs a number above 0"),
            ]
            for arguments, message in cases:
                with self.subTest(arguments=arguments):
                    done = run_batch(*arguments, "--out", out_dir, "--format", "las")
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
            output = cls.folder / (Path(source).stem + ".las")
            done = subprocess.run([tool("TERVOX_CONVERT"), "--quiet", source, str(output)], stderr=subprocess.DEVNULL,
                                  timeout=PROCESS_SECONDS)
            cls.expected[Path(source).name] = output.read_bytes() if done.returncode == 0 else None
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
        # Nothing else: no output of the damaged recording and no partial file.
        expected_names = {Path(n).stem + ".las" for n, e in self.expected.items() if e is not None}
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
        with DaskCluster(self.folder / "dask") as scheduler:
            out_dir = self.out_dir("cluster")
            done = run_batch(*self.inputs, "--out", out_dir, "--format", "las", "--scheduler", scheduler)
            self.assert_converted_as_the_tool_does(out_dir, done)
            workers = {r["worker"] for r in read_summary(out_dir).values() if "worker" in r}
            self.assertEqual(len(workers), 2, "both workers converted recordings")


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
                                                stderr=subprocess.STDOUT), log))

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
