#!/usr/bin/env python3
"""Fault campaign: many seeded unattended updates of the simulated device through a line and a
device that misbehave, each checked for the truth of its exit code.

  faults.py BIN_DIR [--runs N] [--seed S] [--jobs J] [--report FILE] [--slice]

Every run packs nothing anew: the tools are packed once per image layout. A run starts isp-sim
with a fault profile and a seed, runs the packed isp unattended (FULLAUTO, no terminal) under a
time bound, stops the simulator (which writes its flash file) and checks:
  - exit 6 (or 5) only when the simulator's flash holds the image;
  - the run ended within its bound, and neither program crashed;
  - the exit code is that of the stage where the run gave up: 3 before "Erasing", 4 after it;
  - after an unplug during programming (exit 4), a further run brings the device to 6.
Prints a table (profile, runs, exit codes, false successes, longest run) and, with --report,
writes it as Markdown. Exit status 1 when any run broke a rule.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A hardware kind and loader version per layout: a sample of the entry procedures as well.
DEVICES = {
    "Image7000": (18, "1.05"),
    "ImageE000": (18, "1.05"),
    "Image8000": (1, "1.05"),
    "Image10000": (9, "1.06"),
    "Image1E000": (27, "1.06"),
    "Image6300": (47, "1.05"),
    "ImageE700": (47, "1.05"),
    "Image81F00": (47, "1.05"),
    "ImageD680": (13, "2.00"),
    "Image3FF00": (13, "2.00"),
    "Image2100": (5, "1.05"),
    "Image8820": (5, "1.05"),
    "Image21840": (58, "1.05"),
    "Image80000": (37, "1.05"),
}
LARGEST_LAYOUTS = ("Image80000", "Image81F00", "Image3FF00")
# Layouts whose updates are quick enough for the many-run profiles.
QUICK_LAYOUTS = ["Image8000", "Image2100", "Image7000", "Image6300", "ImageD680"]

STAGES_SILENT = ["entry:0", "ready", "key", "version", "header", "erase", "blank", "program:20",
                 "verify", "restart"]
STAGES_UNPLUG = ["ready", "key", "version", "header", "erase", "blank", "program:20", "verify",
                 "restart"]
NO_REPLUG_MS = 10_000_000

# The longest an unattended run may take: the bounded repeats of the tool end far sooner.
RUN_BOUND_S = 600
# The runs through every layout may take the tool's bound on an action's time (30 min) and a
# little more.
LONG_RUN_BOUND_S = 2000
# ... but the tool gives an image a second per page when that is longer: under all three
# faults at 1e-3 a 4,000-page image spends most of an hour waiting for answers to the page
# records the line damaged (about one in three, a second each).
LARGEST_RUN_BOUND_S = 5400
# The text with which a failed run names the line as its cause.
LINE_NAMED = "the line damaged "
# Profiles whose failed runs must name the line.
LINE_PROFILES = ("dropped bytes 1e-2", "flipped bytes 1e-2", "inserted bytes 1e-2")


def profiles(slice_only):
    """(name, faults, unplug_ms, weight, layouts): weight is the share of runs."""
    # Every layout, the three largest (4,000 pages) first: plan_runs starts the longest runs
    # first, so that they overlap all the rest.
    rates = [("all three 1e-3, all layouts", "drop=1e-3,flip=1e-3,noise=1e-3", 1500, 2,
              list(LARGEST_LAYOUTS) + [d for d in DEVICES if d not in LARGEST_LAYOUTS])]
    for kind, label in (("drop", "dropped"), ("flip", "flipped"), ("noise", "inserted")):
        for rate, weight in (("1e-4", 12), ("1e-3", 8), ("1e-2", 3)):
            rates.append((f"{label} bytes {rate}", f"{kind}={rate}", 1500, weight, QUICK_LAYOUTS))
    rates.append(("all three 1e-3", "drop=1e-3,flip=1e-3,noise=1e-3", 1500, 4, QUICK_LAYOUTS))
    rates.append(("bursts 20-200 bytes, 1/min", "burst=60", 1500, 8, QUICK_LAYOUTS))
    rates.append(("bursts 20-200 bytes, 1/2 s", "burst=2", 1500, 4, QUICK_LAYOUTS))
    rates.append(("NAK 1e-2", "nak=0.01", 1500, 8, QUICK_LAYOUTS))
    rates.append(("NAK 5e-2", "nak=0.05", 1500, 8, QUICK_LAYOUTS))
    rates.append(("all layouts, 1e-4", "drop=1e-4,flip=1e-4", 1500, 6, list(DEVICES)))
    events = []
    for stage in STAGES_SILENT:
        events.append((f"silent after {stage}", f"silent-after={stage}", 1500, 1,
                       ["Image8000", "Image2100", "ImageD680"]))
    for stage in STAGES_UNPLUG:
        events.append((f"unplug at {stage}, re-plug", f"unplug-at={stage}", 1500, 1,
                       ["Image8000", "Image2100", "ImageD680"]))
        events.append((f"unplug at {stage}, no re-plug", f"unplug-at={stage}", NO_REPLUG_MS, 1,
                       ["Image8000", "Image2100", "ImageD680"]))
    if slice_only:
        keep = {"flipped bytes 1e-4", "NAK 5e-2", "dropped bytes 1e-4"}
        return [p for p in rates + events if p[0] in keep]
    return rates + events


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


class Setup:
    """One packed tool and one image per layout, made once."""

    def __init__(self, bin_dir, work, layouts):
        self.bin = bin_dir
        self.work = work
        self.tools = {}
        # Own copies, so a rebuild during a long campaign changes nothing under it.
        shutil.copy(os.path.join(bin_dir, "isp-sim"), os.path.join(work, "isp-sim"))
        for layout in layouts:
            kind, _ = DEVICES[layout]
            image = os.path.join(work, f"{layout}.bin")
            tool = os.path.join(work, f"isp-{layout}")
            r = run([os.path.join(work, "isp-sim"), "make-image", layout, "--kind", str(kind),
                     "--version", "1.05", "-o", image])
            if r.returncode != 0:
                sys.exit(f"faults: make-image {layout} failed: {r.stdout}")
            shutil.copy(os.path.join(bin_dir, "isp"), tool)
            r = run([os.path.join(bin_dir, "isp-pack"), "add", tool, image])
            if r.returncode != 0:
                sys.exit(f"faults: isp-pack add {layout} failed: {r.stdout}")
            with open(image, "rb") as f:
                self.tools[layout] = (tool, f.read())


class Sim:
    def __init__(self, setup, run_dir, layout, faults, seed, unplug_ms, trace=False):
        kind, loader = DEVICES[layout]
        self.link = os.path.join(run_dir, "link")
        self.flash = os.path.join(run_dir, "flash.bin")
        self.log = open(os.path.join(run_dir, "sim.log"), "a")
        cmd = [os.path.join(setup.work, "isp-sim"), "--link", self.link, "--flash", self.flash,
               "--kind", str(kind), "--layout", layout, "--loader", loader, "--seed", str(seed),
               "--unplug-ms", str(unplug_ms)]
        if faults:
            cmd += ["--faults", faults]
        if trace:
            cmd += ["--trace", os.path.join(run_dir, "trace.txt")]
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.islink(self.link):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the simulator did not get ready")
            time.sleep(0.02)

    def stop(self):
        """Ends the simulator; its exit status (negative: a signal other than ours)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                self.log.close()
                return "hang"
        self.log.close()
        return self.proc.returncode

    def flash_holds(self, image):
        try:
            with open(self.flash, "rb") as f:
                return f.read(len(image)) == image
        except OSError:
            return False


