"""Demagnetising field through the whole program: physics of uniformly
magnetised bodies, 1 and 3 processes, options, messages and failures."""
import math
import os
import re
import sys
import unittest

from vortan_run import run, DATA, result_set

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

MU0 = 1.2566371e-06
# theta phi K1 K2 Js A alpha: no exchange, no anisotropy, Js = 1 T
KRN = "# theta phi K1 K2 Js A alpha\n0 0 0 0 1 0 1 uniaxial\n"
BASE = ["-simName", "sim", "-mode", "99"]


def ball(n, r=1.0):
    """Ball of radius r: the cube [-1,1]^3 of 2n cells per side mapped radially."""
    verts, tets, mats = genmesh.box(2 * n, 2 * n, 2 * n, 2, 2, 2, origin=(-1, -1, -1))
    out = []
    for p in verts:
        linf, l2 = max(abs(c) for c in p), math.sqrt(sum(c * c for c in p))
        s = r * linf / l2 if l2 > 0 else 0.0
        out.append(tuple(c * s for c in p))
    return out, tets, mats


inp_text = genmesh.inp_text


def cube(n, lx=1.0, ly=1.0, lz=1.0):
    return genmesh.box(n, n, n, lx, ly, lz)


def log_rows(r):
    rows = [l.split() for l in r.read("sim.log").splitlines() if l.strip() and not l.startswith("#")]
    return [[float(x) for x in row] for row in rows]


def edem_reduced(r):
    """Demagnetising energy density of the first log line, in units of Js^2/mu0 (Js = 1 T)."""
    return log_rows(r)[0][10] * MU0


def result_field(r, name="sim.0001.inp"):
    """Volume-weighted average of Hdemag (T) over the vertices of a result file."""
    vol, data = result_set(r.read(name))
    return [sum(vol[k] * m[3 + c] for k, m in data.items()) / sum(vol) for c in range(3)]


def files(mesh):
    return {"sim.inp": inp_text(mesh), "sim.krn": KRN}


class Physics(unittest.TestCase):
    def test_sphere_field_and_energy(self):
        # -Js/3 and Js^2/(6 mu0) within 2 %, closer on the finer mesh
        errs = []
        for n in (3, 5):
            r = run(BASE, files=files(ball(n)))
            self.assertEqual(r.rc, 0, r)
            e = edem_reduced(r)
            h = result_field(r)
            self.assertAlmostEqual(e, 1 / 6, delta=0.02 / 6, msg="n=%d" % n)
            self.assertAlmostEqual(h[2], -1 / 3, delta=0.02 / 3, msg="n=%d" % n)
            self.assertAlmostEqual(h[0], 0.0, delta=1e-4)
            errs.append(abs(e - 1 / 6))
        self.assertLess(errs[1], errs[0])

    def test_cube_factor_one_third_in_every_direction(self):
        for mode in ("1", "2", "3"):
            r = run(BASE + ["-init_mag", mode], files=files(cube(4)))
            self.assertEqual(r.rc, 0, r)
            h = result_field(r)
            c = int(mode) - 1
            # reference of an independent implementation on this mesh: -0.31106, tending to -1/3
            self.assertAlmostEqual(h[c], -0.31106, delta=1e-3, msg=mode)
            self.assertAlmostEqual(edem_reduced(r), 0.15553, delta=5e-4, msg=mode)

    def test_one_and_three_processes_agree(self):
        mesh = files(ball(3))
        r1 = run(BASE, files=mesh)
        r3 = run(BASE, files=mesh, np=3)
        self.assertEqual(r1.rc, 0, r1)
        self.assertEqual(r3.rc, 0, r3)
        self.assertAlmostEqual(edem_reduced(r3), edem_reduced(r1), delta=5e-6)
        for a, b in zip(result_field(r1), result_field(r3)):
            self.assertAlmostEqual(a, b, delta=1e-5)
        for k in range(3):
            self.assertRegex(r3.out, r"<%d>local rows of boundary matrix: \d+ \(from \d+ to \d+\)" % k)
        self.assertIn("Option -hdemag_u1_pc_type not found, using default value bjacobi!", r3.out)
        self.assertIn("Option -hdemag_u1_sub_pc_type not found, using default value icc!", r3.out)

    def test_boundary_matrix_in_single_and_double_precision(self):
        # the single-precision product rounds far below the tolerance of the u1 solve
        mesh = files(ball(4))
        for np_ in (1, 3):
            single = run(BASE, files=mesh, np=np_)
            double = run(BASE + ["-hdemag_bmat_precision", "double"], files=mesh, np=np_)
            for r in (single, double):
                self.assertEqual(r.rc, 0, r)
            self.assertIn("Boundary matrix stored in single precision", single.out)
            self.assertIn("Boundary matrix stored in double precision", double.out)
            self.assertAlmostEqual(edem_reduced(single), edem_reduced(double), delta=1e-6 / 6)
            for a, b in zip(result_field(single), result_field(double)):
                self.assertAlmostEqual(a, b, delta=1e-6)
        bad = run(BASE + ["-hdemag_bmat_precision", "half"], files=mesh)
        self.assertEqual(bad.rc, 63, bad)
        self.assertIn("Unknown precision of the boundary matrix: half (single or double)", bad.out + bad.err)

    def test_preallocation_is_exact_on_three_processes(self):
        # the matrix reports of -info: no allocation during assembly, and no
        # slot left unused where every counted entry is set
        # PETSc's own info lines go to files (info.log.<rank>), so that the
        # report on standard output is not interleaved with other processes' lines
        r = run(BASE + ["-info", "info.log:mat"], files=files(ball(2)), np=3)
        self.assertEqual(r.rc, 0, r)
        for name, exact in (("Au1", True), ("Au2", True), ("ABu1", True), ("ABu2", True), ("AdivM", False),
                            ("Agradu", False), ("B", True)):
            i = r.out.index(name + " matrix assembly complete")
            j = r.out.index("global sum matrix info", i)
            block = r.out[j:].split("\n")[1:10]  # the nine lines of the report
            mallocs = [l for l in block if "mallocs during MatSetValues" in l]
            self.assertEqual(len(mallocs), 1, block)
            self.assertTrue(mallocs[0].endswith(": 0"), (name, mallocs))
            if exact:
                nnz = [l for l in block if "unneeded:" in l]
                self.assertIn("unneeded: 0 (0 %)", nnz[0], name)

