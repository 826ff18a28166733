"""Write-head gap field, box field and the scripted-field refusal: the fields
at the vertices against their formulas, their amplitudes in the main log."""
import math
import os
import sys
import unittest

from vortan_run import run, result_set, DATA

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

BASE = ["-simName", "sim", "-mode", "99", "-demag", "0", "-init_mag", "1"]
KRN = "0 0 0 0 1 1e-11 0.1\n"
MU0 = 1.2566371e-06
KAM = 0.0012566371  # T per kA/m


def karlqvist(h0_kam, gap_nm, x, z):
    """The gap field (reduced) at X = x, Z = z in m from the gap centre; in the
    head plane its limit from the side of positive Z."""
    amp = h0_kam * 1000 * MU0
    g = gap_nm * 1e-9 / 2
    if z == 0.0:
        hx = amp if abs(x) < g else 0.0
        hz = -amp / (2 * math.pi) * math.log((g + x) ** 2 / (g - x) ** 2)
        return hx, hz
    hx = amp / math.pi * (math.atan((g - x) / z) + math.atan((g + x) / z))
    hz = -amp / (2 * math.pi) * math.log(((g + x) ** 2 + z ** 2) / ((g - x) ** 2 + z ** 2))
    return hx, hz


def grid_mesh(xs, ys, zs):
    """A box mesh whose grid lines lie at the given coordinates."""
    verts, tets, mats = genmesh.box(len(xs) - 1, len(ys) - 1, len(zs) - 1, len(xs) - 1, len(ys) - 1, len(zs) - 1)
    verts = [(xs[round(x)], ys[round(y)], zs[round(z)]) for x, y, z in verts]
    return genmesh.inp_text((verts, tets, mats))


def applied(r, name="sim.0001.inp"):
    """{(x, y, z): (Hx, Hy, Hz)} of the applied-field columns of a result file."""
    text = r.read(name)
    nv = int(text.split()[0])
    xyz = [tuple(float(c) for c in l.split()[1:4]) for l in text.splitlines()[1:1 + nv]]
    _, data = result_set(text)
    return {xyz[v]: tuple(d[12:15]) for v, d in data.items()}


def log_hext(r):
    rows = [l.split() for l in r.read("sim.log").splitlines() if l.strip() and not l.startswith("#")]
    return float(rows[0][3])


# x from -25 to 25 nm, z from -12.5 to 12.5 nm: vertices in the head plane z = 0
GAP_MESH = grid_mesh([-25, -12.5, 0, 12.5, 25], [0, 10], [-12.5, -6.25, 0, 6.25, 12.5])


