"""Boundary faces, vertex materials and the initial magnetisation, end to end:
the initial state is written as output set 1 (mode 99) and read back."""
import math
import os
import sys
import unittest

from vortan_run import DATA, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

KRN1 = "# theta phi K1 K2 Js A alpha\n0 0 0 0 1 1e-11 1\n"
# material 2 has the larger Js, so the vertices of the interface take it
KRN2 = KRN1 + "0 0 0 0 1.5 1e-11 1\n"


def mesh_text(nx, ny, nz, lx, ly, lz, origin=(0.0, 0.0, 0.0), material=None):
    verts, tets, mats = genmesh.box(nx, ny, nz, lx, ly, lz, origin=origin, material=material)
    path = os.path.join("/tmp", "vortan_mesh_%d.inp" % os.getpid())
    genmesh.write_inp(path, verts, tets, mats)
    with open(path) as f:
        text = f.read()
    os.remove(path)
    return text, verts, (tets, mats)


def read_set(r, name):
    """Coordinates and M of every node of a result file."""
    lines = r.read(name).splitlines()
    nn, nc, ndat = (int(w) for w in lines[0].split()[:3])
    xyz = {}
    for ln in lines[1:1 + nn]:
        w = ln.split()
        xyz[int(w[0])] = tuple(float(v) for v in w[1:4])
    ncomp = int(lines[1 + nn + nc].split()[0])
    out = []
    for ln in lines[2 + nn + nc + ncomp:]:
        w = ln.split()
        out.append((xyz[int(w[0])], tuple(float(v) for v in w[1:4])))
    return out


def vortex(t, x, y):
    r = math.hypot(x, y)
    if r > abs(t):
        return (y / r, -x / r, 0.0)
    if r <= 1e-10:
        return (0.0, 0.0, -1.0)
    p = 2 * t * r / (t * t + r * r)
    return (p * y / r, -p * x / r, -math.sqrt(max(0.0, 1 - p * p)))