class Messages(unittest.TestCase):
    def test_set_up_report(self):
        r = run(BASE, files=files(cube(4)))
        self.assertEqual(r.rc, 0, r)
        for line in ("Hdemag on", "No Dirichlet BC for u1 (floating)", "Using dense boundary matrix",
                     "Size of dense B matrix: 98 x 98 = 9604 matrix elements = 0.0732727 MB.",
                     "Allocating 2 MB of memory for boundary matrix on each processor (total 2 MB)",
                     "Option -demag not found, using default value: 1",
                     "Option -hdemag_u1_ksp_type not found, using default value cg!",
                     "Option -hdemag_u2_pc_type not found, using default value icc!",
                     "Option -hdemag_u2_pc_factor_shift_type not found, using default value positive_definite!",
                     "Adjusting tolerances for ksp_Au2", "KSP for A*u1=divM:", "KSP for Au2*u2=u2bnd:",
                     "B matrix assembly complete", "<< field/hdemag::Hdemag_Init took"):
            self.assertIn(line, r.out)
        # the second solver's relative tolerance is 1000 times the first one's
        self.assertRegex(r.out, r"KSP for Au2\*u2=u2bnd:\n(.*\n)*?.*relative=1e-08")

    def test_off(self):
        r = run(BASE + ["-demag", "0"], files=files(cube(2)))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Hdemag off\n", r.out)
        self.assertNotIn("KSP for A*u1=divM", r.out)
        self.assertNotIn("Size of dense B matrix", r.out)
        self.assertEqual(log_rows(r)[0][10], 0.0)
        self.assertEqual(result_field(r), [0.0, 0.0, 0.0])

    def test_deprecated_unprefixed_keys(self):
        r = run(BASE + ["-ksp_type", "cg", "-ksp_rtol", "1e-9"], files=files(cube(2)))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Warning: Options '-ksp_*' are deprecated! Please use -hdemag_u{1,2}_ksp_* instead!\n", r.out)
        self.assertNotIn("Option -hdemag_u1_ksp_type not found", r.out)
        self.assertRegex(r.out, r"KSP for A\*u1=divM:\n(.*\n)*?.*relative=1e-09")

    def test_first_solve_not_converging_is_error_82(self):
        r = run(BASE + ["-hdemag_u1_ksp_max_it", "1", "-hdemag_u1_ksp_rtol", "1e-12"], files=files(cube(3)))
        self.assertEqual(r.rc, 82, r)
        self.assertRegex(r.err, r"Warning: Au1\*u1=divM: KSP did not converge at t=0 ns - reason: -3, rnorm: \S+")

    def test_second_solve_not_converging_only_warns(self):
        r = run(BASE + ["-hdemag_u2_ksp_max_it", "1", "-hdemag_u2_ksp_rtol", "1e-12"], files=files(cube(3)))
        self.assertEqual(r.rc, 0, r)
        self.assertRegex(r.out, r"Warning: Au2\*u2=bu2: KSP did not converge at t=0 ns - reason: -3, rnorm: \S+")


if __name__ == "__main__":
    unittest.main()
