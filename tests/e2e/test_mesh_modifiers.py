"""Scaling, shifting and random distortion of the mesh."""
import math
import re
import sys
import unittest

from vortan_run import DATA, run, ucd_mesh

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

LINE = "0 0 0 0 1 1e-11 1 uniaxial\n"
QUIET = ["-demag", "0"]


def files(name, mesh, nkrn):
    return {name + ".inp": genmesh.inp_text(mesh), name + ".krn": LINE * nkrn}


def felog(r, name):
    text = r.read(name + ".0001.felog")
    corners = re.search(r"bounding box: \((.*)\) \((.*)\)", text).groups()
    bbox = [float(x) for corner in corners for x in corner.split(",")]
    vtot = float(re.search(r"elevol:(?:\n .*)*?\n  Vtot: +(\S+)", text).group(1))
    return bbox, vtot


class ScaleShift(unittest.TestCase):
    MESH = genmesh.box(2, 1, 1, 2.0, 1.0, 1.0)

    def run_bar(self, *opts):
        return run(["-simName", "bar"] + QUIET + list(opts), files=files("bar", self.MESH, 1))

    def test_scaling_then_shifting(self):
        plain = self.run_bar()
        self.assertEqual(plain.rc, 0, plain)
        for line in ("Option -mesh_scale not found or incorrect number of values given.\n"
                     "Using default value '1,1,1'!\n",
                     "Option -shift not found, using default value '0,0,0'!\n",
                     "Option -meshdist not found, using default value 0!\nmeshdist: 0\nmesh undistorted\n"):
            self.assertIn(line, plain.out)
        xyz0 = ucd_mesh(plain.read("bar.0001.inp"))[0]
        bbox0, vol0 = felog(plain, "bar")
        self.assertEqual(bbox0, [0, 0, 0, 2, 1, 1])
        for opts, scale, shift in ((["-mesh_scale", "2,2,2"], (2, 2, 2), (0, 0, 0)),
                                   # scaling comes first: x = 1 ends at 3
                                   (["-shift", "1,0,0", "-mesh_scale", "2,1,1"], (2, 1, 1), (1, 0, 0)),
                                   (["-shift", "-0.5,2,0.25"], (1, 1, 1), (-0.5, 2, 0.25))):
            with self.subTest(opts=opts):
                r = self.run_bar(*opts)
                self.assertEqual(r.rc, 0, r)
                if scale != (1, 1, 1):
                    self.assertIn("Scaling mesh: '%g,%g,%g'!\n" % scale, r.out)
                self.assertIn(("Shifting mesh: '%g,%g,%g'!\n" % shift) if shift != (0, 0, 0) else
                              "Option -shift not found, using default value '0,0,0'!\n", r.out)
                want = [tuple(p[j] * scale[j] + shift[j] for j in range(3)) for p in xyz0]
                got = ucd_mesh(r.read("bar.0001.inp"))[0]
                for a, b in zip(got, want):
                    for j in range(3):
                        self.assertAlmostEqual(a[j], b[j], places=5)
                bbox, vol = felog(r, "bar")
                self.assertEqual(bbox, [bbox0[j] * scale[j % 3] + shift[j % 3] for j in range(6)])
                self.assertAlmostEqual(vol, vol0 * scale[0] * scale[1] * scale[2], places=5)

    def test_bad_values(self):
        cases = [(["-mesh_scale", "2,2"], 64, "Option -mesh_scale has incorrect number of values: 2!"),
                 (["-mesh_scale", "1,2,3,4,5"], 64, "Option -mesh_scale has incorrect number of values: 5!"),
                 (["-shift", "1"], 64, "Option -shift has incorrect number of values: 1!"),
                 (["-shift"], 64, "Option -shift needs a value!"),
                 # a mirror would turn the boundary faces inward, zero flattens the body
                 (["-mesh_scale", "1,-1,1"], 63, "Option -mesh_scale needs positive values: '1,-1,1'!"),
                 (["-mesh_scale", "0,1,1"], 63, "Option -mesh_scale needs positive values: '0,1,1'!")]
        for opts, rc, msg in cases:
            with self.subTest(opts=opts):
                r = self.run_bar(*opts)
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)


class Distortion(unittest.TestCase):
    # 3x3x3 unit cubes: 8 interior vertices, 56 on the boundary, shortest edge 1
    MESH = genmesh.box(3, 3, 3, 3.0, 3.0, 3.0)

    def run_cube(self, *opts, np=1):
        r = run(["-simName", "c"] + QUIET + list(opts), files=files("c", self.MESH, 1), np=np)
        self.assertEqual(r.rc, 0, r)
        return r

    def moves(self, r, xyz0):
        """Displacement of every vertex against the undistorted mesh."""
        xyz = ucd_mesh(r.read("c.0001.inp"))[0]
        return [tuple(a[j] - b[j] for j in range(3)) for a, b in zip(xyz, xyz0)]

    def test_chosen_vertices_move_by_the_fixed_length(self):
        xyz0 = ucd_mesh(self.run_cube().read("c.0001.inp"))[0]
        interior = [all(0 < c < 3 for c in p) for p in xyz0]
        self.assertEqual(sum(interior), 8)
        d = {}
        for meshdist, moved in ((1, interior), (2, [not i for i in interior]), (3, [True] * len(xyz0)),
                                (5, [False] * len(xyz0))):
            with self.subTest(meshdist=meshdist):
                r = self.run_cube("-meshdist", str(meshdist), "-distpar", "0.2")
                self.assertIn("meshdist: %i\ndistorting mesh - meshdist: %i distpar: 0.2 elenmin: 1\n"
                              % (meshdist, meshdist), r.out)
                d[meshdist] = self.moves(r, xyz0)
                for v, (dv, m) in enumerate(zip(d[meshdist], moved)):
                    self.assertAlmostEqual(math.sqrt(sum(c * c for c in dv)), 0.2 if m else 0.0, delta=2e-5, msg=v)
        # one direction per vertex, whichever vertices move: the random sequence is the same
        for v in range(len(xyz0)):
            for j in range(3):
                self.assertAlmostEqual(d[3][v][j], d[1 if interior[v] else 2][v][j], delta=2e-5)
        # directions differ from vertex to vertex
        self.assertGreater(len({tuple(round(c, 3) for c in dv) for dv in d[3]}), 60)

    def test_same_result_on_every_run(self):
        opts = ("-meshdist", "3", "-distpar", "0.15")
        one = self.run_cube(*opts).read("c.0001.inp")
        self.assertEqual(self.run_cube(*opts).read("c.0001.inp"), one)
        # the serial set-up distorts; the processes receive the same mesh
        two = ucd_mesh(self.run_cube(*opts, np=2).read("c.0001.inp"))[0]
        self.assertEqual(two, ucd_mesh(one)[0])

    def test_inverting_distortion_is_an_error(self):
        r = run(["-simName", "c", "-meshdist", "3", "-distpar", "0.9"] + QUIET, files=files("c", self.MESH, 1))
        self.assertEqual(r.rc, 63, r)
        self.assertRegex(r.err, r"Distortion turns element \d+ inside out \(volume \S+ before, \S+ after\): "
                                r"reduce -distpar \(0\.9\)!")
        self.assertFalse(r.exists("c.0001.inp"))


if __name__ == "__main__":
    unittest.main()
