"""LLG run control: equilibrium and field steps, the log and the output sets,
output times from a file, renormalisation, tolerance adaptation and random
disturbances."""
import math
import os
import re
import sys
import unittest

from vortan_run import DATA, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

TSCALE_NS = 1.2566371e-06 / 221017.3 * 1e9  # ns per reduced time unit
TESLA_PER_KAM = 0.0012566371


# a 10 nm cube of 2x2x2 cells (27 vertices, 48 tetrahedra), as AVS UCD text
MESH = genmesh.inp_text(genmesh.box(2, 2, 2, 10.0, 10.0, 10.0))


def krn(alpha, A=1e-11):
    # theta phi K1 K2 Js A alpha: no anisotropy
    return "0 0 0 0 1 %g %g uniaxial\n" % (A, alpha)


def llg(extra=(), alpha=1.0, A=1e-11, files=None, np=1, hext=400.0):
    """A damped run of the cube from M tilted by 1 rad, in a field along z."""
    args = ["-simName", "cube", "-mode", "0", "-demag", "0", "-hextini", str(hext), "-htheta", "0",
            "-hphi", "0", "-init_mag", "6", "-init_vortanm", "1"] + list(extra)
    fs = {"cube.inp": MESH, "cube.krn": krn(alpha, A)}
    fs.update(files or {})
    return run(args, files=fs, np=np)


def log_rows(r, name="cube.log"):
    return [[float(v) for v in l.split()] for l in r.read(name).splitlines() if l.strip() and not l.startswith("#")]


def set_numbers(r):
    """The numbers of the output sets written, without the checkpoint set 9999."""
    names = (re.match(r"cube\.(\d{4,5})\.inp$", f) for f in os.listdir(r.dir))
    return sorted(n for n in (int(m.group(1)) for m in names if m) if n != 9999)


def set_m(r, n):
    """The magnetisation of set n, one (mx, my, mz) per vertex."""
    lines = r.read("cube.%04d.inp" % n).splitlines()
    nn, ne = (int(v) for v in lines[0].split()[:2])
    start = 1 + nn + ne + 1 + 15  # header, vertices, cells, column counts, labels
    return [[float(v) for v in l.split()[1:4]] for l in lines[start:start + nn]]


