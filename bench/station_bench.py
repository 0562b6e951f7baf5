#!/usr/bin/env python3
"""The end-to-end benchmarks: the real isp against isp-sim on pseudo-terminals.

  wire      updates of blank devices with wire timing: ideal and measured time per stage
  scaling   1, 8, 16, 32, 64 and 128 updates at once (--gang), against as many simulators
  waiting   the tool's processor time during a long erase wait
  costs     one whole update per line speed (4800 and 38400 bit/s): system calls per
            received byte (traced), the processor time of the tool and of the simulator apart,
            the reaction to each acknowledgement and the wire ratio
  startup   process start to the first byte on the wire, ten 512 KB programs carried

Prints rows "group | item | ideal | measured | ratio or value | target" as JSON lines on
--json, or as a table. Called by scripts/bench.sh.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# A hardware kind and loader version for each layout, as the end-to-end tests pair them.
DEVICES = {
    "Image8000": ("1", "1.05"),
    "Image10000": ("9", "1.06"),
    "Image80000": ("37", "1.05"),
    "Image8820": ("5", "1.05"),
}
# The tool's stages, and the simulator's stages within each.
STAGES = [
    ("entry", {"entry", "ready", "key", "speed", "version", "keyblock", "header", "identity"}),
    ("options", {"options"}),
    ("comparison", {"compare"}),
    ("erase", {"erase"}),
    ("blank check", {"blank"}),
    ("programming", {"program"}),
    ("verify", {"verify"}),
    ("restart", {"restart", "defaults"}),
]
STAGE_OF = {sim: tool for tool, sims in STAGES for sim in sims}


class Bench:
    def __init__(self, bin_dir, work):
        self.bin = bin_dir
        self.work = work
        self.sims = []
        self.sim_cpu = 0.0  # processor seconds of the simulators stopped so far
        # The tool's default record goes to the work folder, never to the user's own.
        self.env = dict(os.environ, XDG_DATA_HOME=self.path("data"))

    def path(self, name):
        return os.path.join(self.work, name)

    def make_image(self, name, layout, kind):
        subprocess.run([f"{self.bin}/isp-sim", "make-image", layout, "--kind", kind,
                        "--version", "1.05", "-o", self.path(name)],
                       check=True, stdout=subprocess.DEVNULL)
        return self.path(name)

    def pack(self, name, images):
        tool = self.path(name)
        shutil.copy(f"{self.bin}/isp", tool)
        subprocess.run([f"{self.bin}/isp-pack", "add", tool] + images, check=True,
                       stdout=subprocess.DEVNULL)
        return tool

    def start_sim(self, link, layout, kind, loader, wire=True, trace=None, extra=()):
        args = [f"{self.bin}/isp-sim", "--link", self.path(link), "--kind", kind,
                "--layout", layout, "--loader", loader] + list(extra)
        if wire:
            args.append("--wire-timing")
        if trace:
            args += ["--trace", self.path(trace)]
        log = open(self.path(link + ".log"), "w")
        proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT)
        self.sims.append(proc)
        for _ in range(200):
            with open(self.path(link + ".log")) as f:
                if "ready on" in f.read():
                    return proc
            time.sleep(0.02)
        raise RuntimeError(f"isp-sim on {link} did not get ready")

    def stop_sims(self):
        for proc in self.sims:
            proc.terminate()
        for proc in self.sims:
            _, _, usage = os.wait4(proc.pid, 0)
            proc.returncode = 0
            self.sim_cpu += usage.ru_utime + usage.ru_stime
        self.sims = []

    def run(self, args):
        """Runs the tool to its end: exit code, wall seconds, processor seconds, peak KiB."""
        start = time.monotonic()
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env)
        peak = 0  # KiB, the kernel's high-water mark of the resident set
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            try:
                with open(f"/proc/{proc.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.05)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        return proc.returncode, wall, usage.ru_utime + usage.ru_stime, peak


def parse_trace(path):
    """Per tool stage: [bytes time, busy time, first byte, last byte]; and the run's span."""
    stages = {}
    pending = []  # bytes the tool wrote, not yet taken by a record
    current = None
    first = last = None
    clock = None

    def take():
        # A record's bytes are traced as the tool writes them, before the device names the
        # stage the record belongs to; they count for the stage in force when it answers.
        nonlocal pending
        if current is None:
            return
        entry = stages[current]
        for bt, bits in pending:
            entry[0] += bits
            entry[2] = bt if entry[2] is None else min(entry[2], bt)
        pending = []

    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3:
                continue
            t = float(parts[0])
            if parts[1] == "--":
                text = " ".join(parts[2:])
                if text.startswith("steady clock"):
                    clock = float(parts[4])
                elif text.startswith("stage "):
                    name = STAGE_OF.get(parts[3])
                    if name is None:
                        continue  # timing commands belong to the stage they prepare
                    current = name
                    stages.setdefault(name, [0.0, 0.0, None, None])
                    take()
                elif text.startswith("busy ") and current:
                    stages[current][1] += float(parts[3]) / 1000.0
                continue
            direction, bps = parts[1], int(parts[2])
            seconds = 10.0 / bps if bps else 0.0
            first = t if first is None else first
            last = t
            if direction == "rx":
                pending.append((t, seconds))
            elif current:
                take()  # the request this byte answers
                stages[current][0] += seconds
                stages[current][3] = t
    take()
    return stages, first, last, clock


