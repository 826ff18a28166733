"""Energy minimisation (modes 1 and 3): Stoner-Wohlfarth switching of a small
sphere, a hysteresis loop by field steps, the minimised against the LLG-relaxed
energy, the convergence test and its failures, and the Tao option keys."""
import math
import re
import sys
import unittest

from vortan_run import DATA, result_set, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

# columns of the main log (0-based)
EQ, INP, TIME, HEXT, ETOT, JH, MX, MY, MZ = 0, 1, 2, 3, 4, 5, 6, 7, 8

K1, JS = 1e5, 1.0
HK = 2 * K1 / JS / 1000  # anisotropy field, kA/m
SPHERE = genmesh.inp_text(genmesh.sphere(6, 5.0))  # 215 vertices, radius 5 nm


def krn(K1=K1, Js=JS, A=1e-11, alpha=1.0):
    return "# theta phi K1 K2 Js A alpha\n0 0 %g 0 %g %g %g uniaxial\n" % (K1, Js, A, alpha)


def sim(args, mesh=SPHERE, kfile=None, np=1, files=None):
    f = {"sim.inp": mesh, "sim.krn": kfile or krn()}
    f.update(files or {})
    return run(["-simName", "sim", "-demag", "0"] + list(args), files=f, np=np)


def log_rows(r):
    return [[float(x) for x in l.split()] for l in r.read("sim.log").splitlines() if l.strip() and not l.startswith("#")]


def reasons(r):
    return [int(x) for x in re.findall(r"TerminationReason: (-?\d+)", r.out)]


def switching_field(rows):
    """Amplitude of the first equilibrium with M reversed (Mz < 0), kA/m."""
    return next(-row[HEXT] for row in rows[1:] if row[MZ] < 0)


class StonerWohlfarth(unittest.TestCase):
    """A sphere with uniaxial anisotropy along z and strong exchange (exchange
    length 10 nm against a radius of 5 nm) in a field stepped against M by
    H_K/200: it reverses at the first step past the Stoner-Wohlfarth field."""

    def loop(self, psi, hini, hfinal, np=1, extra=()):
        r = sim(["-mode", "1", "-init_mag", "3", "-htheta", repr(psi), "-hextini", repr(-hini), "-hstep",
                 repr(-HK / 200), "-hfinal", repr(-hfinal)] + list(extra), np=np)
        self.assertEqual(r.rc, 0, r)
        return r, log_rows(r)

    def test_45_degrees_switches_at_half_the_anisotropy_field(self):
        r, rows = self.loop(math.pi / 4, 0.45 * HK, 0.55 * HK)
        self.assertEqual(set(reasons(r)), {8})  # every solve converged by the test of six small changes
        self.assertAlmostEqual(switching_field(rows), HK / 2, delta=0.02 * HK / 2)

    def test_on_the_axis_switches_at_the_anisotropy_field(self):
        # 1e-4 rad off the axis (switching at 0.997 H_K): on it exactly, the
        # metastable state is a stationary point that no minimiser leaves; the
        # energy changes near the instability are tiny, hence the tight -tol
        r, rows = self.loop(1e-4, 0.97 * HK, 1.04 * HK, extra=("-tol", "1e-10"))
        self.assertAlmostEqual(switching_field(rows), HK, delta=0.02 * HK)
        above = [row for row in rows[1:] if row[MZ] > 0]
        self.assertGreater(min(row[MZ] for row in above), 0.999)  # uniform along the axis until it reverses

    def test_one_and_three_processes_give_the_same_loop(self):
        # The same fields, the same step of reversal and the same states within
        # the minimiser's accuracy. The steps lie half a step off H_K/2: at the
        # switching field itself the metastable minimum turns into an inflection
        # point (zero curvature), where the state the minimiser stops at moves by
        # some 1e-4 with any change of rounding (such as the order of the sums
        # over processes); one step on either side the states agree within 2e-5.
        loops = [self.loop(math.pi / 4, 0.4725 * HK, 0.5275 * HK, np=np)[1] for np in (1, 3)]
        self.assertEqual(len(loops[0]), len(loops[1]))
        self.assertAlmostEqual(switching_field(loops[0]), 0.5025 * HK, delta=1e-9)  # the first step past H_K/2
        self.assertEqual(switching_field(loops[0]), switching_field(loops[1]))
        for a, b in zip(*loops):
            self.assertEqual(a[HEXT], b[HEXT])
            for c in (MX, MY, MZ):
                self.assertAlmostEqual(a[c], b[c], delta=1e-4)


