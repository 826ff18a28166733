"""Sampling line: the point file, the values of every set, the options and their errors."""
import math
import os
import re
import sys
import unittest

from vortan_run import DATA, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

KRN = "0 0 1e5 0 1 1e-11 0.1 uniaxial\n"
BASE = ["-simName", "c", "-demag", "0"]
D_HEADER = ("#...id             Mx             My             Mz\n"
            "#....-            (1)            (1)            (1) (normalized magnetization, not proportional to Js)\n")
DATMSH_HEADER = ("#...id           dist              x              y              z\n"
                 "#....-              -              -              -              -\n")


def cube_files(mag=None, n=4):
    """A cube of side 4 with n cells per side; with mag a restart set c.0001.inp of M = mag(point)."""
    mesh = genmesh.box(n, n, n, 4.0, 4.0, 4.0)
    files = {"c.inp": genmesh.inp_text(mesh), "c.krn": KRN}
    if mag:
        files["c.0001.inp"] = genmesh.inp_text(mesh, mag)
    return files


def table(text, header):
    assert text.startswith(header), text[:300]
    return [[float(v) for v in line.split()] for line in text[len(header):].splitlines()]


def line_files(r, first, number):
    """Points [id, dist, x, y, z] of the run and values [id, mx, my, mz] of set `number`."""
    return table(r.read("c.%s.datmsh" % first), DATMSH_HEADER), table(r.read("c.%s.d" % number), D_HEADER)


def inside(p, margin=1e-6):
    return all(margin < c < 4 - margin for c in p)


class SamplingLine(unittest.TestCase):
    def test_uniform_state_through_a_cube(self):
        r = run(BASE + ["-init_mag", "1", "-line_p", "2,2,2", "-line_v", "1,0,0"], files=cube_files())
        self.assertEqual(r.rc, 0, r)
        n = int(re.search(r"sampling points: (\d+)\n", r.out).group(1))
        cand = int(re.search(r"<0>Found (\d+) elements cut by sampling line\n", r.out).group(1))
        self.assertEqual(n, 5 * cand)
        pts, vals = line_files(r, "0001", "0001")
        self.assertEqual([int(p[0]) for p in pts], list(range(n)))
        self.assertEqual([int(v[0]) for v in vals], list(range(n)))
        # the candidates span x in [0, 4]; the line starts (4/n) before and ends 2*(4+4/n)/n after
        zmin = -2 - 4.0 / n
        length = 4 + 4.0 / n + 2 * (4 + 4.0 / n) / n
        self.assertAlmostEqual(pts[0][2], 2 + zmin, delta=1e-6)
        self.assertIn("length of sampling line: %g\n" % length, r.out)
        for k, p in enumerate(pts):
            self.assertAlmostEqual(p[1], k * length / n, delta=1e-5)  # equal steps, from 0
            self.assertAlmostEqual(p[2] - pts[0][2], p[1], delta=1e-5)
            self.assertAlmostEqual(p[3], 2, delta=1e-6)
            self.assertAlmostEqual(p[4], 2, delta=1e-6)
        for p, v in zip(pts, vals):
            if inside(p[2:]):
                self.assertEqual(v[1:], [1, 0, 0], p)
            elif p[2] < 0 or p[2] > 4:
                self.assertEqual(v[1:], [0, 0, 0], p)
        self.assertEqual(vals[0][1:], [0, 0, 0])  # the first point lies before the body
        self.assertLess(pts[-1][2], 4 + 2 * length / n)  # the end point itself is not sampled

    def test_linear_field_on_an_oblique_line_same_on_one_and_three_processes(self):
        mag = lambda p: (0.2 * p[0] - 0.4, 0.1 * p[1] + 0.05 * p[2], 0.3 - 0.15 * p[0])  # noqa: E731
        args = BASE + ["-init_mag", "0", "-inp", "1", "-line_p", "1.9,2.2,1.7", "-line_v", "1,0.7,0.3"]
        r1 = run(args, files=cube_files(mag=mag))
        r3 = run(args, files=cube_files(mag=mag), np=3)
        self.assertEqual(r1.rc, 0, r1)
        self.assertEqual(r3.rc, 0, r3)
        pts, vals = line_files(r1, "0002", "0002")
        checked = 0
        for p, v in zip(pts, vals):
            if inside(p[2:], 1e-4):
                for have, want in zip(v[1:], mag(p[2:])):
                    self.assertAlmostEqual(have, want, delta=1e-5, msg=p)
                checked += 1
        self.assertGreater(checked, 20)
        for name in ("c.0002.datmsh", "c.0002.d", "c.0003.d"):
            self.assertEqual(r1.read(name), r3.read(name), name)

    def test_files_of_the_sets(self):
        r = run(BASE + ["-inp", "12", "-line_p", "2,2,2", "-line_v", "0,0,2"], files=cube_files(n=2))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("normalized sampling line vector: (0,0,1)\n", r.out)
        names = sorted(f for f in os.listdir(r.dir) if f.endswith((".d", ".datmsh")))
        self.assertEqual(names, ["c.0012.d", "c.0012.datmsh", "c.0013.d", "c.9999.d"])

    def test_line_that_misses_the_mesh(self):
        for args in ([], ["-line_p", "9,9,9"]):
            with self.subTest(args=args):
                r = run(BASE + args, files=cube_files(n=2))
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(r.out.count("Sampling line outside the FE mesh.\nNo *.d files will be stored!\n"), 1)
                if not args:
                    self.assertIn("Option -line_p not found, using default value: (1e+300,1e+300,1e+300)\n", r.out)
                    self.assertIn("Option -line_v not found, using default value: (1,0,0)\n", r.out)
                self.assertEqual([f for f in os.listdir(r.dir) if f.endswith((".d", ".datmsh"))], [])

    def test_bad_option_values(self):
        cases = [
            (["-line_p", "1,2"], 75, "Wrong number of values for option -line_p!"),
            (["-line_p", "2,2,2", "-line_v", "1,2"], 75, "Wrong number of values for option -line_v!"),
            (["-line_p", "2,2,2", "-line_v", "1,2,3,4"], 75, "Wrong number of values for option -line_v!"),
            (["-line_p", "2,2,2", "-line_v", "0,0,0"], 63, "Option -line_v: the direction (0,0,0) has no length!"),
            (["-line_p"], 64, "Option -line_p needs a value!"),
            (["-line_p", "2,2,inf"], 64, "-line_p"),
        ]
        for args, rc, msg in cases:
            with self.subTest(args=args):
                r = run(BASE + args, files=cube_files(n=2))
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)
                self.assertEqual([f for f in os.listdir(r.dir) if f.endswith((".d", ".datmsh"))], [])


if __name__ == "__main__":
    unittest.main()