def ack_reactions(path):
    """Seconds from each acknowledgement the simulator wrote while programming to the first
    byte of the tool's next record it read: the tool's reaction, plus one wake of each."""
    out = []
    stage = None
    ack_at = None
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3:
                continue
            if parts[1] == "--":
                if parts[2] == "stage" and len(parts) > 3:
                    stage = parts[3]
                continue
            if len(parts) < 4:
                continue
            t = float(parts[0])
            if parts[1] == "tx":
                ack_at = t if stage == "program" and parts[3] == "2B" else None
            elif parts[1] == "rx" and ack_at is not None:
                out.append(t - ack_at)
                ack_at = None
    return out


def whole_run_ratio(path):
    """Ideal over measured time of a whole traced update (see "How to read it")."""
    stages, first, last, _ = parse_trace(path)
    ideal = sum(bits + busy for bits, busy, _, _ in stages.values())
    return (ideal / (last - first) if first is not None and last > first else 0.0), ideal, \
        (last - first if first is not None else 0.0)


def round_trips(path):
    """Answers the simulator gave the tool in a traced update: each turn of the line from the
    tool's bytes to the device's."""
    turns = 0
    last = None
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 4 or parts[1] not in ("rx", "tx"):
                continue
            if parts[1] == "tx" and last == "rx":
                turns += 1
            last = parts[1]
    return turns


def floor(bench, rounds, wall):
    """The same number of round trips over the same time by a minimal program (bench_floor):
    processor % of a core, us per round trip, wake latency median and 90th percentile in us."""
    exe = f"{bench.bin}/bench_floor"
    if not os.path.exists(exe) or rounds == 0:
        return None
    gap_us = max(int(wall * 1e6 / rounds) - 500, 0)  # the floor's own calls take the rest
    out = subprocess.run([exe, str(rounds), str(gap_us)], check=True, capture_output=True,
                         text=True).stdout.split()
    return float(out[3]), float(out[4]), float(out[5]), float(out[6])


def median(values):
    values = sorted(values)
    if not values:
        return None
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


def syscall_count(path):
    """Calls in all of a `strace -c` summary (its "total" line)."""
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[-1] == "total":
                return int(parts[3])
    return None


