"""The Python examples run as written on a fresh home, and the module installs where Debian's
Python finds it."""

import csv
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import EXAMPLES, SOURCE_DIR, HomeTest

SCRIPTS = EXAMPLES / "python"


class ExampleTest(HomeTest):
    def run_example(self, name, *args):
        work = self.home / "work"
        work.mkdir()
        fresh_home = self.home / "fresh"  # does not exist yet, as on a new machine
        env = dict(os.environ, OSTREL_HOME=str(fresh_home))
        result = subprocess.run([sys.executable, str(SCRIPTS / name), *args], cwd=work, env=env,
                                capture_output=True, text=True, timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return work, result.stdout

    def test_the_batch_example_writes_the_pressure_of_every_sample(self):
        work, out = self.run_example("batch_pressure_csv.py")
        self.assertIn("done: 3 samples injected", out)
        with (work / "pressure_per_sample.csv").open() as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([r["sample"] for r in rows], ["1", "2", "3"])
        self.assertEqual(rows[0]["reference"], "1,1:A1")
        for row in rows:
            self.assertGreater(int(row["readings"]), 0)
            self.assertLessEqual(float(row["min_bar"]), float(row["max_bar"]))

    def test_the_pump_run_example_plots_or_says_why_not(self):
        work, out = self.run_example("plot_pump_run.py", "plot.png")
        self.assertIn("run ended: finished", out)
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.assertIn("matplotlib is not installed: skipping the plot", out)
        else:
            self.assertTrue((work / "plot.png").stat().st_size > 0)

    def test_the_notebook_session_of_the_python_guide_runs_as_written(self):
        text = (SOURCE_DIR / "docs" / "python.md").read_text()
        start = text.index("```python\n") + len("```python\n")
        code = text[start:text.index("```", start)]
        work = self.home / "work"
        shutil.copytree(EXAMPLES, work / "examples")
        env = dict(os.environ, OSTREL_HOME=str(self.home / "fresh"))
        result = subprocess.run([sys.executable, "-c", code], cwd=work, env=env, capture_output=True, text=True,
                                timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("done {1: ", result.stdout)
        self.assertTrue((work / "lcms_short.svg").exists())


@unittest.skipUnless(os.environ.get("OSTREL_BUILD_DIR"), "needs the build folder (run by ctest)")
class InstallTest(unittest.TestCase):
    def test_make_install_puts_the_module_where_debians_python_looks(self):
        stage = pathlib.Path(tempfile.mkdtemp(prefix="ostrel-python-install-"))
        self.addCleanup(shutil.rmtree, stage, True)
        prefix = stage / "usr" / "local"
        subprocess.run(["cmake", "--install", os.environ["OSTREL_BUILD_DIR"], "--prefix", str(prefix)], check=True,
                       capture_output=True, timeout=240)
        modules = list(prefix.glob("lib/**/ostrel*.so"))
        self.assertEqual(len(modules), 1, modules)
        folder = modules[0].parent
        self.assertTrue((folder / "ostrel.pyi").exists())
        # The same folder under the real /usr/local is on this Python's path.
        self.assertIn("/usr/local/" + str(folder.relative_to(prefix)), sys.path)
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        env["PYTHONPATH"] = str(folder)
        env["OSTREL_HOME"] = str(stage / "home")
        result = subprocess.run([sys.executable, "-c", "import ostrel; print(ostrel.__file__, ostrel.__version__)"],
                                env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(str(folder), result.stdout)


if __name__ == "__main__":
    unittest.main()
