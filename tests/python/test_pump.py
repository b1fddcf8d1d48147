"""A pump method run from Python on the simulator: its events, a stop from another thread and a
bad method."""

import json
import os
import subprocess
import threading
import unittest

import ostrel
from support import BATCH_SIM, EXAMPLES, OSTREL_BIN, PUMP_IDS, HomeTest, buffered, when

METHOD = EXAMPLES / "batch" / "lcms_short.json"


class PumpRunTest(HomeTest):
    def test_a_method_runs_to_its_end_as_run_start_status_and_run_end(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            with ostrel.run_pump(METHOD, simulate=sim, speed=120) as run:
                events = list(run)
            for unit in PUMP_IDS:
                self.assertEqual(buffered(sim.transcript(unit))[-2:], ["s0", "U"])
        names = [e["event"] for e in events]
        self.assertEqual(names[0], "run_start")
        self.assertEqual(names[-1], "run_end")
        self.assertIn("status", names)
        self.assertEqual(events[0]["method_file"], str(METHOD))
        self.assertEqual(events[-1]["end"], "finished")
        status = next(e for e in events if e["event"] == "status")
        for key in ("elapsed_min", "stop_min", "flow_ml_min", "percent", "pressure_bar", "pump_on"):
            self.assertIn(key, status)
        self.assertEqual(run.result["outcome"], "done")

    def test_the_events_have_the_keys_and_values_ostrel_pump_run_json_prints(self):
        program = subprocess.run([OSTREL_BIN, "pump", "run", str(METHOD), "--simulate", str(BATCH_SIM), "--speed",
                                  "120", "--json"], env=dict(os.environ), capture_output=True, text=True, timeout=120)
        self.assertEqual(program.returncode, 0, program.stderr)
        printed = [json.loads(line) for line in program.stdout.splitlines()]
        self.assertEqual(printed[-1]["event"], "exit")  # the command's own, not the run's
        by_program = printed[:-1]
        by_python = list(ostrel.run_pump(METHOD, simulate=BATCH_SIM, speed=120))

        def keys(events, name):
            return [sorted(e) for e in events if e["event"] == name]

        for name in ("run_start", "run_end"):
            self.assertEqual(keys(by_python, name), keys(by_program, name), name)
        self.assertEqual(sorted(keys(by_python, "status")[0]), sorted(keys(by_program, "status")[0]))
        untimed = ("time", "t", "elapsed_min")
        first, last = by_python[0], by_python[-1]
        for field in first:
            if field not in untimed:
                self.assertEqual(first[field], by_program[0][field], field)
        for field in last:
            if field not in untimed:
                self.assertEqual(last[field], by_program[-1][field], field)

    def test_stop_from_another_thread_stops_and_unlocks_the_pumps(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            run = ostrel.run_pump(METHOD, simulate=sim, speed=20)
            statuses = threading.Event()
            watcher = when(statuses.is_set, run.stop)
            events = []
            for e in run:
                events.append(e)
                if e["event"] == "status":
                    statuses.set()
            watcher.join()
            self.assertEqual(events[-1]["event"], "run_end")
            self.assertEqual(events[-1]["end"], "stopped")
            self.assertEqual(run.result["outcome"], "stopped")
            for unit in PUMP_IDS:
                self.assertEqual(buffered(sim.transcript(unit))[-2:], ["s0", "U"])

    def test_a_stop_while_a_pump_does_not_answer_at_start_up_abandons_its_retries(self):
        muted = PUMP_IDS[1]
        connect = bytes([muted + 128])
        with ostrel.Simulator(BATCH_SIM) as sim:
            ostrel.registry.set(r"Inlets\InletKernel\Ostrel\Ostrel AutoSampler\Communication\Timeout", 20)
            sim.mute(muted)
            run = ostrel.run_pump(METHOD, simulate=sim, speed=20)
            watcher = when(lambda: sim.bytes_from_master().count(connect) >= 3, run.stop)
            events = list(run)
            watcher.join()
            self.assertEqual(events, [])
            self.assertEqual(run.result["outcome"], "stopped")
            self.assertEqual(run.result["error"], "stopped during start-up: no pump was started, port closed")
            # The start-up's watcher abandoned the command: fewer connect attempts than the 20 the
            # link makes before it gives a unit up.
            self.assertLess(sim.bytes_from_master().count(connect), 20)

    def test_a_pump_that_stops_answering_mid_run_raises_bus_failure_caused_by_the_bus_s_failure(self):
        muted = PUMP_IDS[1]
        with ostrel.Simulator(BATCH_SIM) as sim:
            ostrel.registry.set(r"Inlets\InletKernel\Ostrel\Ostrel AutoSampler\Communication\Timeout", 20)
            run = ostrel.run_pump(METHOD, simulate=sim, speed=20)
            events = []
            with self.assertRaises(ostrel.BusFailure) as caught:
                for e in run:
                    events.append(e)
                    if e["event"] == "status":
                        sim.mute(muted)
        self.assertEqual(events[-1]["event"], "run_end")
        self.assertEqual(run.result["end"], "bus_fault")
        cause = caught.exception.__cause__
        self.assertIsInstance(cause, ostrel.BusFailure)
        self.assertEqual(cause.unit_id, muted)
        self.assertIn(cause.cause, ("no answer", "no reply"))
        self.assertEqual((caught.exception.cause, caught.exception.unit_id), (cause.cause, cause.unit_id))

    def test_other_python_threads_go_on_while_a_run_is_waited_for(self):
        ticks = []
        done = threading.Event()

        def tick():
            while not done.is_set():
                ticks.append(1)
                done.wait(0.001)

        ticker = threading.Thread(target=tick)
        with ostrel.Simulator(BATCH_SIM) as sim:
            run = ostrel.run_pump(METHOD, simulate=sim, speed=120)
            ticker.start()
            statuses = []
            result = run.wait(lambda e: statuses.append(e) if e["event"] == "status" else None)
            done.set()
            ticker.join()
        self.assertEqual(result["outcome"], "done")
        # The ticker ran between the status reads, not only after the run.
        self.assertGreater(len(ticks), len(statuses))

    def test_closing_a_run_that_was_never_iterated_stops_it(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            run = ostrel.run_pump(METHOD, simulate=sim, speed=20)
            run.close()
            self.assertTrue(run.finished)
            self.assertEqual(run.result["outcome"], "stopped")
            for unit in PUMP_IDS:  # a run that got as far as starting the pumps stopped them
                sent = buffered(sim.transcript(unit))
                if sent:
                    self.assertEqual(sent[-1], "U", sent)
            events = list(run)  # what it said before it stopped
            if events:
                self.assertEqual(events[-1]["event"], "run_end")

    def test_a_method_that_cannot_be_loaded_raises_when_the_run_is_created(self):
        bad = self.write("bad.json", '{"format": "ostrel-method", "version": 1, "pump": {"initialFlow": "fast"}}')
        with self.assertRaises(ostrel.InputError) as caught:
            ostrel.run_pump(bad, simulate=BATCH_SIM)
        self.assertEqual(caught.exception.file, str(bad))
        self.assertIn("bad.json", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
