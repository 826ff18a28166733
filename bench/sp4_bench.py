#!/usr/bin/env python3
"""Benchmark of the main job: the switching of standard problem 4.

A permalloy film of 500 x 125 x 3 nm (one layer of cells through the
thickness, CELL nm in the plane) relaxes from the (1, 1, 1) state into the
S-state (once, with the first program given), then switches in field 1,
(-24.6, 4.3, 0) mT, with alpha 0.02, for WINDOW ns from the relaxed state.
Each switching run is made with every program given (for instance this
commit's build and the one before a change), on every process count, in
turn and repeated, so that the ratios between programs are measured side by
side on a shared machine. A triad on the same processes is measured right
before each run.

Usage:
  bench/sp4_bench.py --vortan build/vortan [--vortan other/vortan ...]
                     [--np 1,2,4,8] [--window 0.1] [--reps 2] [--cell 5]
                     [--work /tmp/sp4] [--opts "-ts_pvode_jtimes 0"]
                     [--triad build/bench/demag_bench] [--env "1:NAME=VALUE"] [--bind core]

--opts applies to every run; a program may carry its own options after a
colon: --vortan "build/vortan:-ts_pvode_jtimes 0"; --env gives program i an
environment variable (repeatable), e.g. --env "0:LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/blas"
runs program 0 (and its triad) with Debian's reference BLAS. Prints one table row per
run and, at the end, the per-program means and the ratios to the first
program. Times are those of the switching stage alone (the solution loop).
"""
import argparse
import glob
import math
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GENMESH = os.path.join(HERE, "..", "tests", "data", "genmesh.py")
MU0 = 4e-7 * math.pi
FIELD1_MT = (-24.6, 4.3, 0.0)

MATERIAL = "0 0 0 0 1.0053 1.3e-11 0.02 uniaxial\n"  # permalloy, no anisotropy
RELAX = """-mode 2
-init_mag 4
-ts_init_time -1
-ts_max_time 0
-condinp_t 10
"""


def field1_options():
    b = math.hypot(FIELD1_MT[0], FIELD1_MT[1])
    h = b * 1e-3 / MU0 / 1e3  # kA/m
    phi = math.atan2(FIELD1_MT[1], FIELD1_MT[0])
    return "-hextini %.6f\n-htheta %.16g\n-hphi %.16g\n" % (h, math.pi / 2, phi)


BIND = "none"  # --bind: process binding of mpirun


def mpirun(np_, args):
    if np_ == 1:
        return args
    return ["mpirun", "-np", str(np_), "--bind-to", BIND] + args


def run(cmd, cwd, log, extra_env=None):
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMPI_MCA_rmaps_base_oversubscribe="1", OPENBLAS_NUM_THREADS="1")
    env.update(extra_env or {})
    if np_flag(cmd) and extra_env:  # mpirun hands the variables to the processes
        cmd = cmd[:5] + sum((["-x", k] for k in extra_env), []) + cmd[5:]
    with open(log, "w") as f:
        rc = subprocess.call(cmd, cwd=cwd, stdout=f, stderr=subprocess.STDOUT, env=env)
    with open(log) as f:
        text = f.read()
    if rc != 0:
        sys.exit("failed (%d): %s\n%s" % (rc, " ".join(cmd), text[-3000:]))
    return text


def np_flag(cmd):
    return cmd and cmd[0] == "mpirun"


def make_start(work, cell, vortan, np_):
    """Mesh and relaxed S-state; returns (folder, set number)."""
    d = os.path.join(work, "relax-%gnm" % cell)
    sets = sorted(glob.glob(os.path.join(d, "film.[0-8][0-9][0-9][0-9].inp")))
    if sets:
        return d, int(sets[-1][-8:-4])
    os.makedirs(d, exist_ok=True)
    nx, ny = int(round(500 / cell)), int(round(125 / cell))
    subprocess.check_call([sys.executable, GENMESH, "film", str(nx), str(ny), "1", "500", "125", "3"], cwd=d)
    with open(os.path.join(d, "film.krn"), "w") as f:
        f.write(MATERIAL)
    with open(os.path.join(d, "allopt.txt"), "w") as f:
        f.write(RELAX)
    run(mpirun(np_, [vortan, "-simName", "film"]), d, os.path.join(d, "out.txt"))
    sets = sorted(glob.glob(os.path.join(d, "film.[0-8][0-9][0-9][0-9].inp")))
    return d, int(sets[-1][-8:-4])


