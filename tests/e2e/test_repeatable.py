"""Repeatable runs and the Jacobian-vector product of the integrator.

The same input on the same number of processes gives the same logs, result
files, per-material logs, slice images and sampling-line files bit for bit
(the wall-clock columns of the main log and the date lines aside). The Jacobian-vector product from the saved Jacobian (-ts_pvode_jtimes 1
with the demagnetising field on) follows the trajectory of CVODE's difference
quotients (the default) within the integrator's tolerance, with fewer field
evaluations."""
import os
import sys
import unittest

from vortan_run import DATA, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

# a permalloy film of 200 x 50 x 3 nm in 20 x 5 x 1 cells
MESH = genmesh.inp_text(genmesh.box(20, 5, 1, 200.0, 50.0, 3.0))
KRN = "0 0 0 0 1.0053 1.3e-11 0.02 uniaxial\n"
# damping-only relaxation from the (1, 1, 1) state, then a reversing field
ARGS = ["-simName", "film", "-mode", "2", "-init_mag", "4", "-ts_init_time", "-0.02", "-ts_max_time", "0.03",
        "-hextini", "19.87287", "-htheta", "1.5707963267948966", "-hphi", "2.9685442063440224",
        "-condinp_t", "0.01", "-log_view"]
WALLCLOCK = (17, 18)  # 0-based columns tCPU and CPUtstep of the main log


def log_rows(r, name, skip=()):
    rows = []
    for line in r.read(name).splitlines():
        if line.startswith("#.date"):
            continue
        rows.append([v for i, v in enumerate(line.split()) if i not in skip] if not line.startswith("#") else line)
    return rows


def mavg_at(r, T):
    """<M> interpolated linearly at the time T (ns) between the log rows around it."""
    rows = [l.split() for l in r.read("film.log").splitlines() if l.strip() and not l.startswith("#")]
    t = [float(row[2]) for row in rows]
    m = [[float(v) for v in row[6:9]] for row in rows]
    for i in range(1, len(t)):
        if t[i] >= T:
            w = (T - t[i - 1]) / (t[i] - t[i - 1])
            return [m[i - 1][c] * (1 - w) + m[i][c] * w for c in range(3)]
    raise AssertionError("no log row at %g ns" % T)


def events(r, name):
    for line in r.out.splitlines():
        v = line.split()
        if len(v) > 2 and v[0] == name and v[1].isdigit():
            return int(v[1])
    return 0


# two materials, the second with uniaxial anisotropy across the film (x > 100 nm);
# per-material logs, slice images and the sampling line
MESH2 = genmesh.inp_text(genmesh.box(20, 5, 1, 200.0, 50.0, 3.0, material=lambda c: 2 if c[0] > 100 else 1))
KRN2 = KRN + "1.5707963267948966 0 5e4 0 1.0053 1.3e-11 0.02 uniaxial\n"
OUTPUTS = ["-logpid", "1", "-slice_p", "100,25,1.5", "-res", "40", "-line_p", "0,25,1.5", "-line_v", "1,0,0"]


class RepeatableRuns(unittest.TestCase):
    def same_twice(self, args, files):
        """Runs twice on four processes: every file written is the same (the
        wall-clock columns of the main log and the date lines aside)."""
        runs = [run(args, files=files, np=4) for _ in range(2)]
        for r in runs:
            self.assertEqual(r.rc, 0, r)
        a, b = runs
        written = sorted(set(os.listdir(a.dir)) - set(files) - {"allopt.txt", "film.lock"})
        self.assertEqual(written, sorted(set(os.listdir(b.dir)) - set(files) - {"allopt.txt", "film.lock"}))
        for f in written:
            if ".log" in f:
                skip = WALLCLOCK if f == "film.log" else ()
                self.assertEqual(log_rows(a, f, skip), log_rows(b, f, skip), f)
                continue
            with open(a.path(f), "rb") as fa, open(b.path(f), "rb") as fb:
                self.assertEqual(fa.read(), fb.read(), f)
        sets = [f for f in written if f.endswith(".inp")]
        self.assertGreater(len(sets), 3)
        return a, written

    def test_same_input_same_results_on_four_processes(self):
        a, written = self.same_twice(ARGS, {"film.inp": MESH, "film.krn": KRN})
        self.assertIn("film.log_pvode", written)
        # -log_view lines up the processes: every event's max/min time ratio is read, none is 0.0
        for line in a.out.splitlines():
            v = line.split()
            if len(v) > 3 and v[0] in ("MatMult", "KSPSolve", "Hdemag", "RHSfunction"):
                self.assertNotEqual(v[2], "0.0", line)

    def test_anisotropy_material_logs_and_outputs(self):
        _, written = self.same_twice(ARGS + OUTPUTS, {"film.inp": MESH2, "film.krn": KRN2})
        for f in ("film.log_001", "film.log_002", "film.0001.datmsh", "film.0002.d", "film.0002.0.png"):
            self.assertIn(f, written)

    def test_set_up_sums_are_the_same_in_every_run(self):
        # a solid box of two materials on four processes, refined: many vertices lie in
        # elements of three or more processes, whose contributions to the exchange and
        # anisotropy matrices, the vertex volumes and the field weights must be added in
        # the same order in every run
        mesh = genmesh.inp_text(genmesh.box(4, 3, 2, 20.0, 15.0, 10.0, material=lambda c: 2 if c[0] > 10 else 1))
        files = {"box.inp": mesh, "box.krn": "0 0 0 0 1.0 1.3e-11 0.5\n0.3 0.2 1e5 0 0.5 1e-11 0.1\n"}
        args = ["-simName", "box", "-refine", "1", "-hextini", "100", "-htheta", "1.0", "-init_mag", "8"]
        runs = [run(args, files=files, np=4) for _ in range(4)]
        for r in runs:
            self.assertEqual(r.rc, 0, r)
        for r in runs[1:]:
            for f in ("box.0001.inp", "box.0001.femsh.inp", "box.0001.felog"):
                self.assertEqual(runs[0].read(f), r.read(f), f)


