#!/usr/bin/env python3
"""A pump method run on simulated pumps, followed as a notebook would: the status reads collected
as the run goes, then flow, composition and pressure plotted against time with matplotlib (to
pump_run.png, or the file given). Without matplotlib the readings are printed instead and the
plot is skipped with a message.

    python3 examples/python/plot_pump_run.py [OUTPUT.png]

In a notebook, run the cells of main() one by one and show the figure inline instead of saving it.
"""

import pathlib
import sys

import ostrel

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent
METHOD = EXAMPLES / "batch" / "lcms_short.json"
SIMULATOR = EXAMPLES / "sim" / "batch.json"


def main():
    output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "pump_run.png")

    # The run: one dict per status read, as `ostrel pump run --json` prints them.
    readings = []
    with ostrel.Simulator(SIMULATOR) as sim:
        for event in ostrel.run_pump(METHOD, simulate=sim, speed=60):
            if event["event"] == "status":
                readings.append(event)
            elif event["event"] == "run_end":
                print(f"run ended: {event['end']} at {event['elapsed_min']} min")

    minutes = [r["elapsed_min"] for r in readings]
    flow = [r["flow_ml_min"] for r in readings]
    percent_b = [r["percent"]["B"] for r in readings]
    pressure = [r["pressure_bar"] for r in readings]

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        for m, f, b, p in zip(minutes, flow, percent_b, pressure):
            print(f"{m:6.2f} min  {f:6.3f} ml/min  B {b:5.1f} %  {p} bar")
        print("matplotlib is not installed: skipping the plot (apt-get install python3-matplotlib)")
        return 0

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(8, 6))
    top.plot(minutes, percent_b, label="% B")
    top.plot(minutes, [f * 100 for f in flow], label="flow × 100 (ml/min)")
    top.legend()
    bottom.plot(minutes, [p if p is not None else float("nan") for p in pressure], color="tab:red")
    bottom.set_ylabel("pressure (bar)")
    bottom.set_xlabel("minutes")
    fig.suptitle(METHOD.name)
    fig.savefig(output)
    print(f"wrote {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