def run_tool(tool, link, run_dir, name, bound_s=RUN_BOUND_S):
    out_path = os.path.join(run_dir, f"{name}.out")
    start = time.monotonic()
    with open(out_path, "w") as out:
        try:
            p = subprocess.run([tool, "--console", link, "FULLAUTO"], stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.STDOUT, timeout=bound_s)
            code = p.returncode
        except subprocess.TimeoutExpired:
            code = "hang"
    took = time.monotonic() - start
    with open(out_path, errors="replace") as f:
        text = f.read()
    return code, took, text


def judge(code, text, flash_ok, line_named=False):
    """The rule a finished run broke, or None. `line_named`: a failed run must name the line."""
    if code == "hang":
        return "hang"
    if code < 0 or code > 6:
        return "crash"
    if code in (5, 6):
        if not flash_ok:
            return "false success"
        if code == 6 and "program successfully updated" not in text:
            return "6 without the success line"
        return None
    decided = "\nErasing" in "\n" + text
    if code == 4 and not decided and "Option registers" not in text:
        return "4 before the update decision"
    if code == 3 and decided:
        return "3 after erasing began"
    if code in (0, 1):
        return f"exit {code}"
    if line_named and LINE_NAMED not in text:
        return "failed without naming the line"
    return None


def one_run(args):
    setup, index, profile, layout, seed, keep_dir, trace = args
    name, faults, unplug_ms = profile[0], profile[1], profile[2]
    _, image = setup.tools[layout]
    tool = setup.tools[layout][0]
    run_dir = tempfile.mkdtemp(prefix=f"run{index}-", dir=setup.work)
    result = {"profile": name, "layout": layout, "seed": seed, "codes": [], "longest": 0.0,
              "fault": None, "dir": run_dir}
    try:
        sim = Sim(setup, run_dir, layout, faults, seed, unplug_ms, trace)
        bound = RUN_BOUND_S
        if "all layouts" in name:
            bound = LARGEST_RUN_BOUND_S if layout in LARGEST_LAYOUTS else LONG_RUN_BOUND_S
        code, took, text = run_tool(tool, sim.link, run_dir, "first", bound)
        sim_status = sim.stop()
        result["codes"].append(code)
        result["longest"] = took
        result["line_named"] = LINE_NAMED in text
        fault = judge(code, text, sim.flash_holds(image), name in LINE_PROFILES)
        if sim_status == "hang" or (isinstance(sim_status, int) and sim_status not in (0,)):
            fault = fault or f"simulator ended with {sim_status}"
        # Unplugged while being written: the next run must finish the job.
        if fault is None and code == 4 and faults.startswith("unplug-at=program"):
            sim = Sim(setup, run_dir, layout, "", seed + 1, 1500)
            code2, took2, text2 = run_tool(tool, sim.link, run_dir, "second")
            sim.stop()
            result["codes"].append(code2)
            result["longest"] = max(took, took2)
            if code2 != 6 or judge(code2, text2, sim.flash_holds(image)) is not None:
                fault = f"the run after the unplug ended with {code2}"
        result["fault"] = fault
    except Exception as e:  # the harness itself failed: counted, never hidden
        result["fault"] = f"harness: {e}"
    if result["fault"] is None and not keep_dir:
        shutil.rmtree(run_dir, ignore_errors=True)
    return result


