// The live page, whole: no file, script, font or style from anywhere else, so that it works on a
// lab machine without a network. It asks the server for the run, then follows its event stream;
// the pictures (the bed, the gradient with what was measured) are the same SVG the reports use,
// fetched again as the run goes.
#include "view/live_server.h"

namespace ostrel::view {

// Hands each caller the same static text, built on the first call; the language has it built once
// even when several server threads ask at the same moment, and the reference holds until the
// program ends. Nothing about a run is in the text. The script fetches the samples from api/run
// and fills the table itself, so the same bytes serve a batch and a pump method. A pump method has
// the single sample 0, which is why run_start and run_end write to row 0.
const std::string& LivePageHtml() {
    // The delimiter lets quotes and brackets stand in the text unescaped; it ends at the first
    // closing bracket followed by the word page and a quote, so that sequence must not occur
    // inside. In the script, start() has to build the rows before it opens the event stream,
    // because onEvent finds rows by sample number and showStatus reads run.kind. Paths are
    // relative, and url() repeats the page's own token on each request. The stream needs it there,
    // as EventSource cannot send a header of its own.
    static const std::string page = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ostrel: live run</title>
<style>
  body { font-family: sans-serif; margin: 0; color: #222; background: #f4f4f4; }
  header { background: #263238; color: #fff; padding: 10px 16px; display: flex; gap: 16px; align-items: baseline; flex-wrap: wrap; }
  header h1 { font-size: 18px; margin: 0; }
  #title { font-size: 13px; color: #cfd8dc; }
  #state { margin-left: auto; font-weight: bold; padding: 2px 10px; border-radius: 10px; background: #546e7a; }
  #state[data-state="running"] { background: #1565c0; }
  #state[data-state="done"] { background: #2e7d32; }
  #state[data-state="failed"], #state[data-state="refused"] { background: #c62828; }
  #state[data-state="stopped"] { background: #ef6c00; }
  #error { background: #ffebee; color: #b71c1c; border-left: 6px solid #c62828; padding: 8px 16px; font-weight: bold; }
  #status { padding: 6px 16px; font-family: monospace; background: #eceff1; border-bottom: 1px solid #cfd8dc; min-height: 1.2em; }
  main { display: grid; grid-template-columns: minmax(320px, 1fr) minmax(380px, 1.4fr); gap: 12px; padding: 12px; }
  section { background: #fff; border: 1px solid #ddd; border-radius: 4px; padding: 8px 12px; overflow: auto; }
  section h2 { font-size: 14px; margin: 4px 0 8px; color: #455a64; }
  #gradient-section { grid-column: 2; grid-row: 1 / span 2; }
  table { border-collapse: collapse; width: 100%; font-size: 13px; }
  th, td { text-align: left; padding: 3px 6px; border-bottom: 1px solid #eee; }
  th { color: #607d8b; font-weight: normal; }
  tr[data-current="yes"] { outline: 2px solid #1565c0; }
  td.state { font-weight: bold; }
  tr[data-state="injected"] td.state, tr[data-state="acquiring"] td.state, tr[data-state="acquired"] td.state { color: #1565c0; }
  tr[data-state="done"] td.state, tr[data-state="finished"] td.state { color: #2e7d32; }
  tr[data-state="failed"] td.state, tr[data-state$="pressure"] td.state, tr[data-state="bus_fault"] td.state, tr[data-state="run_error"] td.state { color: #c62828; }
  tr[data-state="stopped"] td.state { color: #ef6c00; }
  #bed svg, #gradient svg { width: 100%; height: auto; }
  @media (max-width: 900px) { main { grid-template-columns: 1fr; } #gradient-section { grid-column: 1; grid-row: auto; } }
</style>
</head>
<body>
<header><h1>ostrel live</h1><span id="title"></span><span id="state" data-state="connecting">connecting</span></header>
<div id="error" hidden></div>
<div id="status"></div>
<main>
  <section id="samples-section"><h2 id="samples-heading">Samples</h2>
    <table id="samples"><thead><tr><th>#</th><th>reference</th><th>volume (&micro;l)</th><th>method</th><th>state</th><th>injected</th></tr></thead><tbody></tbody></table>
  </section>
  <section id="bed-section" hidden><h2>Bed</h2><div id="bed"></div></section>
  <section id="gradient-section"><h2>Gradient: programmed, with the measured flow and pressure</h2><div id="gradient"></div></section>
</main>
<script>
"use strict";
(function () {
  const query = new URLSearchParams(location.search);
  const token = query.get("token");
  // ?snapshot=1: the run as it stands, not followed any further (a still picture to print or keep).
  const snapshot = query.get("snapshot") === "1";
  const url = (path, params) => {
    const p = new URLSearchParams(params || {});
    if (token) p.set("token", token);
    const s = p.toString();
    return path + (s ? "?" + s : "");
  };
  const $ = (id) => document.getElementById(id);
  let run = null, current = null, ended = false, source = null;
  const rows = {};
  const gradient = { busy: false, again: false, sample: null };

  function setState(state, text) {
    $("state").dataset.state = state;
    $("state").textContent = text;
  }
  function showError(text) {
    $("error").hidden = !text;
    $("error").textContent = text || "";
  }
  function setRow(n, state, detail) {
    const row = rows[n];
    if (!row) return;
    row.dataset.state = state;
    row.querySelector(".state").textContent = state.replace(/_/g, " ") + (detail ? ": " + detail : "");
  }
  function markCurrent(n) {
    current = n;
    for (const k in rows) rows[k].dataset.current = String(k) === String(n) ? "yes" : "no";
  }
  async function fetchText(path, params) {
    const r = await fetch(url(path, params), { cache: "no-store" });
    if (!r.ok) throw new Error(path + ": " + r.status + " " + (await r.text()));
    return r.text();
  }
  // Answers can come back out of order: only the last one asked for is shown.
  let bedAsked = 0;
  async function showBed(n) {
    if (!run || !run.bed) return;
    const ask = ++bedAsked;
    let svg;
    try { svg = await fetchText("api/bed.svg", n == null ? {} : { sample: n }); }
    catch (e) { svg = null; if (ask === bedAsked) $("bed").textContent = String(e.message); }
    if (svg == null || ask !== bedAsked) return;
    $("bed").innerHTML = svg;
    if (n != null) $("bed").dataset.sample = n;
  }
  // At most one picture on its way; what came meanwhile asks for one more afterwards.
  async function showGradient(n) {
    if (n == null) return;
    gradient.sample = n;
    if (gradient.busy) { gradient.again = true; return; }
    gradient.busy = true;
    try {
      do {
        gradient.again = false;
        const n = gradient.sample;
        const svg = await fetchText("api/gradient.svg", { sample: n });
        $("gradient").innerHTML = svg;
        $("gradient").dataset.sample = n;
      } while (gradient.again);
    } catch (e) {
      $("gradient").textContent = String(e.message);
    } finally {
      gradient.busy = false;
    }
  }
  function number(v, digits) { return typeof v === "number" ? v.toFixed(digits) : "-"; }
  function showStatus(e) {
    let line;
    if (run.kind === "pump") {
      const p = e.percent || {};
      line = number(e.elapsed_min, 2) + " / " + number(e.stop_min, 2) + " min | " + number(e.flow_ml_min, 3) +
        " ml/min | A " + number(p.A, 1) + " B " + number(p.B, 1) + " C " + number(p.C, 1) + " D " + number(p.D, 1) +
        " % | " + (e.pressure_bar == null ? "-" : number(e.pressure_bar, 0)) + " bar | pump " + (e.pump_on ? "on" : "off");
      showError(e.error_text);
    } else {
      const pump = e.pump || {}, p = pump.percent || {};
      line = "sample " + e.index + " of " + e.count + " | " + (e.task || "") + " | " + number(pump.flow, 3) +
        " ml/min | A " + number(p.A, 1) + " B " + number(p.B, 1) + " C " + number(p.C, 1) + " D " + number(p.D, 1) +
        " % | " + number(pump.pressure, 0) + " bar" + (e.acquiring ? " | acquiring" : "") +
        (e.uv ? (e.uv.lamp ? " | UV lamp on" : " | UV lamp off") : "");
      if (e.error) showError(e.error);
    }
    $("status").textContent = line;
  }

  function onEvent(e) {
    switch (e.event) {
      case "batch_start": setState("running", "batch running"); break;
      case "run_start": setState("running", "method running"); markCurrent(0); setRow(0, "running"); showGradient(0); break;
      case "sample_start": markCurrent(e.sample); setRow(e.sample, "started"); showBed(e.sample); showGradient(e.sample); break;
      case "injected":
        setRow(e.sample, "injected");
        if (rows[e.sample]) { rows[e.sample].dataset.injected = "yes"; rows[e.sample].querySelector(".injected").textContent = e.time.substr(11); }
        break;
      case "acquisition_start": setRow(e.sample, "acquiring"); break;
      case "acquisition_end": if (e.complete) setRow(e.sample, "acquired"); break;
      case "status": showStatus(e); showGradient(current); break;
      case "sample_end": setRow(e.sample, e.outcome, e.error); showGradient(e.sample); break;
      case "error": showError(e.text); break;
      case "batch_end": setState(e.outcome, "batch " + e.outcome + ", " + e.injected + " injected"); break;
      case "run_end": setRow(0, e.end, e.text); showGradient(0); break;
      case "exit": ended = true; setState(e.outcome, e.outcome + ": " + e.message); if (source) source.close(); break;
    }
  }

  async function start() {
    try {
      run = JSON.parse(await fetchText("api/run"));
    } catch (e) {
      setState("failed", "cannot reach the run");
      showError(String(e.message));
      return;
    }
    $("title").textContent = run.title;
    $("samples-heading").textContent = run.kind === "pump" ? "Method" : "Samples";
    const body = $("samples").tBodies[0];
    for (const s of run.samples) {
      const tr = document.createElement("tr");
      tr.dataset.sample = s.number;
      tr.dataset.state = "waiting";
      const cells = run.kind === "pump" ? ["", "", "", s.method, "waiting", ""]
                                        : [s.number, s.reference, s.volume, s.method, "waiting", ""];
      cells.forEach((c, i) => {
        const td = document.createElement("td");
        td.textContent = c;
        if (i === 4) td.className = "state";
        if (i === 5) td.className = "injected";
        tr.appendChild(td);
      });
      body.appendChild(tr);
      rows[s.number] = tr;
    }
    $("bed-section").hidden = !run.bed;
    showBed(null);
    if (run.samples.length) showGradient(run.samples[0].number);
    setState("connecting", "waiting for the run");
    source = new EventSource(url("api/events"));
    source.onmessage = (m) => { try { onEvent(JSON.parse(m.data)); } catch (err) { showError("bad event: " + err); } };
    source.addEventListener("caught_up", () => {
      if (!snapshot) return;
      ended = true;
      source.close();
      document.body.dataset.snapshot = "yes";
    });
    source.onerror = () => {
      if (ended) return;
      if (source.readyState === EventSource.CLOSED) { setState("stopped", "the server has gone"); }
      else setState($("state").dataset.state, $("state").textContent.replace(/ \(reconnecting\)$/, "") + " (reconnecting)");
    };
  }
  start();
})();
</script>
</body>
</html>
)page";
    // The script's handlers set states and never add rows, because the server sends the whole
    // history again to each new connection: a browser that reconnects replays it and arrives at
    // the same table. The exit event closes the stream from the page's side; left open, the
    // browser would keep trying to reconnect to a run that is over. With snapshot=1 the same
    // happens at caught_up, the marker after the history, so the table stays as it was then. Event
    // names and fields used in the script must match what the server sends, since an unknown event
    // is passed over silently.
    return page;
}

}  // namespace ostrel::view
