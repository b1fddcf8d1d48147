"""A batch from Python on the simulator: its events, the bytes it puts on the wire against those of
`ostrel run`, a stop from another thread, Ctrl-C mid-run, a bus fault and lists that cannot run."""

import json
import os
import signal
import subprocess
import threading
import unittest

import ostrel
from support import (BATCH_LIST, BATCH_SIM, OSTREL_BIN, PUMP_IDS, SAMPLER_ID, HomeTest, buffered,
                     event_sequence, pump_commands_apart_from_timing, when)

FULL_BATCH = [
    "batch_start 0",
    "sample_start 1", "injected 1", "acquisition_start 1", "acquisition_end 1", "sample_end 1",
    "sample_start 2", "injected 2", "acquisition_start 2", "acquisition_end 2", "sample_end 2",
    "sample_start 3", "injected 3", "acquisition_start 3", "acquisition_end 3", "sample_end 3",
    "batch_end 0",
]


class BatchTest(HomeTest):
    def assert_pumps_stopped_and_unlocked(self, sim):
        for unit in PUMP_IDS:
            sent = buffered(sim.transcript(unit))
            self.assertEqual(sent[-2:], ["s0", "U"], f"pump {unit}: {sent[-8:]}")

    def test_the_example_batch_runs_as_events_the_json_output_prints(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            with ostrel.run_batch(BATCH_LIST, simulate=sim, speed=120) as run:
                events = list(run)
        self.assertEqual(event_sequence(events), FULL_BATCH)
        statuses = [e for e in events if e["event"] == "status"]
        self.assertGreater(len(statuses), 3)
        for e in events:
            self.assertIn("time", e)
            self.assertIn("t", e)
        self.assertTrue(all(e["uv"]["lamp"] for e in statuses))
        ends = [e for e in events if e["event"] == "sample_end"]
        self.assertEqual([e["outcome"] for e in ends], ["done"] * 3)
        self.assertEqual(run.result["outcome"], "done")
        self.assertEqual(run.result["injected"], 3)
        # The batch log holds the same events, key for key, as the program writes them.
        log = self.home / "batches" / "three_samples.log.jsonl"
        self.assertEqual([json.loads(line) for line in log.read_text().splitlines()], events)
        self.assertIn("3 of 3 samples injected", run.result["report"])

    def test_a_batch_from_python_puts_the_same_commands_on_the_wire_as_ostrel_run(self):
        # One installation for both hosts: what the simulated installation fills in, kept in this
        # test's home; then each host drives a fresh simulator of the same configuration.
        with ostrel.Simulator(BATCH_SIM):
            ostrel.registry.export_file(self.home / "registry.reg")
        ostrel.layouts.write_defaults()

        def transcripts(drive):
            with ostrel.Simulator(BATCH_SIM, installation=False) as sim:
                sim.set_log_limits(1 << 22, 1 << 20)
                ostrel.registry.set(r"Inlets\InletKernel\Ostrel\Ostrel AutoSampler\Communication\Comm Port",
                                    sim.port)
                drive()
                return {unit: sim.transcript(unit) for unit in sim.unit_ids}

        def program():
            result = subprocess.run([OSTREL_BIN, "run", str(BATCH_LIST), "--speed", "120", "--json", "--restart"],
                                    env=dict(os.environ), capture_output=True, text=True, timeout=240)
            self.assertEqual(result.returncode, 0, result.stderr)

        def python():
            ostrel.run_batch(BATCH_LIST, speed=120, restart=True).wait()

        by_program = transcripts(program)
        by_python = transcripts(python)
        self.assertEqual(sorted(by_program), sorted(by_python))
        for unit in by_program:
            if unit in PUMP_IDS:
                self.assertEqual(pump_commands_apart_from_timing(by_python[unit]),
                                 pump_commands_apart_from_timing(by_program[unit]), f"pump {unit}")
            else:
                self.assertEqual(buffered(by_python[unit]), buffered(by_program[unit]), f"unit {unit}")
        self.assertGreater(len(buffered(by_python[SAMPLER_ID])), 10)

    def test_stop_from_another_thread_ends_the_batch_in_order(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            run = ostrel.run_batch(BATCH_LIST, simulate=sim, speed=120)
            injected = threading.Event()
            watcher = when(injected.is_set, run.stop)
            events = []
            for e in run:
                events.append(e)
                if e["event"] == "injected":
                    injected.set()
            watcher.join()
            self.assertEqual(run.result["outcome"], "stopped")
            self.assertEqual(events[-1]["event"], "batch_end")
            self.assertEqual(events[-1]["outcome"], "stopped")
            self.assertNotIn("sample_start 3", event_sequence(events))
            self.assert_pumps_stopped_and_unlocked(sim)

    def test_ctrl_c_mid_batch_stops_it_in_order_then_raises_keyboard_interrupt(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            injected = threading.Event()
            watcher = when(injected.is_set, lambda: os.kill(os.getpid(), signal.SIGINT))
            with self.assertRaises(KeyboardInterrupt):
                with ostrel.run_batch(BATCH_LIST, simulate=sim, speed=120) as run:
                    for e in run:
                        if e["event"] == "injected":
                            injected.set()
            watcher.join()
            # The run was over before the interrupt went on: pumps stopped and unlocked, the arm
            # home, the batch's end recorded.
            self.assertTrue(run.finished)
            self.assertEqual(run.result["outcome"], "stopped")
            self.assertEqual(run.result["last_injected"], 1)
            self.assert_pumps_stopped_and_unlocked(sim)
            # What the batch said while it stopped can still be read.
            rest = list(run)
            self.assertEqual(rest[-1]["event"], "batch_end")
            self.assertEqual(rest[-1]["outcome"], "stopped")
            log = self.home / "batches" / "three_samples.log.jsonl"
            self.assertEqual(json.loads(log.read_text().splitlines()[-1])["event"], "batch_end")

    def test_a_unit_that_stops_answering_raises_bus_failure_after_the_batch_end(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            run = ostrel.run_batch(BATCH_LIST, simulate=sim, speed=120)
            events = []
            with self.assertRaises(ostrel.BusFailure) as caught:
                for e in run:
                    events.append(e)
                    if e["event"] == "injected":
                        sim.mute(SAMPLER_ID)
        self.assertEqual(events[-1]["event"], "batch_end")
        self.assertEqual(events[-1]["outcome"], "failed")
        self.assertEqual(caught.exception.result["error_source"], "bus")
        self.assertIn("sample 1", str(caught.exception))
        self.assertIsInstance(caught.exception, ostrel.OstrelError)
        # The bus's own failure is the cause, as `raise ... from` gives it: the unit that went
        # quiet, by its TALBUS ID.
        cause = caught.exception.__cause__
        self.assertIsInstance(cause, ostrel.BusFailure)
        self.assertEqual(cause.unit_id, SAMPLER_ID)
        self.assertIn(cause.cause, ("no answer", "no reply"))
        self.assertEqual(str(cause), cause.detail)
        self.assertEqual((caught.exception.cause, caught.exception.unit_id), (cause.cause, cause.unit_id))

    def test_the_blocking_form_calls_back_with_every_event(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            seen = []
            result = ostrel.run_batch(BATCH_LIST, simulate=sim, speed=120,
                                      log="", report="").wait(seen.append)
        self.assertEqual(event_sequence(seen), FULL_BATCH)
        self.assertEqual(result["outcome"], "done")
        self.assertFalse((self.home / "batches").exists())

    def test_a_simulator_configuration_file_gives_the_run_a_simulator_of_its_own(self):
        result = ostrel.run_batch(str(BATCH_LIST), simulate=str(BATCH_SIM), speed=120).wait()
        self.assertEqual(result["outcome"], "done")
        # The log went to this home, the installation's, as the program's does.
        self.assertTrue((self.home / "batches" / "three_samples.log.jsonl").exists())
        self.assertEqual(os.environ["OSTREL_HOME"], str(self.home))


class RefusedBatchTest(HomeTest):
    def test_a_bad_list_raises_when_the_run_is_created_naming_file_and_line(self):
        list_file = self.write("bad.csv", "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
                                          "1,C:\\D\\S1,nowhere,\"1,1:A1\",5\n")
        with self.assertRaises(ostrel.InputError) as caught:
            ostrel.run_batch(list_file, simulate=BATCH_SIM)
        self.assertEqual(caught.exception.file, str(list_file))
        self.assertIn("bad.csv", str(caught.exception))
        self.assertIsInstance(caught.exception, ValueError)

    def test_a_row_the_installation_cannot_run_raises_at_the_first_next(self):
        method = (BATCH_LIST.parent / "lcms_short.json").read_text()
        self.write("lcms_short.json", method)
        list_file = self.write("far.csv", "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
                                          "1,C:\\D\\S1,lcms_short,\"9,9:A1\",5\n")
        with ostrel.Simulator(BATCH_SIM) as sim:
            run = ostrel.run_batch(list_file, simulate=sim, speed=120)
            with self.assertRaises(ostrel.InputError) as caught:
                next(run)
            self.assertEqual(caught.exception.line, 2)
            self.assertEqual(run.result["outcome"], "refused")
            self.assertEqual(sim.transcript(SAMPLER_ID), [])

    def test_no_port_configured_is_refused_at_the_first_next(self):
        run = ostrel.run_batch(BATCH_LIST, log="", report="")
        with self.assertRaises(ostrel.InputError) as caught:
            next(run)
        self.assertIn("no port configured", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
