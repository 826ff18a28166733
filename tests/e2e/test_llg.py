"""LLG time integration: a macrospin against the analytic solution, the two
linear solvers, several processes, mode 2, the statistics log and the
integrator's options."""
import math
import os
import sys
import tempfile
import unittest

from vortan_run import DATA, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

TSCALE_NS = 1.2566371e-06 / 221017.3 * 1e9  # ns per reduced time unit
TESLA_PER_KAM = 0.0012566371
HEXT = 795.77  # kA/m, about 1 T


# a 10 nm cube of 2x2x2 cells (27 vertices, 48 tetrahedra), as AVS UCD text
MESH = genmesh.inp_text(genmesh.box(2, 2, 2, 10.0, 10.0, 10.0))


def krn(alpha):
    # theta phi K1 K2 Js A alpha: exchange on, no anisotropy
    return "0 0 0 0 1 1e-11 %g uniaxial\n" % alpha


def llg_run(alpha, extra=(), np=1, tmax="0.05"):
    args = ["-simName", "cube", "-mode", "0", "-demag", "0", "-hextini", str(HEXT), "-htheta", "0",
            "-hphi", "0", "-init_mag", "6", "-init_vortanm", "1", "-ts_max_time", tmax,
            "-ts_pvode_rtol", "1e-8", "-ts_pvode_atol", "1e-8", "-maxorder", "5", "-options_left"] + list(extra)
    return run(args, files={"cube.inp": MESH, "cube.krn": krn(alpha)}, np=np)


def last_log_line(r):
    rows = [l.split() for l in r.read("cube.log").splitlines() if l.strip() and not l.startswith("#")]
    row = rows[-1]
    return float(row[2]), [float(row[6]), float(row[7]), float(row[8])]


def macrospin(alpha, t_ns, theta0=1.0, phi0=0.0):
    """Analytic LLG solution in a field along z."""
    h = HEXT * TESLA_PER_KAM
    g = 1.0 / (1.0 + alpha * alpha)
    t = t_ns / TSCALE_NS
    th = 2.0 * math.atan(math.tan(theta0 / 2) * math.exp(-alpha * g * h * t))
    ph = phi0 + g * h * t
    return [math.sin(th) * math.cos(ph), math.sin(th) * math.sin(ph), math.cos(th)]


class Macrospin(unittest.TestCase):
    def check(self, r, alpha, tol=1e-4):
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("There are options you set that were not used", r.out)
        t, m = last_log_line(r)
        self.assertGreaterEqual(t, 0.05)
        want = macrospin(alpha, t)
        for have, w in zip(m, want):
            self.assertAlmostEqual(have, w, delta=tol, msg="have %s / want %s" % (m, want))
        return t, m

    def test_precession_and_damping_follow_the_analytic_solution(self):
        results = {}
        for precon in ("1", "0"):
            for np in (1, 3):
                with self.subTest(precon=precon, np=np):
                    r = llg_run(0.1, ["-precon", precon], np=np)
                    results[(precon, np)] = self.check(r, 0.1)
                    if precon == "1":
                        self.assertIn("Jacobi preconditioning on\n", r.out)
                        self.assertIn("Hdemag off: PVODE uses Jtimes function\n", r.out)
                    else:
                        self.assertIn("preconditioning off\n", r.out)
                    self.assertIn("PVODE successfully initialized\n", r.out)

    def test_undamped_precession_keeps_energy_and_length(self):
        # -tol 1e-10: the run control never relaxes the integrator's tolerances
        r = llg_run(0.0, ["-tol", "1e-10"])
        t, m = self.check(r, 0.0)
        self.assertAlmostEqual(m[2], math.cos(1.0), delta=1e-6)  # Zeeman energy -m.h unchanged
        self.assertAlmostEqual(math.sqrt(sum(c * c for c in m)), 1.0, delta=1e-6)