class GapField(unittest.TestCase):
    def check(self, r, h0, gap, xoff, zoff):
        field = applied(r)
        self.assertEqual(len(field), 50)
        for (x, y, z), h in field.items():
            hx, hz = karlqvist(h0, gap, (xoff + x) * 1e-9, (zoff + z) * 1e-9)
            with self.subTest(x=x, z=z):
                self.assertTrue(all(math.isfinite(c) for c in h))
                self.assertAlmostEqual(h[0], hx, delta=6e-6 * abs(hx) + 1e-12)
                self.assertEqual(h[1], 0.0)
                self.assertAlmostEqual(h[2], hz, delta=6e-6 * abs(hz) + 1e-12)

    def test_field_at_the_vertices_is_the_karlqvist_field(self):
        # (gapini kA/m, gapsize nm, x_offset nm, z_offset nm); the head plane
        # holds vertices inside, outside and (with the offsets) across the gap
        cases = [(50, 20, 0, 0), (80, 20, 5, 6.25), (30, 15, -2.5, -12.5)]
        for h0, gap, xoff, zoff in cases:
            for np in (1, 3):
                with self.subTest(h0=h0, gap=gap, xoff=xoff, zoff=zoff, np=np):
                    r = run(BASE + ["-hext_kq", "1", "-hext_kq_gapini", str(h0), "-hext_kq_gapsize", str(gap),
                                    "-hext_kq_x_offset", str(xoff), "-hext_kq_z_offset", str(zoff)],
                            files={"sim.inp": GAP_MESH, "sim.krn": KRN}, np=np)
                    self.assertEqual(r.rc, 0, r)
                    self.check(r, h0, gap, xoff, zoff)
                    self.assertAlmostEqual(log_hext(r), h0, delta=1e-5 * h0)
                    self.assertIn("hext_kq_gapini %g\nkq_gap_size %g\nkq_value of x_offset %g\nkq_z_offset %g\n"
                                  % (h0, gap, xoff, zoff), r.out)
                    self.assertEqual(r.out.count("Coordinates: ("), 50)

    def test_defaults_and_the_points_below_the_gap(self):
        # x = 0 and x = g at 12.5 nm below the head, default 50 kA/m and 25 nm
        r = run(BASE + ["-hext_kq", "1"], files={"sim.inp": grid_mesh([0, 12.5, 25], [0, 10], [12.5, 25]),
                                                "sim.krn": KRN})
        self.assertEqual(r.rc, 0, r)
        for opt, val in (("gapini", 50), ("gapsize", 25), ("x_offset", 0), ("z_offset", 0)):
            self.assertIn("Option -hext_kq_%s not found. Using default value %g\n" % (opt, val), r.out)
        field = applied(r)
        self.assertAlmostEqual(field[(0, 0, 12.5)][0], 0.031415927, delta=1e-7)
        self.assertEqual(field[(0, 0, 12.5)][2], 0.0)
        self.assertAlmostEqual(field[(12.5, 0, 12.5)][0], 0.0221430, delta=1e-7)
        self.assertAlmostEqual(field[(12.5, 0, 12.5)][2], -0.0160944, delta=1e-7)
        self.assertIn("Coordinates: (12.5,0,12.5)\nField:       (0.022143,0,-0.0160944)\n", r.out)
        self.assertAlmostEqual(log_hext(r), 50.0, delta=1e-5)

    def test_vertex_on_a_gap_edge_in_the_head_plane_is_refused(self):
        # 25 nm gap: its edges x = +-12.5 nm lie on vertices of the plane z = 0
        for np in (1, 2):
            with self.subTest(np=np):
                r = run(BASE + ["-hext_kq", "1"], files={"sim.inp": GAP_MESH, "sim.krn": KRN}, np=np)
                self.assertEqual(r.rc, 63, r)
                self.assertRegex(r.err, r"The gap field is infinite at vertex \d+ \(-?12\.5,(0|10),0\): it lies on an edge of the gap")
                self.assertFalse(r.exists("sim.0001.inp"))

    def test_off_by_default(self):
        r = run(BASE, files={"sim.inp": GAP_MESH, "sim.krn": KRN})
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Option -hext_kq not found, using default value: 0 (field off)\nHext_kq off\n", r.out)
        self.assertIn("Option -hext_cu not found, using default value: 0 (field off)\nHext_cu off\n", r.out)
        self.assertIn("Option -hext_py not found, using default value: 0 (field off)\nHext_py off\n", r.out)
        self.assertTrue(all(h == (0.0, 0.0, 0.0) for h in applied(r).values()))
        self.assertEqual(log_hext(r), 0.0)


# grid lines on and around the box 65 <= x <= 250, 192 <= y <= 310
BOX_XS, BOX_YS = [0, 65, 250, 251], [191, 192, 310, 311]
BOX_MESH = grid_mesh(BOX_XS, BOX_YS, [0, 5, 40])


class BoxField(unittest.TestCase):
    def test_half_tesla_along_x_inside_the_box_only(self):
        for np in (1, 3):
            with self.subTest(np=np):
                r = run(BASE + ["-hext_cu", "1"], files={"sim.inp": BOX_MESH, "sim.krn": KRN}, np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("Hext_cu on\n", r.out)
                field = applied(r)
                self.assertEqual(len(field), 48)
                for (x, y, z), h in field.items():
                    inside = 65 <= x <= 250 and 192 <= y <= 310
                    self.assertEqual(h, (0.5, 0.0, 0.0) if inside else (0.0, 0.0, 0.0), (x, y, z))
                self.assertAlmostEqual(log_hext(r), 0.5 / KAM, delta=1e-3)

    def test_log_sums_the_amplitudes(self):
        # uniform field off: 0.062831855 + 0.5 (reduced), with the uniform field on its amplitude adds
        for extra, want in (([], 0.562831855 / KAM), (["-hextini", "100"], 0.562831855 / KAM + 100)):
            with self.subTest(extra=extra):
                r = run(BASE + ["-hext_kq", "1", "-hext_cu", "1"] + extra,
                        files={"sim.inp": BOX_MESH, "sim.krn": KRN})
                self.assertEqual(r.rc, 0, r)
                self.assertAlmostEqual(log_hext(r), want, delta=1e-6 * want)


class ScriptedField(unittest.TestCase):
    def test_refused_before_any_set_is_written(self):
        for args in (["-hext_py", "field.py"], ["-hext_py", "0"], ["-hext_py"]):
            for np in (1, 2):
                with self.subTest(args=args, np=np):
                    r = run(BASE + args, files={"sim.inp": BOX_MESH, "sim.krn": KRN}, np=np)
                    self.assertEqual(r.rc, 64, r)
                    self.assertIn("vortan not linked with Python interpreter. Cannot execute Python scripts!",
                                  r.err)
                    self.assertEqual([f for f in os.listdir(r.dir) if f.endswith(".inp") and f != "sim.inp"], [])
                    self.assertNotIn("Hext_py off", r.out)


if __name__ == "__main__":
    unittest.main()