class HysteresisLoop(unittest.TestCase):
    def test_loop_by_a_step_table(self):
        """+H -> -H -> +H at 45 degrees: one set and one log line per equilibrium,
        the time (from 0 whatever -ts_init_time says) advancing by 1 ns each, the
        run ending with the table."""
        scales = [0.2, -0.4, -0.6, -1, -0.2, 0.4, 0.6, 1]  # step k takes row k - 1
        table = "%d\n" % len(scales) + "".join("%d %g\n" % (i, s) for i, s in enumerate(scales))
        r = sim(["-mode", "1", "-init_mag", "3", "-htheta", repr(math.pi / 4), "-hextini", repr(HK),
                 "-hext_ho_hstepfile", "steps.txt", "-jfinal", "-2", "-ts_init_time", "5"],
                files={"steps.txt": table})
        self.assertEqual(r.rc, 0, r)
        rows = log_rows(r)
        self.assertEqual(rows[0][TIME], 0.0)  # creating the minimiser sets the time to 0
        # the set-up line, one line per equilibrium (the first field and the table's steps), the final line
        eq = rows[1:-1]
        fields = [HK] + [s * HK for s in scales]
        self.assertEqual(len(eq), len(fields))
        for i, row in enumerate(eq):
            self.assertEqual(row[EQ], 1)
            self.assertAlmostEqual(row[HEXT], fields[i], delta=1e-6)
            self.assertAlmostEqual(row[TIME], float(i), delta=1e-9)
        self.assertAlmostEqual(rows[-1][TIME], len(fields), delta=1e-9)
        # reverses between -0.4 and -0.6 H_K on the way down, and back between 0.4 and 0.6 on the way up
        self.assertEqual([row[MZ] > 0 for row in eq], [True] * 3 + [False] * 4 + [True] * 2)
        # set 1 the start, 2 .. 10 one per equilibrium, 11 the final one; no checkpoint
        for n in range(1, 12):
            self.assertTrue(r.exists("sim.%04d.inp" % n), n)
        self.assertFalse(r.exists("sim.0012.inp"))
        self.assertEqual(r.out.count("Writing checkpoint file (9999) at"), 1)  # only the stop test's first one
        _, data = result_set(r.read("sim.0010.inp"))
        self.assertAlmostEqual(data[0][2], eq[-1][MZ], delta=1e-3)


