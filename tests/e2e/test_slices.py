"""Slice images: PNG files decoded pixel by pixel, their options and failures."""
import os
import re
import shutil
import sys
import tempfile
import unittest

from vortan_run import DATA, run
from png_read import read as read_png

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

# theta phi K1 K2 Js A alpha
KRN = "0 0 1e5 0 1 1e-11 0.1 uniaxial\n"
BASE = ["-simName", "c", "-demag", "0"]
WHITE = (255, 255, 255)


def cube_files(material=None, mag=None, n=4):
    """A cube of side 4 (n cells per side); two materials when material is given; with mag
    a restart set c.0001.inp holding M = mag(point)."""
    mesh = genmesh.box(n, n, n, 4.0, 4.0, 4.0, material=material)
    krn = KRN * (2 if material else 1)
    files = {"c.inp": genmesh.inp_text(mesh), "c.krn": krn}
    if mag:
        files["c.0001.inp"] = genmesh.inp_text(mesh, mag)
    return files


def colour(v):
    """The expected colour of an interpolated component v (|m| not small)."""
    c = (max(v, 0.0), 1.0 - v if v >= 0 else 1.0 + v, max(-v, 0.0))
    return tuple(int(min(max(x, 0.0), 1.0) * 254.0 + 1e-9) for x in c)


def near_level(v):
    """True when rounding could move v across a colour level."""
    c = (abs(v), 1.0 - abs(v))
    return any(abs(x * 254.0 - round(x * 254.0)) < 1e-6 for x in c)


def grid(out, stem="slice"):
    """Box (6 values) and counts (3) of the slice grid from the console."""
    m = re.search(r"in bbox \(([^)]*)\) \(([^)]*)\) with (\d+) x (\d+) x (\d+) pixels", out)
    box = [float(x) for x in (m.group(1) + "," + m.group(2)).split(",")]
    return box, [int(m.group(i)) for i in (3, 4, 5)]


def sample_points(box, pix, p):
    """World point (z-normal frame, origin p) of every image pixel, keyed by (column, row)."""
    w, h = pix[0], pix[1]
    for x in range(w):
        for y in range(h):
            gy = h - 1 - y  # image row 0 is the top
            yield (x, y), (p[0] + box[0] + x * (box[3] - box[0]) / w, p[1] + box[1] + gy * (box[4] - box[1]) / h, p[2])


def inside(pt, lo, hi, margin=1e-6):
    return all(lo[i] + margin < pt[i] < hi[i] - margin for i in range(2))


def outside(pt, lo, hi, margin=1e-6):
    return any(pt[i] < lo[i] - margin or pt[i] > hi[i] + margin for i in range(2))


