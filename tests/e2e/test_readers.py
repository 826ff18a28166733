"""Mesh and material input: AVS UCD and Patran readers, material file, reduced units."""
import os
import re
import sys
import unittest

from vortan_run import run, DATA

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

KRN1 = "0 0 0 0 1 1e-11 1 uniaxial\n"


def cube_inp(nx=1, material=None):
    verts, tets, mats = genmesh.box(nx, 1, 1, float(nx), 1.0, 1.0, material=material)
    return verts, tets, mats


def inp_text(verts, tets, mats):
    lines = ["%d %d 0 0 0" % (len(verts), len(tets))]
    lines += ["%d %.17g %.17g %.17g" % (n + 1, x, y, z) for n, (x, y, z) in enumerate(verts)]
    lines += ["%d %d tet %d %d %d %d" % (n + 1, m, t[0] + 1, t[1] + 1, t[2] + 1, t[3] + 1)
              for n, (t, m) in enumerate(zip(tets, mats))]
    return "\n".join(lines) + "\n"


class AvsMesh(unittest.TestCase):
    def test_defaults_and_counts(self):
        r = run(["-simName", "tet1"], data=("tet1.inp", "tet1.krn"))
        self.assertEqual(r.rc, 0, r)
        for line in ("Option -meshtype not found, using default value: 1",
                     "Option -inp not found, using default value: 1",
                     "Opening file tet1.inp", "Number of grid vertices: 4", "Number of grid elements: 1",
                     "Number of vertex data:   0", "Number of element data:  0", "Number of element data2: 0",
                     "Number of element prop.: 1", "<0>n_prop: 1"):
            self.assertIn(line + "\n", r.out)

    def test_two_processes_read_on_process_0(self):
        r = run(["-simName", "tet1"], data=("tet1.inp", "tet1.krn"), np=2)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out.count("Opening file tet1.inp"), 1)
        self.assertIn("<0>n_prop: 1\n<1>n_prop: 1\n", r.out)

    def test_error_on_process_0_ends_two_processes(self):
        bad = open(os.path.join(DATA, "tet1.inp")).read().replace("1 1 tet", "1 0 tet")
        r = run(["-simName", "tet1"], files={"tet1.inp": bad}, data=("tet1.krn",), np=2)
        self.assertEqual(r.rc, 79, r)
        self.assertIn("Data in tet1.inp corrupt! Property of element 0 is 0, but has to be >0! Exiting!", r.err)


if __name__ == "__main__":
    unittest.main()