def event(text, name):
    """(count, max time over processes) of a -log_view event, or (0, 0)."""
    m = re.search(r"^%s\s+(\d+)\s+\S+\s+(\S+)" % re.escape(name), text, re.M)
    return (int(m.group(1)), float(m.group(2))) if m else (0, 0.0)


def steps_of(logpvode):
    steps, last = 0, 0
    with open(logpvode) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            nst = int(line.split()[1])
            steps += nst - last if nst >= last else nst
            last = nst
    return steps


def first_zero_and_peak(logfile):
    """First zero of <Mx> (ns, interpolated) and the <My> peak (value, ns)."""
    rows = []
    with open(logfile) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            v = line.split()
            rows.append((float(v[2]), float(v[6]), float(v[7])))
    zero = None
    for (t0, x0, _), (t1, x1, _) in zip(rows, rows[1:]):
        if x0 > 0 >= x1:
            zero = t0 + (t1 - t0) * x0 / (x0 - x1)
            break
    peak = max(rows, key=lambda r: r[2])
    return zero, peak[2], peak[0]


def switch(work, start, nset, vortan, extra, np_, window, tag, env):
    d = os.path.join(work, tag)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    src = os.path.join(start, "film.%04d.inp" % nset)
    shutil.copy(src, os.path.join(d, "film.inp"))
    shutil.copy(src, os.path.join(d, "film.%04d.inp" % nset))
    shutil.copy(os.path.join(start, "film.krn"), d)
    with open(os.path.join(d, "allopt.txt"), "w") as f:
        f.write("-mode 2\n-init_mag 0\n-inp %d\n-ts_init_time 0\n-ts_max_time %g\n-condinp_t 100\n" % (nset, window))
        f.write(field1_options())
    text = run(mpirun(np_, [vortan, "-simName", "film", "-log_view", "-memory_view"] + extra), d,
               os.path.join(d, "out.txt"), env)
    r = {}
    m = re.findall(r"<< main::Solve took (\S+) s", text)
    r["solve"] = float(m[-1])
    r["nb"] = int(re.search(r"Size of dense B matrix: (\d+) x", text).group(1))
    # bytes of the boundary matrix during the run, as stored (older builds keep doubles)
    m = re.search(r"Boundary matrix in single precision without the zeros of flat faces: (\S+) MB", text)
    if m:
        r["bbytes"] = float(m.group(1)) * 1048576.0
    else:
        r["bbytes"] = (4.0 if "Boundary matrix stored in single precision" in text else 8.0) * r["nb"] ** 2
    r["steps"] = steps_of(os.path.join(d, "film.log_pvode"))
    for name in ("RHSfunction", "Hdemag", "HdemagU1", "HdemagBu1", "HdemagU2", "Hexchani", "Hexternal",
                 "Precond", "PSolve", "Jtimes"):
        r[name] = event(text, name)
    m = re.search(r"Maximum \(over computational time\) process memory:\s+total\s+(\S+)\s+max\s+(\S+)", text)
    r["mem"] = float(m.group(2)) if m else float("nan")
    r["zero"], r["mypeak"], r["tpeak"] = first_zero_and_peak(os.path.join(d, "film.log"))
    return r