class Boundary(unittest.TestCase):
    def test_box_faces_and_boundary_vertices(self):
        text, _, _ = mesh_text(2, 2, 2, 1, 1, 1)
        for np in (1, 2):
            with self.subTest(np=np):
                r = run(["-simName", "sim"], files={"sim.inp": text, "sim.krn": KRN1}, np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("Boundary matrix: 26 vertices, 676 matrix elements, 1 MB \n", r.out)
                self.assertIn("Number of boundary faces: 48\n", r.out)
                self.assertIn("Search for surface faces and nodes took", r.out)

    def test_face_of_three_elements_is_an_error(self):
        text = ("6 3 0 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 0 0 -1\n6 1 1 1\n"
                "1 1 tet 1 2 3 4\n2 1 tet 1 2 3 5\n3 1 tet 1 2 3 6\n")
        r = run(["-simName", "sim"], files={"sim.inp": text, "sim.krn": KRN1})
        self.assertEqual(r.rc, 78, r)
        self.assertIn("shared by more than two elements (1, 2, 3)!", r.err)  # ids as in the file

    def test_repeated_element_is_an_error(self):
        text = "5 3 0 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 1 1 1\n" \
               "1 1 tet 1 2 3 4\n2 1 tet 2 3 4 5\n3 1 tet 4 3 2 1\n"
        r = run(["-simName", "sim"], files={"sim.inp": text, "sim.krn": KRN1})
        self.assertEqual(r.rc, 78, r)
        self.assertIn("Elements 1 and 3 have the same four vertices!", r.err)


class InitialMagnetisation(unittest.TestCase):
    def check(self, r, want, tol=2e-5):
        self.assertEqual(r.rc, 0, r)
        nodes = read_set(r, "sim.0001.inp")
        self.assertTrue(nodes)
        for xyz, m in nodes:
            self.assertAlmostEqual(math.sqrt(sum(c * c for c in m)), 1.0, delta=3e-6)
            w = want(*xyz)
            for k in range(3):
                self.assertAlmostEqual(m[k], w[k], delta=tol, msg="at %s: %s != %s" % (xyz, m, w))

    def test_modes(self):
        text, _, _ = mesh_text(4, 4, 1, 2, 2, 0.5, origin=(-1, -1, 0))
        s3 = 1 / math.sqrt(3)
        cases = [
            ([], lambda x, y, z: (0, 0, 1)),
            (["-init_mag", "-3"], lambda x, y, z: (0, 0, -1)),
            (["-init_mag", "4"], lambda x, y, z: (s3, s3, s3)),
            (["-init_mag", "7", "-init_vortanm", "0.6"], lambda x, y, z: vortex(0.6, x, y)),
            (["-init_mag", "-13", "-init_vortanm", "0.6"],
             lambda x, y, z: tuple(-c for c in vortex(0.6, x, y)) if math.hypot(x, y) <= 0.6
             else ((-1, 0, 0) if x < 0 else (1, 0, 0))),
            (["-init_mag", "12", "-init_vortanm", "0.2"],
             lambda x, y, z: (1, 0, 0) if x < 0.19 else ((-1, 0, 0) if x > 0.21 else (0, 1, 0))),
        ]
        for args, want in cases:
            for np in (1, 2):
                with self.subTest(args=args, np=np):
                    r = run(["-simName", "sim"] + args, files={"sim.inp": text, "sim.krn": KRN1}, np=np)
                    self.check(r, want, tol=2e-3 if "7" in args or "-13" in args else 2e-5)
                    if not args:
                        self.assertIn("Option -init_mag not found, using default value: 3\n", r.out)
                        self.assertIn("Option -init_vortanm not found, using default value: 0\n", r.out)

    def test_random_is_unit_and_varied(self):
        text, _, _ = mesh_text(2, 2, 2, 1, 1, 1)
        r = run(["-simName", "sim", "-init_mag", "8"], files={"sim.inp": text, "sim.krn": KRN1}, np=2)
        self.assertEqual(r.rc, 0, r)
        ms = [m for _, m in read_set(r, "sim.0001.inp")]
        for m in ms:
            self.assertAlmostEqual(math.sqrt(sum(c * c for c in m)), 1.0, delta=3e-6)
        self.assertGreater(len(set(ms)), len(ms) // 2)

    def test_per_material_with_interface(self):
        text, _, _ = mesh_text(4, 1, 1, 2, 0.5, 0.5, material=lambda c: 2 if c[0] > 1.0 else 1)
        for np in (1, 2):
            with self.subTest(np=np):
                r = run(["-simName", "sim", "-init_mag", "1,2"], files={"sim.inp": text, "sim.krn": KRN2}, np=np)
                # x = 1 is the interface: its vertices belong to material 2 (larger Js)
                self.check(r, lambda x, y, z: (1, 0, 0) if x < 0.99 else (0, 1, 0))
                self.assertIn("Option -init_vortanm not found, using default value 0 for all volumes\n", r.out)

    def test_errors(self):
        text, _, _ = mesh_text(1, 1, 1, 1, 1, 1)
        one = {"sim.inp": text, "sim.krn": KRN1}
        text2, _, _ = mesh_text(2, 1, 1, 2, 1, 1, material=lambda c: 2 if c[0] > 1.0 else 1)
        two = {"sim.inp": text2, "sim.krn": KRN2}
        # the messages count every value given
        cases = [
            (one, ["-init_mag", "15"], 63, "init_mag value 15 is illegal!"),
            (one, ["-init_mag", "-14"], 64, "vortan not linked with Python interpreter. Cannot execute Python scripts!"),
            (one, ["-init_mag", "1,2"], 75, "Wrong number of values for option -init_mag! 2 != 1"),
            (one, ["-init_mag", "1,2,3"], 75, "Wrong number of values for option -init_mag! 3 != 1"),
            (two, ["-init_mag", "1,2,3,1"], 75, "Wrong number of values for option -init_mag! 4 != 2"),
            (two, ["-init_mag", "1,2", "-init_vortanm", "0"], 75,
             "Wrong number of values for option -init_vortanm! 1 != 2"),
            (two, ["-init_mag", "1,2", "-init_vortanm", "0,1,2"], 75,
             "Wrong number of values for option -init_vortanm! 3 != 2"),
        ]
        for files, args, rc, msg in cases:
            with self.subTest(args=args):
                r = run(["-simName", "sim"] + args, files=files, np=2)
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)


class Restart(unittest.TestCase):
    def stored_set(self, verts, cells, m, move=None):
        tets, mats = cells
        lines = ["%d %d 3 0 0" % (len(verts), len(tets))]
        for i, v in enumerate(verts):
            x = list(v)
            if move == i:
                x[0] += 0.25
            lines.append("%d %.17g %.17g %.17g" % ((i + 1,) + tuple(x)))
        for i, (t, mat) in enumerate(zip(tets, mats)):
            lines.append("%d %d tet %d %d %d %d" % (i + 1, mat, t[0] + 1, t[1] + 1, t[2] + 1, t[3] + 1))
        lines += ["3 1 1 1", "M_x, none", "M_y, none", "M_z, none"]
        for i, v in enumerate(verts):
            lines.append("%d %.17g %.17g %.17g" % ((i + 1,) + m(*v)))
        return "\n".join(lines) + "\n"

    def test_restart_reads_stored_values(self):
        text, verts, tets = mesh_text(2, 1, 1, 1, 0.5, 0.5)
        stored = lambda x, y, z: (0.6 * (1 - x), 0.2 + y, 0.0)  # not unit vectors
        for np in (1, 2):
            with self.subTest(np=np):
                files = {"sim.inp": text, "sim.krn": KRN1, "sim.0005.inp": self.stored_set(verts, tets, stored)}
                r = run(["-simName", "sim", "-init_mag", "0", "-inp", "5"], files=files, np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("inp file to be read: sim.0005.inp\n", r.out)
                nodes = read_set(r, "sim.0006.inp")
                self.assertEqual(len(nodes), len(verts))
                for xyz, m in nodes:
                    w = stored(*xyz)
                    for k in range(3):
                        self.assertAlmostEqual(m[k], w[k], delta=2e-5)

    def test_restart_per_material_reads_one_set_each(self):
        text, verts, tets = mesh_text(2, 1, 1, 1, 0.5, 0.5, material=lambda c: 2 if c[0] > 0.5 else 1)
        files = {"sim.inp": text, "sim.krn": KRN2,
                 "sim.0005.inp": self.stored_set(verts, tets, lambda x, y, z: (1, 0, 0)),
                 "sim.0006.inp": self.stored_set(verts, tets, lambda x, y, z: (0, 0.5, 0))}
        r = run(["-simName", "sim", "-init_mag", "0,0", "-inp", "5"], files=files, np=2)
        self.assertEqual(r.rc, 0, r)
        self.assertLess(r.out.index("sim.0005.inp"), r.out.index("inp file to be read: sim.0006.inp"))
        for _, m in read_set(r, "sim.0007.inp"):
            self.assertEqual(m, (0, 0.5, 0))

    def test_restart_from_another_mesh_fails(self):
        text, verts, tets = mesh_text(2, 1, 1, 1, 0.5, 0.5)
        files = {"sim.inp": text, "sim.krn": KRN1,
                 "sim.0005.inp": self.stored_set(verts, tets, lambda x, y, z: (1, 0, 0), move=3)}
        for np in (1, 2):
            with self.subTest(np=np):
                r = run(["-simName", "sim", "-init_mag", "0", "-inp", "5"], files=files, np=np)
                self.assertEqual(r.rc, 79, r)
                self.assertIn("does not agree with previously read mesh", r.err)


if __name__ == "__main__":
    unittest.main()
