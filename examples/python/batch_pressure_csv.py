#!/usr/bin/env python3
"""Runs the example batch on simulated instruments and writes the pump pressure of each sample to
a CSV file: one row per sample with its plate reference, how many status reads it had and the
lowest, mean and highest pressure they read.

    python3 examples/python/batch_pressure_csv.py [OUTPUT.csv]

Nothing needs configuring: the simulator sets up an installation of its own for the run. The
batch log and report go to OSTREL_HOME/batches as those of `ostrel run` do.
"""

import csv
import pathlib
import sys
from collections import defaultdict

import ostrel

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent
SAMPLE_LIST = EXAMPLES / "batch" / "three_samples.csv"
SIMULATOR = EXAMPLES / "sim" / "batch.json"


def main():
    output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "pressure_per_sample.csv")
    pressures = defaultdict(list)  # sample -> pressure readings (bar)
    references = {}
    with ostrel.Simulator(SIMULATOR) as sim:
        # speed 120: a minute of the batch in half a second
        with ostrel.run_batch(SAMPLE_LIST, simulate=sim, speed=120) as run:
            for event in run:
                if event["event"] == "sample_start":
                    references[event["sample"]] = event["reference"]
                elif event["event"] == "status" and event["pump"]:
                    pressures[event["sample"]].append(event["pump"]["pressure"])
                elif event["event"] == "sample_end":
                    print(f"sample {event['sample']}: {event['outcome']}")
    with output.open("w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["sample", "reference", "readings", "min_bar", "mean_bar", "max_bar"])
        for sample in sorted(pressures):
            p = pressures[sample]
            writer.writerow([sample, references.get(sample, ""), len(p), min(p), round(sum(p) / len(p), 1), max(p)])
    print(f"{run.result['outcome']}: {run.result['injected']} samples injected; wrote {output}")
    return 0 if run.result["outcome"] == "done" else 1


if __name__ == "__main__":
    sys.exit(main())