class Relaxation(unittest.TestCase):
    def test_minimised_flower_state_is_not_above_the_llg_relaxed_one(self):
        """A 30 nm cube with its stray field from (1, 1, 1): the flower state."""
        cube = genmesh.inp_text(genmesh.box(5, 5, 5, 30, 30, 30))
        mat = krn(K1=0, A=1.3e-11)
        tight = ["-hdemag_u1_ksp_rtol", "1e-10"]
        em = run(["-simName", "sim", "-mode", "1", "-init_mag", "4"] + tight, files={"sim.inp": cube, "sim.krn": mat})
        llg = run(["-simName", "sim", "-mode", "0", "-init_mag", "4", "-ts_max_time", "20"] + tight,
                  files={"sim.inp": cube, "sim.krn": mat})
        self.assertEqual(em.rc, 0, em)
        self.assertEqual(llg.rc, 0, llg)
        e_min, e_llg = log_rows(em)[-1], log_rows(llg)[-1]
        self.assertIn("gdata->equil 1 >= 1", llg.out)
        self.assertLessEqual(e_min[ETOT], e_llg[ETOT])
        self.assertAlmostEqual(e_min[ETOT], e_llg[ETOT], delta=1e-4 * e_llg[ETOT])
        for c in (MX, MY, MZ):
            self.assertAlmostEqual(e_min[c], e_llg[c], delta=5e-3)  # LLG stops at a small rate of change
        self.assertLess(e_min[MZ], e_min[MX])  # the flower leans away from z a little

    def test_mode_3_relaxes_then_integrates(self):
        for np in (1, 2):
            with self.subTest(np=np):
                r = sim(["-mode", "3", "-init_mag", "4", "-htheta", repr(math.pi / 4), "-hextini", repr(-0.3 * HK),
                         "-ts_max_time", "0.05"], np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(r.out.count("Starting energy minimization with TAO"), 1)
                self.assertIn(">> EminiSolve: Relaxing magnetization using energy minimization", r.out)
                rows = log_rows(r)
                start, relaxed, llg = rows[0], rows[1], rows[2:]
                self.assertEqual((start[TIME], relaxed[TIME]), (0.0, 0.0))
                self.assertEqual(relaxed[INP], 2)  # the relaxed state is a set of its own
                self.assertLess(relaxed[ETOT], start[ETOT])
                self.assertTrue(llg and all(row[TIME] > 0 for row in llg))
                for row in llg:  # LLG starts from the minimum: it stays there
                    for c in (MX, MY, MZ):
                        self.assertAlmostEqual(row[c], relaxed[c], delta=1e-3)
                self.assertTrue(r.exists("sim.0002.inp") and r.exists("sim.log_pvode"))


class Convergence(unittest.TestCase):
    ARGS = ["-mode", "1", "-init_mag", "4", "-htheta", repr(math.pi / 4), "-hextini", repr(-0.3 * HK)]

    def test_iteration_limit(self):
        r = sim(self.ARGS + ["-tao_max_its", "3"])
        self.assertEqual(r.rc, 91, r)
        first = r.out.split("Starting energy minimization with TAO...")[1]
        rows = re.findall(r"^ *(\d+) +\d+ +[\d.]+ [-\d.e+]+ ", first, re.M)
        self.assertEqual(rows, ["0", "1", "2", "3"])
        self.assertIn("TAO solver did NOT converge - TerminationReason: -2\nit: 4,", first)
        self.assertEqual(set(reasons(r)), {-2})
        self.assertTrue(all(row[EQ] == 0 for row in log_rows(r)))

    def test_line_search_failure_is_no_success_and_keeps_the_accepted_point(self):
        r = sim(self.ARGS + ["-tao_ls_max_funcs", "1"])
        self.assertEqual(r.rc, 91, r)
        self.assertNotIn("TAO solver converged", r.out)
        self.assertEqual(reasons(r), [-6] * 10)  # ten solves, then the run gives up
        self.assertIn("Energy minimization did not converge in 10 consecutive solves: giving up.", r.err)
        rows = log_rows(r)
        self.assertEqual(len(rows), 11)
        for row in rows[1:]:  # no step was accepted: M and its energy are those of the start
            self.assertEqual(row[EQ], 0)
            for c in (ETOT, MX, MY, MZ):
                self.assertEqual(row[c], rows[0][c])
        self.assertTrue(r.exists("sim.9999.inp"))
        self.assertFalse(r.exists("sim.0002.inp"))

    def test_nothing_to_minimise(self):
        """No energy term at all: the gradient is 0, a stationary point, and the
        run ends after one solve (the relative change would never be finite)."""
        r = sim(["-mode", "1", "-init_mag", "4"], kfile=krn(K1=0, A=0))
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(reasons(r), [3])
        self.assertEqual(len(log_rows(r)), 3)

    def test_loop_through_a_minimum_of_zero_energy(self):
        """A uniform cubic particle in zero field relaxes to a cubic axis, where its energy
        is 0: the small change is measured against 1 J/m^3 there, so the solve converges
        instead of failing line searches in rounding noise until the run gives up."""
        cubic = "0.1 0.2 1e4 0 1.0 1e-11 1 0.3\n"
        r = sim(["-mode", "1", "-init_mag", "8", "-hextini", "50", "-hstep", "-25", "-hfinal", "-50", "-jfinal", "-2"],
                kfile=cubic)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(set(reasons(r)), {8})
        self.assertEqual([row[HEXT] for row in log_rows(r)], [50, 50, 25, 0, -25, -50, -50])

    def test_disturbances(self):
        """A tilt towards the field lengthens M beyond 1 (here |z| > 1 too), noise
        is renormalised: both relax to the field direction without a NaN."""
        base = ["-mode", "1", "-init_mag", "6", "-init_vortanm", "0.1", "-hextini", repr(5 * HK)]
        for magdist, msg in (("-1", "magdist = -1 < 0.0: Distorting M by tilting in direction MxMxH"),
                             ("0.1", "magdist = 0.1 > 0.0: Distorting M randomly"),
                             ("0", "magdist==0.0: Not distorting M")):
            with self.subTest(magdist=magdist):
                r = sim(base + ["-magdist", magdist])
                self.assertEqual(r.rc, 0, r)
                self.assertIn(msg, r.out)
                self.assertNotIn("nan", r.out.lower().split("entering solution loop")[1])
                last = log_rows(r)[-1]
                self.assertGreater(last[MZ], 0.999)
                self.assertAlmostEqual(last[9], 1.0, delta=1e-3)  # |<M>|: unit vectors


class TaoOptions(unittest.TestCase):
    ARGS = ["-mode", "1", "-init_mag", "3", "-hextini", "10", "-options_left"]

    def test_defaults_are_written_under_the_keys_that_tao_reads(self):
        r = sim(self.ARGS + ["-options_view"])
        self.assertEqual(r.rc, 0, r)
        table = r.out.split("PETSc Option Table entries:")[1]
        for key, value in (("-tao_lmm_vectors", "100"), ("-tao_lmvm_mat_lmvm_hist_size", "100"),
                           ("-tao_ls_ftol", "1e-20"), ("-tao_ls_rtol", "1e-1"), ("-tao_ls_gtol", "0.99")):
            self.assertIn("%s %s\n" % (key, value), table)
        self.assertIn("There are no unused options.", r.out)  # Tao read every key
        self.assertIn("Option -tao_method not found, using default value: tao_lmvm", r.out)
        self.assertIn("Option -tao_max_its not found, using default value: 500", r.out)
        self.assertIn("Option -tol not found, using default value: 1e-07", r.out)
        self.assertIn("tolerances: ftol=1e-20, rtol=0.1, gtol=0.99", r.out)
        self.assertIn("type: lmvm", r.out)

    def test_user_keys_win(self):
        r = sim(self.ARGS + ["-options_view", "-tao_lmm_vectors", "7", "-tao_ls_gtol", "0.5"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("-tao_lmvm_mat_lmvm_hist_size 7\n", r.out)
        self.assertIn("gtol=0.5", r.out)
        r = sim(self.ARGS + ["-options_view", "-tao_lmm_vectors", "7", "-tao_lmvm_mat_lmvm_hist_size", "5"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("-tao_lmvm_mat_lmvm_hist_size 5\n", r.out)

    def test_methods(self):
        for method, rc, text in (("tao_lmvm", 0, "type: lmvm"), ("lmvm", 0, "type: lmvm"), ("tao_cg", 0, "type: cg"),
                                 ("bogus", 86, "Unknown TAO method -tao_method bogus")):
            with self.subTest(method=method):
                r = sim(self.ARGS + ["-tao_method", method])
                self.assertEqual(r.rc, rc, r)
                self.assertIn(text, r.out + r.err)


if __name__ == "__main__":
    unittest.main()
