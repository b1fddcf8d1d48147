"""What the Python tests share: the source tree, the program, a temporary OSTREL_HOME per test,
and waits with a deadline."""

import os
import pathlib
import re
import shutil
import tempfile
import threading
import time
import unittest

import ostrel

SOURCE_DIR = pathlib.Path(os.environ.get("OSTREL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE_DIR / "examples"
OSTREL_BIN = os.environ.get("OSTREL_BIN", str(SOURCE_DIR / "build" / "bin" / "ostrel"))
BATCH_LIST = EXAMPLES / "batch" / "three_samples.csv"
BATCH_SIM = EXAMPLES / "sim" / "batch.json"

# The simulated instruments of the example batch.
PUMP_IDS = (1, 2)
SAMPLER_ID = 5


class HomeTest(unittest.TestCase):
    """Each test in a fresh OSTREL_HOME, put back afterwards."""

    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="ostrel-python-test-"))
        self._old_home = os.environ.get("OSTREL_HOME")
        os.environ["OSTREL_HOME"] = str(self.home)
        self.addCleanup(self._restore)

    def _restore(self):
        if self._old_home is None:
            os.environ.pop("OSTREL_HOME", None)
        else:
            os.environ["OSTREL_HOME"] = self._old_home
        shutil.rmtree(self.home, ignore_errors=True)

    def write(self, name, text):
        path = self.home / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path


def event_sequence(events):
    """'event sample' of every event but the status reads."""
    return [f"{e['event']} {e['sample']}" for e in events if e["event"] != "status"]


def buffered(transcript):
    """The buffered commands of a unit's transcript, without 'buffered '."""
    return [c[len("buffered "):] for c in transcript if c.startswith("buffered ")]


def pump_commands_apart_from_timing(transcript):
    """A pump's buffered commands less those whose values come of the time they were sent (the
    gradient's flow steps and the compressibility adjustments); flow 0 is kept."""
    return [c for c in buffered(transcript) if not re.fullmatch(r"z\d+|s[1-9]\d*", c)]


def when(condition, action, timeout=60.0):
    """Calls action from a thread of its own once condition() holds (looked at every 10 ms, for
    at most timeout seconds). Returns the thread."""

    def watch():
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                action()
                return
            time.sleep(0.01)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread
