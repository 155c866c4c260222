#!/usr/bin/env python3
"""Prints the benchmark tables from the results scripts/run-bench collected.

    report.py RESULTS_DIR

RESULTS_DIR holds transcode.json (Google Benchmark's JSON), fanout.txt
(fanout_driver's table) and *.kv files of "key=value" words, one run per
line, as bench/api_driver and scripts/run-bench write them.
"""
import json
import os
import re
import sys


def kv(path):
    out = {}
    with open(path) as f:
        for word in f.read().split():
            if "=" in word:
                k, v = word.split("=", 1)
                try:
                    out[k] = float(v)
                except ValueError:
                    out[k] = v
    return out


def table(title, head, rows, note=None):
    print()
    print(title)
    widths = [max(len(str(x)) for x in col) for col in zip(head, *rows)]
    line = lambda cells: "  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    print(line(head))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))
    if note:
        print(note)


def main():
    d = sys.argv[1]
    res = lambda name: os.path.join(d, name)
    figures = []  # (figure, target, measured, meets)

    # 1. Transcode
    bench = json.load(open(res("transcode.json")))["benchmarks"]
    rate = {}
    for b in bench:
        # Repetitions come as aggregates: the median is used.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name, n = b.get("run_name", b["name"]).split("/")[:2]
        rate[(name, int(n))] = b["bytes_per_second"] / 1e6
    rows = []
    for n in (1000, 10000, 100000):
        g = lambda k: rate.get((k, n), float("nan"))
        direct, struct, write = g("BM_TranscodeDirect"), g("BM_Transcode"), g("BM_TranscodeDirectWrite")
        parse, copy = g("BM_SimdjsonParse"), g("BM_Memcpy")
        rows.append([n, f"{direct:.0f}", f"{struct:.0f}", f"{write:.0f}", f"{parse:.0f}", f"{copy:.0f}",
                     f"{direct / parse:.2f}", f"{direct / copy:.3f}", f"{direct / struct:.2f}"])
        if n == 10000:
            figures.append(("transcode, 10,000 issues (parse + write)", "≥ 1000 MB/s",
                            f"{direct:.0f} MB/s", direct >= 1000))
            figures.append(("  write step alone, from the parsed tree", "(≥ 1000 MB/s)",
                            f"{write:.0f} MB/s", write >= 1000))
    table("1. Transcode (MB/s of daemon reply, one core; medians of 3 repetitions)",
          ["issues", "direct", "structs", "write only", "simdjson parse", "memcpy",
           "direct÷parse", "direct÷memcpy", "direct÷structs"], rows,
          "direct = parse + write straight from the tree (the relay path); structs = parse, "
          "decode into Issue records, encode.")

    # 2. Relay overhead
    rows = []
    for n in ("10k", "100k"):
        r = kv(res(f"relay_{n}.kv"))
        mb = r["reply_bytes"] / 1e6
        ratio = r["veyra_median_ms"] / r["direct_median_ms"]
        added = (r["veyra_median_ms"] - r["direct_median_ms"]) / mb
        rows.append([n, f"{mb:.1f}", f"{r['direct_median_ms']:.1f}", f"{r['direct_p99_ms']:.1f}",
                     f"{r['veyra_median_ms']:.1f}", f"{r['veyra_p99_ms']:.1f}",
                     f"{ratio:.2f}", f"{r['veyra_p99_ms'] / r['direct_p99_ms']:.2f}", f"{added:.2f}"])
        figures.append((f"/api/issues ÷ direct \"list\", {n}", "≤ 1.15", f"{ratio:.2f}", ratio <= 1.15))
        figures.append((f"  ms veyra adds per MB, {n}", "≤ 1.0", f"{added:.2f}", added <= 1.0))
    table("2. Relay: GET /api/issues through veyra vs \"list\" on the daemon socket (ms)",
          ["issues", "reply MB", "direct med", "direct p99", "veyra med", "veyra p99",
           "ratio med", "ratio p99", "ms added/MB"], rows)
    s = kv(res("stall_100k.kv"))
    print(f"   loop stall while serving 100k: WebSocket ping round trip max "
          f"{s['busy_max_rtt_ms']:.1f} ms (median of rounds {s['busy_median_max_rtt_ms']:.1f}) "
          f"during a {s['request_ms']:.0f} ms request; idle max {s['idle_max_rtt_ms']:.1f} ms")
    figures.append(("WebSocket stall while serving 100k issues", "≤ ~100 ms",
                    f"{s['busy_max_rtt_ms']:.1f} ms", s["busy_max_rtt_ms"] <= 100))

    # 3. Small requests
    st = kv(res("stats.kv"))
    ratio = st["ratio"]
    table("3. /api/stats (10k issues): requests per second, medians of 3 alternating rounds",
          ["path", "rate", "ratio"],
          [[f"veyra, {int(st['conns'])} keep-alive connections", f"{st['veyra_rps']:.0f}", f"{ratio:.2f}"],
           ["direct \"stats\", one daemon connection, one at a time", f"{st['direct_rps']:.0f}", "1.00"]])
    figures.append(("/api/stats rate ÷ direct \"stats\"", "≥ 0.9", f"{ratio:.2f}", ratio >= 0.9))

    # 4. Fan-out
    rows = []
    per = {}
    per_recipient = {}
    for line in open(res("fanout.txt")):
        m = re.match(r"\s*(\d+)\s+(\d+)\s*/\s*(\d+)\s+([\d.]+)\s+(\d+)\s+([-\d.]+)\s+([\d.]+)", line)
        if m:
            n, med, mx, us, rss, kib, plain = m.groups()
            per[int(n)] = float(med) / 1000
            per_recipient[int(n)] = float(us)
            rows.append([n, f"{float(med) / 1000:.1f}", f"{float(mx) / 1000:.1f}", us, plain, kib])
    table("4. Fan-out: event entering wsBroadcast → last client has it (in-process hub, ms)",
          ["clients", "median", "max", "µs/recipient", "one-thread send loop µs/recipient",
           "hub KiB/added client"], rows)
    for n, target in ((1000, 10), (10000, 100)):
        if n in per:
            figures.append((f"fan-out to the last of {n:,} clients", f"≤ {target} ms",
                            f"{per[n]:.1f} ms", per[n] <= target))
    if 10000 in per_recipient:
        us = per_recipient[10000]
        figures.append(("  fan-out per recipient, 10,000 clients", "≤ 4 µs", f"{us:.1f} µs", us <= 4))
    if 1000 in per and 10000 in per:
        print(f"   linearity: 10,000 ÷ 1,000 clients = {per[10000] / per[1000]:.1f} (linear: 10)")

    # 5. Memory
    idle = kv(res("idle.kv"))
    ws = kv(res("ws_idle.kv"))
    pk = kv(res("peak_100k.kv"))
    reply_mb = pk["reply_bytes"] / 2**20
    hwm = pk["hwm_kib"] / 1024
    table("5. Memory of veyra (resident)", ["state", "MiB", "note"], [
        ["idle, after start-up", f"{idle['rss_kib'] / 1024:.1f}", ""],
        [f"{int(ws['clients']):,} idle WebSocket clients", f"{ws['rss_with_kib'] / 1024:.1f}",
         f"{ws['per_client_kib']:.2f} KiB per client (user space); open-file limit {int(ws['nofile'])}"],
        ["peak (VmHWM) serving /api/issues, 100k", f"{hwm:.1f}",
         f"reply {reply_mb:.1f} MiB: {hwm / reply_mb:.2f} × the reply "
         f"(resident before the request {pk['rss_before_kib'] / 1024:.1f} MiB)"],
    ])
    figures.append(("resident memory idle", "≤ 8 MiB", f"{idle['rss_kib'] / 1024:.1f} MiB",
                    idle["rss_kib"] <= 8 * 1024))
    figures.append(("memory per idle WebSocket client", "≤ 3 KiB", f"{ws['per_client_kib']:.1f} KiB",
                    ws["per_client_kib"] <= 3))
    figures.append(("peak memory, 100k-issue list ÷ reply size", "≤ 1.5", f"{hwm / reply_mb:.2f}",
                    hwm / reply_mb <= 1.5))

    # 6. Start-up
    su = kv(res("startup.kv"))
    table("6. Start-up: exec → banner, daemon answering (ms)", ["run", "median", "max"], [
        ["veyra", f"{su['banner_median_ms']:.1f}", f"{su['banner_max_ms']:.1f}"],
        ["/bin/true to exit (floor)", f"{su['true_median_ms']:.1f}", ""]])
    figures.append(("exec to banner", "≤ 30 ms", f"{su['banner_median_ms']:.1f} ms",
                    su["banner_median_ms"] <= 30))

    # 7. vx
    vx = kv(res("vx.kv"))
    rows = []
    for n in ("10k", "100k"):
        rows.append([n, f"{vx[f'cli_list_{n}_ms']:.0f}", f"{vx[f'daemon_list_{n}_ms']:.0f}",
                     f"{vx[f'cli_stats_{n}_ms']:.0f}", f"{vx[f'daemon_stats_{n}_ms']:.1f}",
                     f"{vx[f'import_{n}_ms'] / 1000:.2f}"])
    table("7. vx (ms; import in s)", ["issues", "vx list --json", "daemon \"list\"",
                                      "vx stats --json", "daemon \"stats\"", "vx import"], rows)
    for n, target in (("10k", 40), ("100k", 400)):
        d_ms = vx[f"daemon_list_{n}_ms"]
        figures.append((f"vx \"list\", {n} (daemon exchange)", f"≤ {target} ms", f"{d_ms:.0f} ms",
                        d_ms <= target))
        c_ms = vx[f"cli_list_{n}_ms"]
        figures.append((f"  vx list --json ÷ the exchange, {n}", "≤ 1.3",
                        f"{c_ms / d_ms:.2f} ({c_ms:.0f} ms)", c_ms <= 1.3 * d_ms))
    imp = vx["import_100k_ms"] / 1000
    figures.append(("vx import of 100,000 issues", "≤ 10 s", f"{imp:.2f} s", imp <= 10))

    # 9. Many dashboards
    if os.path.exists(res("dashboards.kv")):
        db = kv(res("dashboards.kv"))
        table("9. Many dashboards: a change → every page has reloaded statistics and list (ms)",
              ["pages", "issues", "change every", "changes", "median", "p95", "max", "missed"],
              [[f"{int(db['pages'])}", "6000", f"{db['interval_ms'] / 1000:.1f} s",
                f"{int(db['changes'])}", f"{db['lag_median_ms']:.0f}", f"{db['lag_p95_ms']:.0f}",
                f"{db['lag_max_ms']:.0f}", f"{int(db['missed'])}"]],
              "identical requests waiting for the daemon share its next exchange; the poller "
              "asks for changes every 2 s, which is most of the lag")
        p95 = db["lag_p95_ms"] / 1000
        figures.append(("100 dashboards, 6,000 issues: change shown, p95", "≤ 2.5 s", f"{p95:.2f} s",
                        p95 <= 2.5 and db["missed"] == 0))

    # 10. History
    h = kv(res("history.kv"))
    ha = kv(res("history_api.kv"))
    rows = []
    for what, key in (("vx create", "create"), ("vx update", "update"), ("vx import, 100,000 issues", "import")):
        off, on = h[f"{key}_off_ms"], h[f"{key}_on_ms"]
        rows.append([what, f"{off:.1f}", f"{on:.1f}", f"{on / off:.3f}"])
    table("10. History: writes without and with history recorded, alternating in one run (ms; medians, import the mean of 2)",
          ["write", "history off", "history on", "on÷off"], rows,
          f"import runs (ms): off {h['import_off_runs']}, on {h['import_on_runs']}")
    for what, key, target in (("vx create", "create", 1.10), ("vx update", "update", 1.10)):
        ratio = h[f"{key}_on_ms"] / h[f"{key}_off_ms"]
        figures.append((f"{what} with history ÷ without", f"≤ {target:.2f}", f"{ratio:.3f}", ratio <= target))
    ratio = h["import_on_ms"] / h["import_off_ms"]
    figures.append(("vx import of 100,000 with history ÷ without", "≤ 1.2", f"{ratio:.3f}", ratio <= 1.2))
    table("10b. GET /api/history?limit=10000 (100,000-issue workspace; ms)",
          ["route", "median", "max", "direct \"history\" median", "reply bytes"],
          [["/api/history", f"{ha['veyra_median_ms']:.1f}", f"{ha['veyra_max_ms']:.1f}",
            f"{ha['direct_median_ms']:.1f}", f"{ha['reply_bytes']:.0f}"]])
    figures.append(("/api/history of 10,000 rows, end to end (median)", "≤ 50 ms",
                    f"{ha['veyra_median_ms']:.1f} ms", ha["veyra_median_ms"] <= 50))

    if os.path.exists(res("history_load.kv")):
        hl = kv(res("history_load.kv"))
        table("10c. /api/stats beside readers of full history pages (100,000-issue workspace; ms)",
              ["readers", "stats alone, median", "beside them, median", "beside them, max",
               "÷ alone", "pages/s meanwhile"],
              [[f"{int(hl['clients'])}", f"{hl['alone_median_ms']:.1f}", f"{hl['loaded_median_ms']:.1f}",
                f"{hl['loaded_max_ms']:.1f}", f"{hl['loaded_median_ms'] / hl['alone_median_ms']:.2f}",
                f"{hl['pages_per_s']:.1f}"]],
              "each reader asks for the next 10,000 rows of its own moment; stats requests go "
              "one after another; history pages take a few turns at a time on the daemon connection")
        figures.append(("/api/stats beside 200 readers of history pages (median)", "≤ 500 ms",
                        f"{hl['loaded_median_ms']:.0f} ms", hl["loaded_median_ms"] <= 500))

    # 11. Threads under a busy load
    if os.path.exists(res("busy.kv")):
        b = kv(res("busy.kv"))
        table("11. Threads: four lists of 20,000 issues at once, 600 WebSocket clients, one broadcast",
              ["lists", "clients", "got the broadcast", "threads, most seen", "threads after"],
              [[f"{int(b['lists'])}", f"{int(b['clients'])}", f"{int(b['received'])}",
                f"{int(b['threads_most'])}", f"{int(b['threads_after'])}"]],
              "the loop, the console writer and the worker pool (at most 8)")
        figures.append(("threads after the busy load", "≤ 10", f"{int(b['threads_after'])}",
                        b["threads_after"] <= 10))

    # 14. Several projects
    if os.path.exists(res("reach_projects.kv")):
        rp, rs = kv(res("reach_projects.kv")), kv(res("reach_single.kv"))
        mem = kv(res("projects_memory.kv"))
        table("14. Several projects: a change → the changed project's socket on every page (ms)",
              ["veyra", "sockets per page", "pages", "changes", "median", "p95", "max", "missed"],
              [[name, f"{int(r['projects'])}", f"{int(r['pages'])}", f"{int(r['changes'])}",
                f"{r['lag_median_ms']:.0f}", f"{r['lag_p95_ms']:.0f}", f"{r['lag_max_ms']:.0f}",
                f"{int(r['missed'])}"]
               for name, r in (("10 projects × 10,000", rp), ("1 workspace of 10,000", rs))],
              "the poller of each project asks every 2 s (the floor); both runs side by side")
        ratio = rp["lag_p95_ms"] / rs["lag_p95_ms"]
        figures.append(("change in any of 10 projects to every page, p95 ÷ one workspace", "≤ 1.2",
                        f"{ratio:.2f}", ratio <= 1.2 and rp["missed"] == 0))
        per = (mem["rss_ten_kib"] - mem["rss_one_kib"]) / (mem["projects"] - 1) / 1024
        table("14b. Memory of idle projects (empty workspaces; MiB)",
              ["veyra", "resident"],
              [["1 project", f"{mem['rss_one_kib'] / 1024:.1f}"],
               [f"{int(mem['projects'])} projects", f"{mem['rss_ten_kib'] / 1024:.1f}"]])
        figures.append(("memory per idle project", "≤ 2 MiB", f"{per:.2f} MiB", per <= 2))

    table("Figures against the targets", ["figure", "target", "measured", "meets?"],
          [[f, t, m, "yes" if ok else "NO"] for f, t, m, ok in figures])
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write("| figure | target | measured | meets? |\n|---|---|---|---|\n")
            for fig, t, m, ok in figures:
                f.write(f"| {fig.strip()} | {t} | {m} | {'yes' if ok else 'no'} |\n")


if __name__ == "__main__":
    main()