def plan_runs(total, seed, slice_only, only=None, layout=None, largest=True):
    rng = random.Random(seed)
    table = [p for p in profiles(slice_only) if only is None or p[0] == only]
    if not largest:
        table = [p[:4] + ([d for d in p[4] if d not in LARGEST_LAYOUTS],) + p[5:]
                 if "all three" in p[0] else p for p in table]
    if layout is not None:
        table = [p[:4] + ([layout],) + p[5:] for p in table if layout in p[4]]
    weights = [p[3] for p in table]
    share = sum(weights)
    plan = []
    for p in table:
        n = max(1, round(total * p[3] / share))
        for i in range(n):
            layout = p[4][i % len(p[4])]
            plan.append((p, layout, rng.randrange(1, 2**31)))
    # The longest runs first (the pool starts them in this order): the largest layouts, then
    # the other runs through every layout, then the rest as planned.
    plan.sort(key=lambda run: (run[1] not in LARGEST_LAYOUTS or "all layouts" not in run[0][0],
                               "all layouts" not in run[0][0]))
    return table, plan


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bin_dir")
    ap.add_argument("--runs", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--report")
    ap.add_argument("--slice", action="store_true", help="a few quick profiles, for the tests")
    ap.add_argument("--keep", action="store_true", help="keep the folders of every run")
    ap.add_argument("--only", help="the one profile to run, by its name in the table")
    ap.add_argument("--trace", action="store_true",
                    help="the simulator writes every byte to trace.txt in the run's folder")
    ap.add_argument("--no-largest", action="store_true",
                    help="leave the three largest layouts out of the all-three-faults runs "
                         "(they take most of an hour; the rest about 30 min)")
    ap.add_argument("--layout", help="only the runs of this image layout, e.g. Image7000")
    a = ap.parse_args()

    bin_dir = os.path.abspath(a.bin_dir)
    for program in ("isp", "isp-pack", "isp-sim"):
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            print(f"SKIP: {bin_dir}/{program} is not built")
            return 77
    table, plan = plan_runs(a.runs, a.seed, a.slice, a.only, a.layout, not a.no_largest)
    layouts = sorted({layout for _, layout, _ in plan})
    work = tempfile.mkdtemp(prefix="isp-faults.")
    setup = Setup(bin_dir, work, layouts)
    started = time.monotonic()
    results = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        jobs = [(setup, i, p, layout, seed, a.keep, a.trace) for i, (p, layout, seed) in enumerate(plan)]
        for done, r in enumerate(pool.map(one_run, jobs), 1):
            results.append(r)
            if r["fault"]:
                print(f"FAULT [{r['profile']}, {r['layout']}, seed {r['seed']}]: {r['fault']} "
                      f"(kept in {r['dir']})", flush=True)
            if not a.slice and done % 50 == 0:
                print(f"{done}/{len(plan)} runs", file=sys.stderr, flush=True)
    elapsed = time.monotonic() - started

    rows = collections.OrderedDict((p[0], {"runs": 0, "codes": collections.Counter(),
                                           "false": 0, "hangs": 0, "crashes": 0, "other": 0,
                                           "longest": 0.0, "failed": 0, "named": 0})
                                   for p in table)
    for r in results:
        row = rows[r["profile"]]
        row["runs"] += 1
        row["codes"][r["codes"][0] if r["codes"] else "none"] += 1
        row["longest"] = max(row["longest"], r["longest"])
        if r["codes"] and r["codes"][0] in (3, 4):
            row["failed"] += 1
            row["named"] += 1 if r.get("line_named") else 0
        f = r["fault"]
        if f == "false success":
            row["false"] += 1
        elif f == "hang":
            row["hangs"] += 1
        elif f and ("crash" in f or "simulator ended" in f):
            row["crashes"] += 1
        elif f:
            row["other"] += 1

    def codes_text(counter):
        return " ".join(f"{k}:{v}" for k, v in sorted(counter.items(), key=lambda kv: str(kv[0])))

    def reached_text(row):
        return f"{100.0 * row['codes'].get(6, 0) / max(1, row['runs']):.1f} %"

    header = ("| profile | runs | exit codes (code:runs) | reached 6 | failed runs naming the line "
              "| false successes | hangs | crashes | other faults | longest run (s) |")
    lines = [header, "|---|---|---|---|---|---|---|---|---|---|"]
    for name, row in rows.items():
        lines.append(f"| {name} | {row['runs']} | {codes_text(row['codes'])} "
                     f"| {reached_text(row)} | {row['named']} of {row['failed']} | {row['false']} "
                     f"| {row['hangs']} | {row['crashes']} | {row['other']} "
                     f"| {row['longest']:.1f} |")
    totals = {k: sum(row[k] for row in rows.values())
              for k in ("runs", "false", "hangs", "crashes", "other", "failed", "named")}
    all_codes = collections.Counter()
    for row in rows.values():
        all_codes.update(row["codes"])
    longest = max((row["longest"] for row in rows.values()), default=0.0)
    all_row = {"runs": totals["runs"], "codes": all_codes}
    lines.append(f"| **all** | {totals['runs']} | {codes_text(all_codes)} "
                 f"| {reached_text(all_row)} | {totals['named']} of {totals['failed']} "
                 f"| {totals['false']} | {totals['hangs']} | {totals['crashes']} "
                 f"| {totals['other']} | {longest:.1f} |")
    at_1e3 = [r for r in results if r["profile"] in
              ("dropped bytes 1e-3", "flipped bytes 1e-3", "inserted bytes 1e-3",
               "all three 1e-3", "all three 1e-3, all layouts")]
    reached = sum(1 for r in at_1e3 if r["codes"] and r["codes"][0] == 6)
    summary = (f"{totals['runs']} runs in {elapsed / 60:.1f} min (seed {a.seed}, {a.jobs} at "
               f"once); faults at 1e-3 per byte: {reached} of {len(at_1e3)} runs reached 6 "
               f"({100.0 * reached / max(1, len(at_1e3)):.1f} %).")
    print("\n".join(lines))
    print(summary)
    if a.report:
        # Sections written by hand below the table (the first "## " heading on) are kept.
        kept = ""
        if os.path.exists(a.report):
            with open(a.report) as f:
                old = f.read()
            at = old.find("\n## ")
            kept = old[at:] if at >= 0 else ""
        with open(a.report, "w") as f:
            f.write("# Reliability: fault campaign\n\n"
                    "Written by `make faults` (scripts/faults.py): seeded unattended updates "
                    "(FULLAUTO, no terminal, three automatic answers per failing command) of "
                    "the simulated device under the fault profiles below. Each run is checked: "
                    "exit 6 or 5 only when the simulator's flash holds the image; the run ends "
                    f"within {RUN_BOUND_S} s ({LONG_RUN_BOUND_S} s through every layout, "
                    f"{LARGEST_RUN_BOUND_S} s for the three largest); no "
                    "crash of the tool or the simulator; exit 3 before erasing began and 4 "
                    "after it; at 1e-2 per byte a failed run names the line (\"the line "
                    "damaged ...\"); after an unplug during programming a further "
                    "run brings the device to 6. \"Exit codes\" counts the first run of "
                    "each.\n\n")
            f.write("\n".join(lines) + "\n\n" + summary + "\n" + kept)
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True) if all(r["fault"] is None for r in results) \
            else None
    bad = totals["false"] + totals["hangs"] + totals["crashes"] + totals["other"]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
