"""The progress line of the tools, seen as a user sees it.

Each tool runs with stderr on a pseudo-terminal (and stdout in a file): it draws
its progress line there, a carriage return before each drawing, at most ten
drawings a second. With stderr on a pipe it draws none unless --progress forces
it, and --quiet turns it off on a terminal too.
"""

import os
import pty
import re
import socket
import subprocess
import tempfile
import time
import unittest

TOOLS = os.environ["TERVOX_TOOLS_DIR"]


def tool(name):
    return os.path.join(TOOLS, name)


def read_terminal(master):
    seen = b""
    while True:
        try:
            piece = os.read(master, 65536)
        except OSError:  # the terminal's other side has closed (EIO)
            break
        if not piece:
            break
        seen += piece
    os.close(master)
    return seen.decode("utf-8", "replace")


def run_on_terminal(arguments, meanwhile=None):
    """Runs the tool with stderr on a pseudo-terminal; returns (status, stderr text, seconds).
    meanwhile(process), when given, runs while the tool does; its stdout is then a pipe."""
    master, slave = pty.openpty()
    started = time.monotonic()
    with open(os.devnull, "wb") as nowhere:
        process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE if meanwhile else nowhere, stderr=slave)
    os.close(slave)
    if meanwhile:
        meanwhile(process)
    seen = read_terminal(master)
    status = process.wait(timeout=60)
    if process.stdout:
        process.stdout.close()
    return status, seen, time.monotonic() - started


def run_on_pipe(arguments):
    result = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=60)
    return result.returncode, result.stderr.decode("utf-8", "replace")


def drawings(stderr, name):
    # A terminal turns the line feed that ends the line into "\r\n".
    return re.findall("\r" + re.escape(name) + r": ([^\r\n]*)", stderr)


class ProgressLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.stream = os.path.join(cls.folder.name, "scan.qvs")
        subprocess.run([tool("tervox-sim"), "--quiet", "--frames", "12", cls.stream], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def output(self, name):
        return os.path.join(self.folder.name, name)

    def test_the_converter_draws_points_and_rate_on_a_terminal(self):
        status, stderr, seconds = run_on_terminal(
            [tool("tervox-convert"), self.stream, self.output("points.xyz")])
        self.assertEqual(status, 0, stderr)
        lines = drawings(stderr, "tervox-convert")
        self.assertGreaterEqual(len(lines), 1, stderr)
        self.assertLessEqual(len(lines), 10 * seconds + 2, stderr)
        self.assertRegex(lines[-1], r"^[0-9.]+ k points, [0-9.]+ [kM] points/s *$")
        self.assertTrue(stderr.endswith("\n"), repr(stderr[-40:]))

    def test_the_stream_inspector_shows_share_and_time_left_of_a_file(self):
        status, stderr, _ = run_on_terminal([tool("tervox-info"), self.stream])
        self.assertEqual(status, 0, stderr)
        lines = drawings(stderr, "tervox-info")
        self.assertGreaterEqual(len(lines), 1, stderr)
        self.assertRegex(lines[-1], r"MB, [0-9.]+ [kMG]B/s, 100\.0 %, 0:00 left *$")

    def test_the_simulator_draws_bytes_on_a_terminal(self):
        status, stderr, _ = run_on_terminal([tool("tervox-sim"), "--frames", "2", self.output("more.qvs")])
        self.assertEqual(status, 0, stderr)
        self.assertGreaterEqual(len(drawings(stderr, "tervox-sim")), 1, stderr)

    def test_the_renderer_draws_points_on_a_terminal(self):
        if not os.path.exists(tool("tervox-render")):
            self.skipTest("tervox-render is not built (it needs libpng-dev)")
        status, stderr, _ = run_on_terminal([tool("tervox-render"), self.stream, self.output("room.png")])
        self.assertEqual(status, 0, stderr)
        self.assertRegex(drawings(stderr, "tervox-render")[-1], r"k points, [0-9.]+ [kM] points/s *$")

    def test_the_sender_shows_share_of_the_file_sent(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as receiver:
            receiver.bind(("127.0.0.1", 0))
            port = receiver.getsockname()[1]
            status, stderr, _ = run_on_terminal(
                [tool("tervox-send"), "--to", "127.0.0.1:%d" % port, "--size", "8192", self.stream])
        self.assertEqual(status, 0, stderr)
        self.assertRegex(drawings(stderr, "tervox-send")[-1], r"MB, [0-9.]+ [kMG]B/s, 100\.0 %")

    def test_the_server_shows_share_of_the_file_served(self):
        def take_the_stream(server):
            port = server.stdout.readline().decode().rsplit(":", 1)[1].strip()
            subprocess.run([tool("tervox-info"), "--quiet", "kelm://127.0.0.1:%s/current" % port],
                           stdout=subprocess.DEVNULL, check=True, timeout=60)

        status, stderr, _ = run_on_terminal(
            [tool("tervox-serve"), "--port", "0", "--clients", "1", "--time-limit", "30", self.stream],
            take_the_stream)
        self.assertEqual(status, 0, stderr)
        self.assertRegex(drawings(stderr, "tervox-serve")[-1], r"MB, [0-9.]+ [kMG]B/s, 100\.0 %")

    def test_quiet_turns_the_line_off_on_a_terminal(self):
        for arguments in ([tool("tervox-info"), "--quiet", self.stream],
                          [tool("tervox-convert"), "--quiet", self.stream, self.output("q.xyz")]):
            status, stderr, _ = run_on_terminal(arguments)
            self.assertEqual(status, 0, stderr)
            self.assertNotIn("\r", stderr.replace("\r\n", "\n"))

    def test_without_a_terminal_no_line_unless_forced(self):
        status, stderr = run_on_pipe([tool("tervox-convert"), self.stream, self.output("p.xyz")])
        self.assertEqual((status, stderr), (0, ""))
        status, stderr = run_on_pipe([tool("tervox-info"), self.stream])
        self.assertEqual((status, stderr), (0, ""))
        status, stderr = run_on_pipe([tool("tervox-convert"), "--progress", self.stream, self.output("f.xyz")])
        self.assertEqual(status, 0, stderr)
        self.assertGreaterEqual(len(drawings(stderr, "tervox-convert")), 1, stderr)


if __name__ == "__main__":
    unittest.main()