class JacobianTimesVector(unittest.TestCase):
    def test_jacobian_products_follow_the_difference_quotients(self):
        files = {"film.inp": MESH, "film.krn": KRN}
        args = ARGS + ["-ts_init_time", "0"]  # full LLG from the (1, 1, 1) state
        runs = {k: run(args + ["-ts_pvode_jtimes", k] if k else args, files=files) for k in ("", "0", "1", "2")}
        for r in runs.values():
            self.assertEqual(r.rc, 0, r)
        dq, saved, current = runs["0"], runs["1"], runs[""]
        self.assertIn("Option -ts_pvode_jtimes not found, using default value: 2", current.out)
        self.assertIn("Hdemag on: PVODE uses internal difference quotient approximation for Jacobian*vector", dq.out)
        self.assertIn("Hdemag on: PVODE uses Jtimes function (saved Jacobian, stray field as in the preconditioner)",
                      saved.out)
        self.assertIn("Hdemag on: PVODE uses Jtimes function (Jacobian at the current state, stray field as in the "
                      "preconditioner)", current.out)
        self.assertIn("Option -psolve_ksp_max_it not found, using default value 100!", current.out)
        self.assertEqual(log_rows(current, "film.log", WALLCLOCK), log_rows(runs["2"], "film.log", WALLCLOCK))
        # the runs take other steps: compared at one time, where <M> turns fast
        for other in (saved, current):
            for T in (0.01, 0.02, 0.0299):
                m0, m1 = mavg_at(dq, T), mavg_at(other, T)
                for c in range(3):
                    self.assertAlmostEqual(m0[c], m1[c], delta=2e-5)
        self.assertLess(mavg_at(dq, 0.0299)[1], -0.5)  # the field has turned M far from (1, 1, 1)
        # the Jacobian needs no field evaluation per Krylov iteration
        for other in (saved, current):
            self.assertLess(events(other, "Hdemag"), 0.7 * events(dq, "Hdemag"))
            self.assertGreater(events(other, "Jtimes"), 0)
        self.assertEqual(events(dq, "Jtimes"), 0)

    def test_jacobian_at_the_current_state_while_only_the_damping_acts(self):
        # damping only, then the reversing field: both products stay as close to a
        # run at 100 times tighter tolerances as the global error of the default ones allows
        files = {"film.inp": MESH, "film.krn": KRN}
        tight = ["-ts_pvode_rtol", "1e-8", "-ts_pvode_atol", "1e-8", "-hdemag_u1_ksp_rtol", "1e-10",
                 "-hdemag_bmat_precision", "double"]
        dq, current, ref = (run(ARGS + extra, files=files) for extra in (["-ts_pvode_jtimes", "0"], [], tight))
        for r in (dq, current, ref):
            self.assertEqual(r.rc, 0, r)
        for T in (-0.015, -0.005, 0.01, 0.0299):
            m = mavg_at(ref, T)
            for r in (dq, current):
                for c in range(3):
                    self.assertAlmostEqual(mavg_at(r, T)[c], m[c], delta=3e-5 if T > 0 else 2e-5)
        self.assertLess(events(current, "Hdemag"), 0.6 * events(dq, "Hdemag"))

    def test_jacobian_product_option_is_checked(self):
        r = run(ARGS + ["-ts_pvode_jtimes", "3"], files={"film.inp": MESH, "film.krn": KRN})
        self.assertEqual(r.rc, 63, r)
        self.assertIn("-ts_pvode_jtimes", r.out + r.err)


class FirstPotentialGuess(unittest.TestCase):
    def test_guess_from_earlier_solutions_saves_iterations(self):
        files = {"film.inp": MESH, "film.krn": KRN}
        args = ARGS + ["-ts_init_time", "0", "-hdemag_u1_ksp_converged_reason"]
        prev, guess = run(args + ["-hdemag_u1_guess", "0"], files=files), run(args, files=files)
        for r in (prev, guess):
            self.assertEqual(r.rc, 0, r)
        self.assertIn("Option -hdemag_u1_guess not found, using default value: 3", guess.out)

        def iterations(r):
            return [int(l.split()[-1]) for l in r.out.splitlines() if l.startswith("Linear hdemag_u1_ solve")]

        self.assertLess(sum(iterations(guess)), 0.8 * sum(iterations(prev)))
        for T in (0.01, 0.02, 0.0299):
            m0, m1 = mavg_at(prev, T), mavg_at(guess, T)
            for c in range(3):
                self.assertAlmostEqual(m0[c], m1[c], delta=2e-5)
        bad = run(ARGS + ["-hdemag_u1_guess", "21"], files=files)
        self.assertEqual(bad.rc, 63, bad)


if __name__ == "__main__":
    unittest.main()