class Equilibrium(unittest.TestCase):
    def test_constant_field_ends_at_equilibrium(self):
        r = llg(["-ts_pvode_rtol", "1e-7", "-ts_pvode_atol", "1e-7"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("gdata->equil 1 >= 1\n", r.out)
        rows = log_rows(r)
        self.assertEqual(rows[0][0], 0)
        self.assertAlmostEqual(rows[0][15], 1.01e-5, delta=1e-12)  # the first check is never an equilibrium
        eq = [row for row in rows if row[0] > 0]
        self.assertEqual(len(eq), 2, "the equilibrium line and the final line")
        self.assertLess(eq[0][15], 1e-5)
        self.assertAlmostEqual(eq[0][8], 1.0, delta=1e-4)  # Mz along the field
        self.assertLess(eq[0][2], 5.0)                     # ended before -ts_max_time
        # the equilibrium set holds the relaxed state, and the sets are numbered in order
        nums = set_numbers(r)
        self.assertEqual(nums, list(range(1, len(nums) + 1)))
        self.assertGreaterEqual(len(nums), 3)
        for m in set_m(r, nums[-1]):
            self.assertAlmostEqual(m[2], 1.0, delta=1e-4)

    def test_field_steps_at_equilibrium_until_the_final_field(self):
        r = llg(["-hstep", "-200", "-hfinal", "0", "-ts_pvode_rtol", "1e-7", "-ts_pvode_atol", "1e-7"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("hextamp 0 kA/m exceeds hextfinal 0 kA/m\n", r.out)
        self.assertNotIn("gdata->equil", r.out)
        rows = log_rows(r)
        eq_fields = [row[3] for row in rows if row[0] > 0][:3]
        for have, want in zip(eq_fields, (400.0, 200.0, 0.0)):
            self.assertAlmostEqual(have, want, delta=1e-6)
        self.assertEqual(len(eq_fields), 3)
        nums = set_numbers(r)
        self.assertEqual(nums, list(range(1, len(nums) + 1)))

    def test_sets_at_equilibria(self):
        # the three equilibria (400, 200, 0 kA/m) hold M along z with nearly the same mh
        cases = [([], [True, True, True]),
                 (["-condinp_equil", "0"], [False, False, False]),
                 (["-condinp_equil_j", "0.5"], [True, False, False])]
        for extra, want in cases:
            with self.subTest(extra=extra):
                r = llg(["-hstep", "-200", "-hfinal", "0", "-condinp_j", "10", "-ts_pvode_rtol", "1e-7",
                         "-ts_pvode_atol", "1e-7"] + extra)
                self.assertEqual(r.rc, 0, r)
                eq = [row for row in log_rows(r) if row[0] > 0]
                self.assertEqual([row[1] > 0 for row in eq], want)

    def test_one_log_line_per_logging_step(self):
        # -tol 1e-6 with reltol 1e-6: the tolerances are never relaxed, so the
        # integrator runs without restarts until the first equilibrium
        for n in (1, 4):
            with self.subTest(logsteps=n):
                # -condinp_t: every call asks for a set; it waits for the next log line
                r = llg(["-ts_logsteps", str(n), "-tol", "1e-6", "-ts_pvode_rtol", "1e-6",
                         "-ts_pvode_atol", "1e-7", "-ts_nsteps", "1", "-condinp_t", "1e-9"])
                self.assertEqual(r.rc, 0, r)
                self.assertIn("gdata->equil 1 >= 1\n", r.out)
                main = log_rows(r)
                stats = log_rows(r, "cube.log_pvode")
                self.assertEqual(len(main), len(stats))
                # rows before the equilibrium: one every n integrator calls (one step each)
                pre = [int(s[1]) for m, s in zip(main, stats) if m[0] == 0]
                self.assertGreater(len(pre), 5)
                self.assertEqual(pre[0], 0)
                self.assertEqual([b - a for a, b in zip(pre, pre[1:])], [n] * (len(pre) - 1))
                self.assertEqual([int(row[1]) for row in main], list(range(1, len(main) + 1)))
                self.assertEqual(set_numbers(r), list(range(1, len(main) + 1)))

    def test_log_steps_must_be_positive(self):
        r = llg(["-ts_logsteps", "0"])
        self.assertEqual(r.rc, 63, r)
        self.assertIn("Option set: -ts_logsteps 0, but has to be >0", r.err)

    def test_abstol_above_a_tenth_of_tol_is_reported(self):
        warning = "Warning: abstol=%s should be < (tol=%s)/10.0!\n"
        cases = [(["-ts_pvode_atol", "1e-6"], None),  # exactly a tenth: no warning
                 (["-ts_pvode_atol", "2e-6"], warning % ("2e-06", "1e-05")),
                 (["-ts_pvode_atol", "2e-6", "-tol", "1e-4"], None)]
        for extra, want in cases:
            with self.subTest(extra=extra):
                r = llg(extra + ["-ts_max_time", "0.001"])
                self.assertEqual(r.rc, 0, r)
                if want:
                    self.assertIn(want, r.out)
                else:
                    self.assertNotIn("Warning: abstol=", r.out)


class OutputTimes(unittest.TestCase):
    QUIET = ["-condinp_j", "10", "-condinp_equil", "0", "-ts_max_time", "0.03", "-maxtimestep", "0.002",
             "-ts_pvode_rtol", "1e-7", "-ts_pvode_atol", "1e-7"]

    def test_sets_at_the_times_of_the_file(self):
        times = "2\n# output times in ns\n0.01\n\n0.02  # the second\n0.025\n"
        for np in (1, 2):
            with self.subTest(np=np):
                r = llg(self.QUIET + ["-condinp_file_t_ns", "times.txt"], alpha=0.1, files={"times.txt": times},
                        np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("Opening condinp_file_t_ns file times.txt\n", r.out)
                self.assertIn("Number of user inp output times read in: 2\n", r.out)
                rows = log_rows(r)
                due = [i for i, row in enumerate(rows) if row[1] > 0]
                # the initial set, one at each time of the file, the final set
                self.assertEqual([int(rows[i][1]) for i in due], [1, 2, 3, 4])
                self.assertEqual(due[0], 0)
                self.assertEqual(due[-1], len(rows) - 1)
                for i, t in zip(due[1:3], (0.01, 0.02)):
                    self.assertGreaterEqual(rows[i][2], t)
                    self.assertLess(rows[i - 1][2], t)  # within one integrator call
                self.assertEqual(set_numbers(r), [1, 2, 3, 4])

    def test_bad_files(self):
        cases = [("3\n0.01\n0.02\n", 79, "could not read user inp time value 2"),
                 ("010\n" + "0.001\n" * 7, 79, "could not read user inp time value 7"),  # octal 8
                 ("two\n0.01\n", 79, "could not read number of user inp values"),
                 ("-1\n", 79, "could not read number of user inp values"),
                 ("# nothing\n", 79, "could not read number of user inp values"),
                 ("2\n0.01\nnan\n", 79, "could not read user inp time value 1"),
                 ("1\n" + "1" * 2000 + "\n", 79, "could not read user inp time value 0"),
                 (None, 65, "Cannot open times.txt")]
        for text, rc, msg in cases:
            with self.subTest(text=text and text[:20]):
                files = {"times.txt": text} if text is not None else {}
                r = llg(self.QUIET + ["-condinp_file_t_ns", "times.txt"], files=files)
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)

    def test_without_a_file(self):
        r = llg(self.QUIET)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Option -condinp_file_t_ns not found, user inp output times NOT activated\n", r.out)
        self.assertNotIn("Number of user inp output times", r.out)


class Tolerances(unittest.TestCase):
    def test_renormalisation_tightens_the_tolerances(self):
        # every renormalisation within the first two steps after a restart divides
        # both tolerances by 3, down to 1e-10
        r = llg(["-renormtol", "1e-12", "-ts_max_time", "0.0002"])
        self.assertEqual(r.rc, 0, r)
        self.assertRegex(r.out, r"t=[-0-9.e]+ ns: renormalized M because \|[0-9.e-]+\| > 1e-12\n")
        self.assertIn("Reduced PVODE reltol to 3.33333e-07 , abstol to 3.33333e-07 ; nstep since last reinit: 1\n",
                      r.out)
        reduced = [float(v) for v in re.findall(r"Reduced PVODE reltol to ([0-9.e+-]+) ", r.out)]
        self.assertEqual(len(reduced), 9)
        for k, v in enumerate(reduced):
            self.assertAlmostEqual(v / (1e-6 / 3 ** (k + 1)), 1.0, delta=1e-5)
        # the integrator follows: its steps shrink with the tolerances
        steps = [row[16] for row in log_rows(r)[1:-1]]
        self.assertLess(min(steps[-10:]), 0.01 * steps[0])

    def test_demagnetising_solver_tolerances_follow(self):
        r = llg(["-demag", "1", "-renormtol", "1e-12", "-ts_max_time", "0.0001"])
        self.assertEqual(r.rc, 0, r)
        self.assertRegex(r.out, r"at t=[-0-9.e]+ ns: at t=[-0-9.e]+ ns: Reduced KSP reltol to [0-9.e+-]+ , abstol to "
                                r"[0-9.e+-]+\nReduced PVODE reltol to 3.33333e-07 ")

    def test_quiet_steps_relax_the_tolerances_and_the_integrator_uses_them(self):
        # a precessing macrospin: with -tol 1e-5 the tolerances are raised after
        # 30 quiet steps; with -tol 1e-10 they stay at 1e-8
        def error(r):
            t, mz = log_rows(r)[-1][2], log_rows(r)[-1][8]
            h = 795.77 * TESLA_PER_KAM
            a = 0.1
            th = 2.0 * math.atan(math.tan(0.5) * math.exp(-a / (1 + a * a) * h * t / TSCALE_NS))
            return abs(mz - math.cos(th))

        base = ["-ts_max_time", "0.05", "-ts_pvode_rtol", "1e-8", "-ts_pvode_atol", "1e-8", "-maxorder", "5"]
        relaxed = llg(base + ["-tol", "1e-5"], alpha=0.1, hext=795.77)
        fixed = llg(base + ["-tol", "1e-10"], alpha=0.1, hext=795.77)
        self.assertEqual(relaxed.rc, 0, relaxed)
        self.assertEqual(fixed.rc, 0, fixed)
        raised = re.findall(r"Increased PVODE reltol to ([0-9.e+-]+) , abstol to ([0-9.e+-]+) ; "
                            r"nstep since last reinit: (\d+)\n", relaxed.out)
        self.assertGreaterEqual(len(raised), 2)
        self.assertEqual([float(v[0]) for v in raised[:2]], [3e-8, 9e-8])
        self.assertTrue(all(int(v[2]) > 30 for v in raised))
        # the last raise leaves reltol above tol/10 = 1e-6 at most once
        self.assertLess(float(raised[-1][0]), 3e-6 * 1.001)
        self.assertNotIn("PVODE reltol", fixed.out)
        # the integrator follows the raised tolerances: a larger error
        self.assertGreater(error(relaxed), 10 * error(fixed))

    def test_tiny_tolerance_is_never_changed(self):
        # below 1e-10 a renormalisation only restarts the integrator
        r = llg(["-renormtol", "1e-14", "-ts_pvode_rtol", "1e-11", "-ts_pvode_atol", "1e-11", "-ts_max_time",
                 "0.0001"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("renormalized M because", r.out)
        self.assertNotIn("PVODE reltol", r.out)


class Disturbance(unittest.TestCase):
    def test_disturbances_at_the_requested_interval(self):
        # no field, no exchange: only the disturbances move M; -tol 0 never finds an equilibrium
        a = 0.01
        r = llg(["-hextini", "0", "-tol", "0", "-magdist_llg", str(a), "-magdist_ns", "0.01", "-ts_max_time", "0.05",
                 "-maxtimestep", "0.002", "-condinp_t", "1e-9"], A=0.0)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Initializing magdist_last_time: 0 ns\n", r.out)
        self.assertIn("Applying magnetization disturbance of 0.01 every 0.01 ns.\n", r.out)
        times = [float(t) for t in re.findall(r"Disturbing magnetization distribution at ([0-9.e+-]+) ns by 0.01\.\n",
                                              r.out)]
        self.assertGreaterEqual(len(times), 3)
        self.assertGreater(times[0], 0.01)
        for t0, t1 in zip(times, times[1:]):
            self.assertGreater(t1 - t0, 0.01)
            self.assertLess(t1 - t0, 0.01 + 0.0021)
        # consecutive sets differ only across a disturbance, by up to a per component
        nums = set_numbers(r)
        changes = []
        for n0, n1 in zip(nums, nums[1:]):
            m0, m1 = set_m(r, n0), set_m(r, n1)
            d = max(abs(x - y) for v0, v1 in zip(m0, m1) for x, y in zip(v0, v1))
            if d > 0:
                changes.append(d)
            for v in m1:
                self.assertAlmostEqual(math.sqrt(sum(c * c for c in v)), 1.0, delta=1e-6)
        self.assertEqual(len(changes), len(times))
        for d in changes:
            self.assertGreater(d, 0.5 * a)
            self.assertLess(d, 1.2 * a)

    def test_energy_rise_after_a_disturbance_is_reported(self):
        # exchange only, no field: the energy falls between disturbances and rises at each
        # (the first starts from the uniform state, whose energy may round to a negative value)
        r = llg(["-hextini", "0", "-tol", "0", "-magdist_llg", "0.05", "-magdist_ns", "0.01", "-ts_max_time",
                 "0.05", "-maxtimestep", "0.002"])
        self.assertEqual(r.rc, 0, r)
        times = [float(t) for t in re.findall(r"Disturbing magnetization distribution at ([0-9.e+-]+) ns", r.out)]
        rises = [float(t) for t in re.findall(r"Warning \(t=([0-9.e+-]+) ns\): Etot increased by [0-9.e+-]+ "
                                              r"\([0-9.e+-]+\*Etot\) from [0-9.e+-]+ to [0-9.e+-]+ J/m\^3\n", r.out)]
        self.assertGreaterEqual(len(times), 3)
        self.assertGreaterEqual(len(rises), len(times) - 1)
        for t in rises:  # each at the call right after a disturbance
            self.assertTrue(any(0 < t - d < 0.0021 for d in times), (t, times))


if __name__ == "__main__":
    unittest.main()