class SliceImages(unittest.TestCase):
    def test_uniform_state_in_one_material(self):
        # material 2 in x > 2; only it is drawn; M along +x everywhere
        files = cube_files(material=lambda c: 2 if c[0] > 2 else 1)
        r = run(BASE + ["-init_mag", "1", "-slice_p", "2,2,2", "-slice_g", "2", "-res", "24"], files=files)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("slice_g > 0: drawing only magnetization of volumes with pid 2\n", r.out)
        box, pix = grid(r.out)
        want = [(254, 0, 0), (0, 254, 0), (0, 254, 0)]
        for c in range(3):
            img = read_png(r.path("c.0001.%d.png" % c))
            self.assertEqual((img["width"], img["height"]), (pix[0], pix[1]))
            self.assertEqual(img["trns"], b"\x00\xff\x00\xff\x00\xff")  # white is transparent
            self.assertEqual(img["text"]["Title"], "c.0001.%d.png" % c)
            self.assertEqual(img["text"]["Author"], "unknown")
            self.assertRegex(img["text"]["Description"], r"^t=0 ns, Etot=\S+ \(J/m\^3\)$")
            self.assertEqual(img["chunks"].count("zTXt"), 1)
            drawn = 0
            for (x, y), pt in sample_points(box, pix, (2, 2, 2)):
                px = img["rows"][y][x]
                if inside(pt, (2, 0), (4, 4)):
                    self.assertEqual(px, want[c], (c, x, y, pt))
                    drawn += 1
                elif outside(pt, (2, 0), (4, 4)):
                    self.assertEqual(px, WHITE, (c, x, y, pt))
            self.assertGreater(drawn, 100)

    def test_linear_field_gives_a_ramp(self):
        # M = ((x-2)/2, (y-2)/2.5, 0.3), not normalised: a restart takes it as stored
        mag = lambda p: ((p[0] - 2) / 2, (p[1] - 2) / 2.5, 0.3)  # noqa: E731
        r = run(BASE + ["-init_mag", "0", "-inp", "1", "-slice_p", "2,2,1.3", "-res", "30"],
                files=cube_files(mag=mag))
        self.assertEqual(r.rc, 0, r)
        box, pix = grid(r.out)
        imgs = [read_png(r.path("c.0002.%d.png" % c)) for c in range(3)]
        checked = 0
        for (x, y), pt in sample_points(box, pix, (2, 2, 1.3)):
            if not inside(pt, (0, 0), (4, 4)):
                continue
            m = mag(pt)
            for c in range(3):
                if not near_level(m[c]):
                    self.assertEqual(imgs[c]["rows"][y][x], colour(m[c]), (c, x, y, pt))
                    checked += 1
        self.assertGreater(checked, 2000)

    def test_same_images_on_one_and_three_processes(self):
        mag = lambda p: (0.4 * (p[0] - 2), 0.3 * (p[1] - 1) - 0.2 * p[2], 0.5)  # noqa: E731
        args = BASE + ["-init_mag", "0", "-inp", "1", "-slice_p", "1.7,2.1,2.3", "-slice_n", "1,2,3", "-res", "25",
                       "-slice2_p", "2,2,2", "-slice2_n", "0,1,0"]
        r1 = run(args, files=cube_files(mag=mag))
        r3 = run(args, files=cube_files(mag=mag), np=3)
        self.assertEqual(r1.rc, 0, r1)
        self.assertEqual(r3.rc, 0, r3)
        names = ["c.0002.%d.png" % c for c in range(3)] + ["c_2.0002.%d.png" % c for c in range(3)]
        for name in names:
            with open(r1.path(name), "rb") as a, open(r3.path(name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_both_slices_write_six_images_per_set(self):
        r = run(BASE + ["-slice_p", "2,2,2", "-slice2_p", "2,2,2", "-slice2_n", "1,0,0", "-res", "8"],
                files=cube_files(n=2))
        self.assertEqual(r.rc, 0, r)
        pngs = sorted(f for f in os.listdir(r.dir) if f.endswith(".png"))
        want = sorted("c%s.%s.%d.png" % (s, n, c) for s in ("", "_2") for n in ("0001", "0002", "9999")
                      for c in range(3))
        self.assertEqual(pngs, want)

    def test_slices_that_stay_off(self):
        cases = [
            ("no point", [], "PNG output off\n"),
            ("plane outside the mesh", ["-slice_p", "9,9,9"], "Slice plane outside the FE mesh.\n"),
        ]
        for what, args, msg in cases:
            with self.subTest(what):
                r = run(BASE + args, files=cube_files(n=2))
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(r.out.count(msg), 1 if args else 2)  # set up once per slice and run
                self.assertEqual([f for f in os.listdir(r.dir) if f.endswith(".png")], [])
                if not args:  # without a point, neither -slice_g nor -res is read
                    self.assertNotIn("Option -slice_g not found", r.out)
                    self.assertNotIn("Option -res not found", r.out)

    def test_zero_normal_is_accepted(self):
        # (0,0,0) tilted is (1,1,1)*1e-12: the frame of the normal (1,1,1)
        r = run(BASE + ["-slice_p", "2,2,2", "-slice_n", "0,0,0", "-res", "8"], files=cube_files(n=2))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("normalized normal: (0.57735,0.57735,0.57735)\n", r.out)
        self.assertTrue(r.exists("c.0001.0.png"))

    def test_image_that_cannot_be_written_is_reported(self):
        folder = tempfile.mkdtemp(prefix="vortan_")
        self.addCleanup(shutil.rmtree, folder, True)
        for name, text in cube_files(n=2).items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        os.mkdir(os.path.join(folder, "c.0001.1.png"))  # a folder where the image should go
        r = run(BASE + ["-slice_p", "2,2,2", "-res", "8"], keep=folder)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Warning: cannot write the slice image c.0001.1.png\n", r.out)
        self.assertTrue(r.exists("c.0001.0.png") and r.exists("c.0001.2.png") and r.exists("c.0002.1.png"))

    def test_bad_option_values(self):
        two = lambda c: 2 if c[0] > 2 else 1  # noqa: E731
        cases = [
            (["-slice_p", "2,2,2", "-slice_n", "1,2"], 75, "Wrong number of values for option -slice_n!"),
            (["-slice_p", "2,2"], 75, "Wrong number of values for option -slice_p!"),
            (["-slice_p", "1,2,3,4"], 75, "Wrong number of values for option -slice_p!"),
            (["-slice2_p", "2,2"], 75, "Wrong number of values for option -slice2_p!"),
            (["-slice_p", "2,2,2", "-slice_g", "3"], 75, "slice_g > number property ids"),
            (["-slice_p", "2,2,2", "-slice_g", "-3"], 75, "slice_g > number property ids"),
            (["-slice2_p", "2,2,2", "-slice2_g", "3"], 75, "slice2_g > number property ids"),
            (["-slice_p", "2,2,2", "-res", "2"], 63, "-res"),
            (["-slice_p", "2,2,2", "-res", "26754"], 63, "-res"),
            (["-slice_p", "2,2,2", "-slice_n", "-1e-12,-1e-12,-1e-12"], 63,
             "Option -slice_n: the normal has no direction!"),
            (["-slice_p", "2,nan,2"], 64, "-slice_p"),
            (["-slice_p"], 64, "Option -slice_p needs a value!"),
        ]
        for args, rc, msg in cases:
            with self.subTest(args=args):
                r = run(BASE + args, files=cube_files(material=two, n=2))
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)
                self.assertEqual([f for f in os.listdir(r.dir) if f.endswith(".png")], [])


if __name__ == "__main__":
    unittest.main()