def triad(prog, np_, env):
    if not prog:
        return float("nan")
    text = run(mpirun(np_, [prog, "-triad_only", "-triad_n", "10000000"]), "/tmp", "/tmp/sp4_triad.txt", env)
    return float(re.search(r"triad (\S+) GB/s", text).group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vortan", action="append", required=True)
    ap.add_argument("--np", default="1,2,4,8")
    ap.add_argument("--window", type=float, default=0.1)
    ap.add_argument("--reps", type=int, default=2)
    ap.add_argument("--cell", type=float, default=5.0)
    ap.add_argument("--work", default="/tmp/sp4")
    ap.add_argument("--opts", default="")
    ap.add_argument("--triad", default=os.path.join(HERE, "..", "build", "bench", "demag_bench"))
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--bind", default="none", help="mpirun --bind-to (none, core, ...)")
    a = ap.parse_args()
    global BIND
    BIND = a.bind
    envs = {}
    for e in a.env:
        i, _, kv = e.partition(":")
        k, _, v = kv.partition("=")
        envs.setdefault(int(i), {})[k] = v
    progs = []
    for v in a.vortan:
        path, _, opts = v.partition(":")
        progs.append((os.path.abspath(path), a.opts.split() + opts.split(), v))
    nps = [int(x) for x in a.np.split(",")]
    triadprog = os.path.abspath(a.triad) if os.path.exists(a.triad) else None
    os.makedirs(a.work, exist_ok=True)
    start, nset = make_start(a.work, a.cell, progs[0][0], max(nps))

    hdr = ("%-3s %-2s %3s %9s %7s %7s %7s %7s %6s %6s %6s %6s %6s %6s %7s %6s %6s %8s %8s %7s" %
           ("prg", "np", "rep", "s/ns", "steps/ns", "rhs/ns", "fld/ns", "Bu/ns", "demag%", "Bu%", "u1%", "u2%",
            "exch%", "psol%", "BuGB/s", "triad", "%trd", "memMB", "B/P MB", "zero ps"))
    print("cell %g nm, window %g ns, programs:" % (a.cell, a.window))
    for i, (p, o, _) in enumerate(progs):
        print("  %d: %s %s %s" % (i, " ".join("%s=%s" % kv for kv in envs.get(i, {}).items()), p, " ".join(o)))
    print(hdr)
    sys.stdout.flush()
    results = {}
    for rep in range(a.reps):
        for np_ in nps:
            for i, (p, o, _) in enumerate(progs):
                tr = triad(triadprog, np_, envs.get(i))
                r = switch(a.work, start, nset, p, o, np_, a.window, "run-p%d-np%d" % (i, np_), envs.get(i))
                w = a.window
                bytes_ = r["bbytes"]
                nbu, tbu = r["HdemagBu1"]
                bw = bytes_ * nbu / tbu / 1e9 if tbu > 0 else float("nan")
                sol = r["solve"]
                pct = lambda k: 100.0 * r[k][1] / sol
                print("%-3d %-2d %3d %9.2f %7.0f %7.0f %7.0f %7.0f %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f %7.1f %6.1f %6.0f %8.1f %8.1f %7s"
                      % (i, np_, rep, sol / w, r["steps"] / w, r["RHSfunction"][0] / w, r["Hdemag"][0] / w, nbu / w,
                         pct("Hdemag"), pct("HdemagBu1"), pct("HdemagU1"), pct("HdemagU2"), pct("Hexchani"),
                         pct("PSolve"), bw, tr, 100 * bw / tr, r["mem"] / 1e6, bytes_ / np_ / 1e6,
                         "%.2f" % (1e3 * r["zero"]) if r["zero"] else "-"))
                sys.stdout.flush()
                results.setdefault((i, np_), []).append(r)
    print("\nmeans over %d repetitions; ratio = time of program 0 / time of the program" % a.reps)
    print("%-3s %-2s %9s %8s %8s %9s %9s" % ("prg", "np", "s/ns", "ratio", "steps/ns", "fld/ns", "My peak"))
    for np_ in nps:
        base = sum(r["solve"] for r in results[(0, np_)]) / a.reps
        for i in range(len(progs)):
            rs = results[(i, np_)]
            t = sum(r["solve"] for r in rs) / len(rs)
            print("%-3d %-2d %9.2f %8.2f %8.0f %9.0f %9.4f" % (i, np_, t / a.window, base / t,
                                                       rs[0]["steps"] / a.window, rs[0]["Hdemag"][0] / a.window,
                                                       rs[0]["mypeak"]))


if __name__ == "__main__":
    main()