class Preconditioner(unittest.TestCase):
    def test_fewer_right_hand_sides_with_exchange(self):
        """A random start on a 4x4x4 mesh: exchange makes the problem stiff."""
        verts, tets, mats = genmesh.box(4, 4, 4, 10.0, 10.0, 10.0)
        with tempfile.TemporaryDirectory() as d:
            genmesh.write_inp(os.path.join(d, "m.inp"), verts, tets, mats)
            with open(os.path.join(d, "m.inp")) as f:
                mesh = f.read()
        nfe, mend = {}, {}
        for precon in ("1", "0"):
            r = run(["-simName", "cube", "-mode", "0", "-demag", "0", "-init_mag", "8", "-ts_max_time", "0.02",
                     "-precon", precon], files={"cube.inp": mesh, "cube.krn": krn(0.5)})
            self.assertEqual(r.rc, 0, r)
            rows = [l.split() for l in r.read("cube.log_pvode").splitlines() if not l.startswith("#")]
            nfe[precon] = sum(int(row[3]) for row in rows)
            mend[precon] = last_log_line(r)[1]
        print("right-hand sides to 0.02 ns: precon 1: %d, precon 0: %d" % (nfe["1"], nfe["0"]))
        self.assertLess(nfe["1"], nfe["0"])
        for a, b in zip(mend["1"], mend["0"]):
            self.assertAlmostEqual(a, b, delta=1e-4)


class Energy(unittest.TestCase):
    def test_damped_run_never_gains_energy(self):
        """Random start, exchange and a constant field: Etot falls with time."""
        points = []
        for tmax in ("0.002", "0.005", "0.01", "0.03"):
            r = run(["-simName", "cube", "-mode", "0", "-demag", "0", "-init_mag", "8", "-hextini", "100",
                     "-ts_max_time", tmax], files={"cube.inp": MESH, "cube.krn": krn(0.3)})
            self.assertEqual(r.rc, 0, r)
            rows = [l.split() for l in r.read("cube.log").splitlines() if l.strip() and not l.startswith("#")]
            points += [(float(row[2]), float(row[4])) for row in rows]
        points.sort()
        for (t0, e0), (t1, e1) in zip(points, points[1:]):
            self.assertLessEqual(e1, e0 + 1e-9 * abs(e0), "Etot %g at %g ns, %g at %g ns" % (e0, t0, e1, t1))
        self.assertLess(points[-1][1], points[0][1])


class ModeTwo(unittest.TestCase):
    def test_negative_time_relaxes_without_precession(self):
        r = run(["-simName", "cube", "-mode", "2", "-demag", "0", "-hextini", str(HEXT), "-htheta", "0",
                 "-hphi", "0", "-init_mag", "6", "-init_vortanm", "1", "-ts_init_time", "-0.02",
                 "-ts_max_time", "-0.001", "-maxtimestep", "0.0005", "-ts_pvode_rtol", "1e-8",
                 "-ts_pvode_atol", "1e-8"],
                files={"cube.inp": MESH, "cube.krn": krn(0.02)})
        self.assertEqual(r.rc, 0, r)
        t, m = last_log_line(r)
        self.assertLess(t, 0.0)
        self.assertAlmostEqual(m[1], 0.0, delta=1e-7)  # no turn about the field
        # damping only: tan(theta/2) = tan(theta0/2) exp(-2 h t)
        h = HEXT * TESLA_PER_KAM
        th = 2.0 * math.atan(math.tan(0.5) * math.exp(-2.0 * h * (t + 0.02) / TSCALE_NS))
        self.assertAlmostEqual(m[2], math.cos(th), delta=1e-5)