def costs(bench, loaders=("1.05", "1.06")):
    """One whole Image8000 update per loader version (each sets its own line speed).

    A plain run gives the processor time of the tool and of the simulator apart, and from the
    simulator's trace the reaction to each acknowledgement and the wire ratio; a second run,
    the tool under strace, gives its system calls, counted against the bytes the simulator's
    trace shows it sent."""
    kind, _ = DEVICES["Image8000"]
    image = bench.make_image("costs.bin", "Image8000", kind)
    tool = bench.pack("tool-costs", [image])
    rows = []
    for loader in loaders:
        link = f"costs-{loader}"
        # The quick update is run three times, each followed by the floor: on a virtual machine
        # one wake can cost ten times another from one minute to the next.
        plain = []
        for i in range(3 if loader == "1.06" else 1):
            trace = f"{link}.plain{i}"
            bench.start_sim(link, "Image8000", kind, loader, trace=trace)
            bench.sim_cpu = 0.0
            code, wall, cpu, _ = bench.run([tool, "--console", bench.path(link), "FULLAUTO"])
            bench.stop_sims()
            trips = round_trips(bench.path(trace))
            plain.append((cpu / wall, code, wall, cpu, bench.sim_cpu, trace, trips,
                          floor(bench, trips, wall)))
        runs = sorted(plain)
        _, code, wall, cpu, sim_cpu, trace, trips, _ = runs[len(runs) // 2]
        all_cpu = " ".join(f"{100 * r[0]:.3f}" for r in plain)
        bases = sorted((r[7] for r in plain if r[7]), key=lambda b: b[0])
        reactions = ack_reactions(bench.path(trace))
        ratio, ideal, measured = whole_run_ratio(bench.path(trace))
        calls = None
        received = 0
        speed = 0
        if shutil.which("strace"):
            bench.start_sim(link, "Image8000", kind, loader, trace=f"{link}.trace")
            counts = bench.path(f"{link}.strace")
            bench.run(["strace", "-f", "-c", "-o", counts, tool, "--console", bench.path(link),
                       "FULLAUTO"])
            bench.stop_sims()
            calls = syscall_count(counts)
            with open(bench.path(f"{link}.trace")) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 4 and parts[1] == "tx":
                        received += 1
                        speed = max(speed, int(parts[2]))
        item = f"Image8000, loader {loader}, at {speed or '?'} bit/s (exit {code})"
        per_byte = f"{calls / received:.2f}" if calls and received else "n/a (no strace)"
        target = {4800: "0.2 %", 38400: "0.5 %"}.get(speed, "")
        rows.append(("costs", item + ": system calls per received byte",
                     f"{per_byte}  ({calls} calls, {received} bytes)", "<= 4"))
        per_trip = f", {cpu * 1e6 / trips:.0f} us per answer ({trips})" if trips else ""
        of_runs = f" (median of {len(plain)}: {all_cpu})" if len(plain) > 1 else ""
        rows.append(("costs", item + ": processor over the update",
                     f"tool {100 * cpu / wall:.3f} %{of_runs}  simulator "
                     f"{100 * sim_cpu / wall:.3f} % of a core, {wall:.1f} s{per_trip}",
                     f"tool <= {target}" if target else ""))
        if bases:
            base = bases[len(bases) // 2]
            of_floors = (" (median of {}: {})".format(len(bases), " ".join(f"{b[0]:.3f}" for b in bases))
                         if len(bases) > 1 else "")
            rows.append(("costs", item + ": the machine's floor, the same answers by a minimal "
                         "program", f"{base[0]:.3f} %{of_floors} of a core, {base[1]:.0f} us per "
                         f"answer; wake {base[2]:.0f} us median, {base[3]:.0f} us 90th pct.", ""))
        mid = median(reactions)
        rows.append(("costs", item + ": acknowledgement to next record (median, 90th pct.)",
                     f"{mid * 1000:.3f} ms  {sorted(reactions)[len(reactions) * 9 // 10] * 1000:.3f} ms"
                     f"  ({len(reactions)} acknowledgements)" if mid is not None else "n/a",
                     "unchanged or better"))
        rows.append(("costs", item + ": wire ratio of the whole update",
                     f"ideal {ideal:.2f} s  measured {measured:.2f} s  ratio {ratio:.3f}",
                     ">= 0.98"))
    return rows


def wire(bench, layout):
    kind, loader = DEVICES[layout]
    image = bench.make_image(f"{layout}.bin", layout, kind)
    tool = bench.pack(f"tool-{layout}", [image])
    bench.start_sim(f"wire-{layout}", layout, kind, loader, trace=f"wire-{layout}.trace")
    code, wall, _, _ = bench.run([tool, "--console", bench.path(f"wire-{layout}"), "FULLAUTO"])
    bench.stop_sims()
    stages, first, last, _ = parse_trace(bench.path(f"wire-{layout}.trace"))
    rows = []
    order = sorted((name for name in stages if stages[name][2] is not None),
                   key=lambda name: stages[name][2])
    total_ideal = 0.0
    for i, name in enumerate(order):
        bits, busy, start, _ = stages[name]
        end = stages[order[i + 1]][2] if i + 1 < len(order) else last
        ideal = bits + busy
        measured = (end - start) if start is not None and end is not None else 0.0
        total_ideal += ideal
        rows.append(("wire " + layout, name, ideal, measured))
    rows.append(("wire " + layout, f"whole run (exit {code})", total_ideal, last - first))
    return rows


def scaling(bench, counts):
    kind, _ = DEVICES["Image8000"]
    image = bench.make_image("scale.bin", "Image8000", kind)
    tool = bench.pack("tool-scale", [image])
    results = {}
    for n in counts:
        links = [f"scale-{n}-{i}" for i in range(n)]
        for link in links:
            # Loader 1.06 raises the line to 38400 bit/s: the shortest run, the most exposed
            # to the tool's own overhead.
            bench.start_sim(link, "Image8000", kind, "1.06")
        load = os.getloadavg()[0]
        bench.sim_cpu = 0.0
        code, wall, cpu, rss = bench.run(
            [tool, "--console", "--gang", ",".join(bench.path(l) for l in links), "FULLAUTO"])
        bench.stop_sims()
        results[n] = (code, wall, cpu, rss, bench.sim_cpu, load)
    return results


def records(bench, ports=16, rounds=3):
    """A station of `ports` ports with the record on (a file) and off (--record none), the two
    alternated `rounds` times so that a change of the machine's load falls on both alike."""
    kind, _ = DEVICES["Image8000"]
    image = bench.make_image("rec.bin", "Image8000", kind)
    tool = bench.pack("tool-rec", [image])
    links = [f"rec-{i}" for i in range(ports)]
    walls = {"on": [], "off": []}
    codes = set()
    loads = []
    for r in range(rounds):
        for mode in (("on", "off") if r % 2 == 0 else ("off", "on")):
            for link in links:
                bench.start_sim(link, "Image8000", kind, "1.06")
            record = bench.path("rec.sqlite") if mode == "on" else "none"
            loads.append(os.getloadavg()[0])
            code, wall, _, _ = bench.run([tool, "--console", "--record", record, "--gang",
                                          ",".join(bench.path(l) for l in links), "FULLAUTO"])
            bench.stop_sims()
            codes.add(code)
            walls[mode].append(wall)
    return walls, codes, loads


def waiting(bench):
    """Processor time over wall time while the tool waits for a long erase."""
    kind, loader = DEVICES["Image80000"]
    image = bench.make_image("wait.bin", "Image80000", kind)
    tool = bench.pack("tool-wait", [image])
    bench.start_sim("wait", "Image80000", kind, loader)
    proc = subprocess.Popen([tool, "--json", bench.path("wait"), "FULLAUTO"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, env=bench.env)
    ticks = os.sysconf("SC_CLK_TCK")

    def cpu():
        with open(f"/proc/{proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / ticks

    begin = None
    result = None
    for line in proc.stdout:
        event = json.loads(line)
        if event.get("event") == "line" and event.get("text", "").startswith("Erasing"):
            begin = (time.monotonic(), cpu())
        elif begin and event.get("event") == "status":
            wall = time.monotonic() - begin[0]
            result = (cpu() - begin[1], wall)
            break
    proc.kill()
    proc.wait()
    bench.stop_sims()
    return result


def startup(bench, runs=5):
    kind, loader = DEVICES["Image80000"]
    image = bench.make_image("start.bin", "Image80000", kind)
    tool = bench.pack("tool-start", [image] * 10)
    best = None
    for i in range(runs):
        bench.start_sim(f"start{i}", "Image80000", kind, loader, wire=False,
                        trace=f"start{i}.trace", extra=["--faults", "silent-after=entry:0"])
        time.sleep(0.05)
        begin = time.monotonic()
        proc = subprocess.Popen([tool, "--console", bench.path(f"start{i}"), "AUTO"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=bench.env)
        time.sleep(0.5)
        proc.kill()
        proc.wait()
        bench.stop_sims()
        _, first, _, clock = parse_trace(bench.path(f"start{i}.trace"))
        if first is None or clock is None:
            continue
        took = clock + first - begin
        best = took if best is None else min(best, took)
    return best


def micro(bench):
    """The Google Benchmark programs: ReadFiles, block decoding, the link's wait loop."""
    rows = []
    targets = {"BM_ReadFiles_Ten512KPrograms": "8.3 ms before"}
    targets["BM_RecordOneRun/real_time/threads:1"] = "< 5 ms"
    for program in ("bench_firmware", "bench_link", "bench_records"):
        exe = f"{bench.bin}/{program}"
        if not os.path.exists(exe):
            rows.append(("micro", program, "not built (Google Benchmark missing)", ""))
            continue
        out = subprocess.run([exe, "--benchmark_format=json"], check=True, capture_output=True,
                             text=True).stdout
        for b in json.loads(out)["benchmarks"]:
            if b.get("error_occurred"):
                rows.append(("micro", b["name"], "error: " + b.get("error_message", ""), ""))
                continue
            value = f"{b['real_time']:.3f} {b['time_unit']}"
            if "cpu_percent_of_core" in b:
                value += f"  processor {b['cpu_percent_of_core']:.2f} % of a core"
            target = next((t for n, t in targets.items()
                           if b["name"] == n or b["name"].startswith(n + "/")), "")
            rows.append(("micro", b["name"], value, target))
    return rows


def table(rows):
    widths = [max(len(str(r[i])) for r in rows + [HEADER]) for i in range(4)]
    lines = []
    for r in [HEADER] + rows:
        lines.append("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        if r is HEADER:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines)


HEADER = ("Benchmark", "Item", "Result", "Target")
NOTES = """
How to read it:

- Wire: ideal = every byte that crossed either way x 10 / its speed, plus the time the device
  said it was busy (flash work, loader start), from the simulator's trace. Pauses the tool
  itself must keep (the entry's line drains and wake-up pause) are not in the trace, so the
  entry rows read low; the blank check's dots cross the wire while the device still checks,
  so bytes and busy time overlap there and the ratio reads above 1.
- Floor: bench_floor makes the same number of round trips over the same time as the update
  above it, with nothing else (write a record, poll until the answer, read it): what one
  answer costs any program on this machine now, and how late it wakes. On this virtual
  machine both depend on how busy the machine is (an idle processor wakes slowly) and vary
  from one minute to the next, so the 38400 bit/s update runs three times, each followed by
  the floor, and the median of each is shown.
- Costs: system calls of the tool under strace -f over the bytes the simulator sent it;
  processor = user + system time of the tool (start-up included) over the wall time of a
  plain run. Acknowledgement: from the simulator writing "+" while programming to it reading
  the first byte of the next record, so one wake of the tool and one of the simulator are in
  it. Wire ratio as below, for the whole update.
- Scaling: processor time over the whole run (entry, cipher, page checks and waits) per device;
  load = the machine's one-minute load average as the run began.
- Records: the 16-port station with `--record FILE` and with `--record none`, alternated
  (--record-rounds); the load average says how busy the machine was. BM_RecordOneRun is what
  one run pays for its record (open, "running", finished); with 16 threads, the time shown is
  the wall time over all threads' iterations.
- Start-up: before the window became a module loaded only when it opens, the first byte came
  148.5 ms after the process started (Qt's libraries loaded at every start); after, 87 ms, of
  which 60 ms is the speed-scan entry listening to the line before it sends.
"""


def machine():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    u = os.uname()
    return f"{model}, {os.cpu_count()} cores, {u.sysname} {u.release}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--results", help="also write the table, machine and command here")
    # By default the table of one run of about six minutes: system calls and processor per
    # device at both line speeds, the acknowledgement reaction and wire ratio, up to 128
    # ports at once, and the record on and off. micro, startup, waiting and wire (about ten minutes more) on request.
    parser.add_argument("--only", default="costs,scaling,records",
                        help="any of micro,startup,waiting,costs,wire,scaling,records")
    parser.add_argument("--layouts", default="Image8000,Image10000,Image80000,Image8820")
    parser.add_argument("--counts", default="1,8,16,32,64,128")
    parser.add_argument("--record-rounds", type=int, default=3,
                        help="station runs with the record on and off, alternated")
    args = parser.parse_args()
    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="isp-bench-")
    bench = Bench(os.path.abspath(args.bin), work)
    only = args.only.split(",")
    rows = []  # (group, item, value, target)
    try:
        if "micro" in only:
            rows += micro(bench)
        if "startup" in only:
            took = startup(bench)
            rows.append(("start-up", "process start to first byte, 10 x 512 KB carried",
                         f"{took * 1000:.1f} ms" if took is not None else "n/a", ""))
            # The speed-scan entry of kind 37 listens to the line for 60 ms (RSclear) before
            # its first byte: the protocol's wait, not start-up.
            if took is not None:
                rows.append(("start-up", "the same without the entry's 60 ms line drain",
                             f"{took * 1000 - 60:.1f} ms", "<= 30 ms"))
        if "waiting" in only:
            result = waiting(bench)
            if result:
                cpu, wall = result
                rows.append(("waiting", f"erase wait of {wall:.1f} s: processor / wall",
                             f"{100 * cpu / wall:.2f} % of a core", "<= 1 %"))
        if "costs" in only:
            rows += costs(bench)
        if "wire" in only:
            for layout in args.layouts.split(","):
                for group, item, ideal, measured in wire(bench, layout):
                    ratio = ideal / measured if measured > 0 else 0.0
                    target = ">= 0.98" if item.startswith("whole") else ""
                    rows.append((group, item,
                                 f"ideal {ideal:8.2f} s  measured {measured:8.2f} s  ratio {ratio:.3f}",
                                 target))
        if "scaling" in only:
            counts = [int(c) for c in args.counts.split(",")]
            results = scaling(bench, counts)
            base = results[counts[0]][1]
            for n in counts:
                code, wall, cpu, rss, sim_cpu, load = results[n]
                target = {64: "<= 1.05; <= 64 MB", 128: "exit 6"}.get(n, "")
                rows.append(("scaling", f"{n:3d} x Image8000 at once (exit {code})",
                             f"wall {wall:6.2f} s  x{wall / base:.3f}  processor "
                             f"{100 * cpu / (wall * n):.2f} % of a core per device "
                             f"(simulators {100 * sim_cpu / (wall * n):.2f} %)  "
                             f"peak {rss / 1024:.1f} MB  load {load:.2f}", target))
        if "records" in only:
            walls, codes, loads = records(bench, rounds=args.record_rounds)
            med = {mode: statistics.median(v) for mode, v in walls.items()}
            for mode in ("off", "on"):
                rows.append(("records", f"16 x Image8000, record {mode} (exit {sorted(codes)})",
                             f"wall median {med[mode]:6.2f} s  of "
                             + " ".join(f"{w:.2f}" for w in walls[mode]),
                             "" if mode == "off" else "no slower than off"))
            rows.append(("records", "on / off; load average during the runs",
                         f"x{med['on'] / med['off']:.3f}; load {min(loads):.2f} to {max(loads):.2f}",
                         "<= 1.02"))
    finally:
        bench.stop_sims()
        if os.environ.get("ISP_BENCH_KEEP"):
            print("kept", work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    load = ("load average (1, 5, 15 min) %.2f %.2f %.2f at the start, %.2f %.2f %.2f at the end"
            % (load_before + os.getloadavg()))
    text = table(rows)
    print(text)
    print(load)
    if args.results:
        with open(args.results, "w") as f:
            f.write("# Benchmark results\n\n")
            f.write("The last run of `make bench` (scripts/bench.sh), kept for comparison.\n\n")
            f.write(f"- Machine: {machine()}\n")
            f.write(f"- Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}\n")
            f.write(f"- Machine {load}\n")
            f.write("- Command: `" + " ".join(["nice -n 10"] + sys.argv) + "` (from `make bench`)\n\n")
            f.write("```\n" + text + "\n```\n")
            f.write(NOTES)


if __name__ == "__main__":
    main()