class StatisticsLog(unittest.TestCase):
    def test_header_and_rows(self):
        r = llg_run(0.1, ["-ts_nsteps", "3"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Opening file cube.log_pvode\n", r.out)
        lines = r.read("cube.log_pvode").splitlines()
        self.assertTrue(lines[0].startswith("#.date: "), lines[0])
        self.assertEqual(lines[1], "#.............1:      2:   3:   4:   5:   6:   7:   8:   9:  10:")
        self.assertEqual(lines[2], "#...........time   nstep   qu  nfe  nni ncfn  nli  npe  nps ncfl")
        self.assertEqual(lines[3], "#...........(ns)       -    -    -    -    -    -    -    -    -")
        rows = [l.split() for l in lines[4:]]
        self.assertGreaterEqual(len(rows), 1)
        for row in rows:
            self.assertEqual(len(row), 10, row)
            self.assertTrue(all(int(v) >= 0 for v in row[1:]), row)
        # the row of the final log line repeats the time of the last call with no new work
        last = rows[-2]
        self.assertEqual(rows[-1][:2], last[:2])
        self.assertEqual(int(last[1]) % 3, 0)  # three internal steps per call
        self.assertGreater(sum(int(row[3]) for row in rows), 0)  # right-hand sides
        self.assertGreater(sum(int(row[7]) for row in rows), 0)  # preconditioner evaluations

    def test_diagonal_solver_has_no_krylov_counters(self):
        r = llg_run(0.1, ["-precon", "5"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("PVODE uses internal difference quotient approximation for Jacobian*vector\n", r.out)
        row = r.read("cube.log_pvode").splitlines()[-1].split()
        self.assertEqual(row[6:], ["0", "0", "0", "0"])

    def test_no_log_outside_llg_modes(self):
        r = run(["-simName", "cube", "-mode", "99", "-demag", "0"],
                files={"cube.inp": MESH, "cube.krn": krn(0.1)})
        self.assertEqual(r.rc, 0, r)
        self.assertFalse(r.exists("cube.log_pvode"))


class Options(unittest.TestCase):
    def test_errors(self):
        cases = [(["-ts_nsteps", "0"], 63, "Option set: -ts_nsteps 0, but has to be >0"),
                 (["-ts_pvode_type", "foo"], 63, "Unknown time integration method."),
                 (["-precon", "2"], 56, "Not yet implemented!")]
        for extra, rc, msg in cases:
            with self.subTest(extra=extra):
                r = llg_run(0.1, extra)
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)

    def test_preconditioner_solver_options(self):
        # an iteration limit only warns; the integration reaches its end on the right path
        r = llg_run(0.1, ["-psolve_ksp_max_it", "1", "-psolve_ksp_rtol", "1e-30", "-psolve_pc_type", "jacobi"],
                    tmax="0.005")
        self.assertEqual(r.rc, 0, r)
        self.assertRegex(r.out, r"Warning: psolve: KSP did not converge - reason: -3, rnorm: [0-9.e+-]+, its: 1\n")
        self.assertNotIn("Option -psolve_pc_type not found", r.out)
        t, m = last_log_line(r)
        for have, want in zip(m, macrospin(0.1, t)):
            self.assertAlmostEqual(have, want, delta=1e-5)
        # ICC has no parallel form: it runs inside block Jacobi
        r = llg_run(0.1, ["-psolve_pc_type", "icc"], np=2, tmax="0.005")
        self.assertEqual(r.rc, 0, r)
        self.assertIn("psolve: icc runs inside bjacobi on 2 processes\n", r.out)
        self.assertRegex(r.out, r"PC Object: \(psolve_\) 2 MPI processes\n  type: bjacobi")
        self.assertRegex(r.out, r"\(psolve_sub_\) 1 MPI process\n\s+type: icc")

    def test_step_sizes(self):
        cases = [([], ["initial time step: 5.6857e-05 ns", "maximum time step: 1 ns",
                       "reduced initial time step: 0.01 (1)", "reduced maximum time step: 175.88 (1)"]),
                 (["-maxtimestep", "10"], ["maximum time step: 5.6857 ns", "reduced maximum time step: 1000 (1)"]),
                 (["-ts_dt", "0"], ["initial time step: 0 ns", "minimum time step: 0 ns"]),
                 (["-ts_dt", "1e-6", "-mintimestep", "-1"], ["minimum time step: 1e-06 ns"])]
        for extra, lines in cases:
            with self.subTest(extra=extra):
                r = llg_run(0.1, extra, tmax="0.002")
                self.assertEqual(r.rc, 0, r)
                for line in lines:
                    self.assertIn(line + "\n", r.out)


if __name__ == "__main__":
    unittest.main()
