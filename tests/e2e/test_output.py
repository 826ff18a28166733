"""Output sets, the AVS UCD result and mesh files, and the main log.

Every AVS UCD file is read back with VTK's reader (python3-vtk9, run with the
system's python3); those checks are skipped when VTK is not installed.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from vortan_run import DATA, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"
UCD_READ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ucd_read.py")
RESULT_LABELS = ["M_x", "M_y", "M_z", "Hdemag_x", "Hdemag_y", "Hdemag_z", "Hani_x", "Hani_y", "Hani_z",
                 "Hexch_x", "Hexch_y", "Hexch_z", "Hext_x", "Hext_y", "Hext_z"]
MESH_NODE_LABELS = ["id", "vert_vol", "vert_pid", "proc"]
MESH_CELL_LABELS = ["id", "proc", "vol", "prop", "a_x", "a_y", "a_z", "K1", "K2", "Js", "A"]

# theta phi K1 K2 Js A alpha: easy axis z, 2e5 J/m^3, 1 T
KRN_MAGNETIC = "0 0 2e5 0 1 1e-11 1 uniaxial\n"
KRN_NONMAGNETIC = "0 0 0 0 0 0 1 uniaxial\n"
QUIET = ["-demag", "0"]


def vtk_available():
    if not os.path.exists(SYSTEM_PYTHON):
        return False
    p = subprocess.run([SYSTEM_PYTHON, "-c", "import vtkmodules.vtkIOGeometry"], capture_output=True)
    return p.returncode == 0


HAVE_VTK = vtk_available()


def ucd(path):
    """What VTK's AVS UCD reader sees in the file."""
    p = subprocess.run([SYSTEM_PYTHON, UCD_READ, path], capture_output=True, text=True)
    if p.returncode != 0:
        raise AssertionError("VTK could not read %s:\n%s" % (path, p.stderr))
    return json.loads(p.stdout)


def box_files(name, nx=3, ny=2, nz=2, material=None, krn=KRN_MAGNETIC):
    verts, tets, mats = genmesh.box(nx, ny, nz, float(nx), float(ny), float(nz), material=material)
    lines = ["%d %d 0 0 0\n" % (len(verts), len(tets))]
    lines += ["%d %.17g %.17g %.17g\n" % (n + 1, x, y, z) for n, (x, y, z) in enumerate(verts)]
    lines += ["%d %d tet %d %d %d %d\n" % (n + 1, m, t[0] + 1, t[1] + 1, t[2] + 1, t[3] + 1)
              for n, (t, m) in enumerate(zip(tets, mats))]
    return {name + ".inp": "".join(lines), name + ".krn": krn}, len(verts), len(tets)


def log_lines(text):
    """The data lines of a main log, as lists of numbers."""
    return [[float(v) for v in line.split()] for line in text.splitlines() if line.strip() and not line.startswith("#")]


def header(cells):
    return "#.%3s %4s" % (cells[0], cells[1]) + "".join(" %14s" % c for c in cells[2:])


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def by_point(data, labels):
    """{rounded coordinates: values of the labelled point arrays}."""
    out = {}
    for i, p in enumerate(data["points"]):
        out[tuple(round(c, 5) for c in p)] = [data["pointdata"][l][i] for l in labels]
    return out


class OutputSets(unittest.TestCase):
    def check_result_file(self, r, name, nvert, nele, mfun):
        """Reads a result file back and checks its mesh and magnetisation."""
        d = ucd(r.path(name))
        self.assertEqual((d["npoints"], d["ncells"]), (nvert, nele), name)
        self.assertEqual(d["celltypes"], [10], name)  # tetrahedra
        self.assertEqual(sorted(d["pointdata"]), sorted(RESULT_LABELS), name)
        self.assertGreater(min(d["volumes"]), 0.0, name)
        for i, p in enumerate(d["points"]):
            have = [d["pointdata"][l][i] for l in RESULT_LABELS[:3]]
            want = mfun(p)
            for h, w in zip(have, want):
                self.assertAlmostEqual(h, w, places=5, msg="%s point %s: have %s want %s" % (name, p, have, want))
        return d

    def test_mode99_writes_setup_checkpoint_and_final_sets(self):
        files, nvert, nele = box_files("sim")
        t = 0.5
        mfun = lambda p: unit([p[0] - t, p[1] - t, 1.0])  # -init_mag 5 -init_vortanm t
        results = {}
        for np in (1, 3):
            with self.subTest(np=np):
                # every field term at its default: demagnetising, exchange and anisotropy on
                r = run(["-simName", "sim", "-init_mag", "5", "-init_vortanm", str(t), "-options_left"],
                        files=files, np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertNotIn("There are options you set that were not used", r.out)
                for name in ("sim.0001.femsh.inp", "sim.0001.inp", "sim.9999.inp", "sim.0002.inp"):
                    self.assertTrue(r.exists(name), name + "\n" + str(os.listdir(r.dir)))
                    self.assertIn("Opening file %s\n" % name, r.out)
                self.assertFalse(r.exists("sim.0003.inp"))
                self.assertFalse(r.exists("sim.0002.femsh.inp"))

                text = r.read("sim.log")
                self.assertTrue(text.startswith("#.date: "), text[:100])
                lines = log_lines(text)
                self.assertEqual(len(lines), 2, text)
                self.assertEqual([int(l[1]) for l in lines], [1, 2])  # the set due at each line
                self.assertEqual(lines[0][16:19], [0.0, 0.0, 0.0])  # timestep, tCPU, CPUtstep
                for l in lines:
                    self.assertEqual(len(l), 19, l)

                if not HAVE_VTK:
                    continue
                for name in ("sim.0001.inp", "sim.9999.inp", "sim.0002.inp"):
                    d = self.check_result_file(r, name, nvert, nele, mfun)
                for label in ("Hdemag_x", "Hani_z", "Hexch_x"):
                    self.assertGreater(max(abs(v) for v in d["pointdata"][label]), 1e-6, label)
                self.assertEqual(set(d["pointdata"]["Hext_z"]), {0.0})  # no applied field
                results[np] = by_point(d, RESULT_LABELS)

                m = ucd(r.path("sim.0001.femsh.inp"))
                self.assertEqual((m["npoints"], m["ncells"]), (nvert, nele))
                self.assertEqual(sorted(m["pointdata"]), sorted(MESH_NODE_LABELS))
                self.assertEqual(sorted(m["celldata"]), sorted(MESH_CELL_LABELS + ["Material Id"]))
                self.assertGreater(min(m["volumes"]), 0.0)
                box = 3.0 * 2.0 * 2.0
                self.assertAlmostEqual(sum(m["pointdata"]["vert_vol"]), box, places=4)
                self.assertAlmostEqual(sum(m["celldata"]["vol"]), box, places=4)
                for have, want in zip(m["celldata"]["vol"], m["volumes"]):
                    self.assertAlmostEqual(have, want, places=5)
                self.assertEqual(set(m["celldata"]["prop"]), {1})
                self.assertEqual(set(m["pointdata"]["vert_pid"]), {0})
                self.assertEqual(set(m["pointdata"]["proc"]) | set(m["celldata"]["proc"]), set(range(np)))
                for name, want in (("a_x", 0.0), ("a_y", 0.0), ("a_z", 1.0), ("Js", 1.0)):
                    self.assertEqual(set(m["celldata"][name]), {want}, name)
        if not HAVE_VTK:
            self.skipTest("python3-vtk9 is not installed: AVS UCD files are not read back")
        # the same values at the same points on 1 and 3 processes
        if len(results) == 2:
            self.assertEqual(sorted(results[1]), sorted(results[3]))
            for p, v in results[1].items():
                for a, b in zip(v, results[3][p]):
                    self.assertAlmostEqual(a, b, delta=1e-5 * max(1.0, abs(a)), msg=str(p))

    def test_llg_run_sets_match_its_log(self):
        # a damped precession of a uniform state
        files, nvert, nele = box_files("sim", 1, 1, 1, krn="0 0 0 0 1 1e-11 0.5 uniaxial\n")
        r = run(["-simName", "sim", "-mode", "0", "-hextini", "500", "-htheta", "0", "-hphi", "0",
                 "-init_mag", "6", "-init_vortanm", "1", "-ts_max_time", "0.03", "-options_left"] + QUIET, files=files)
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("There are options you set that were not used", r.out)
        sets = sorted(f for f in os.listdir(r.dir) if f.startswith("sim.") and f.endswith(".inp")
                      and f != "sim.inp" and not f.endswith("femsh.inp"))
        numbers = [int(f.split(".")[1]) for f in sets if f != "sim.9999.inp"]
        self.assertGreaterEqual(len(numbers), 1, sets)
        self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
        self.assertIn("sim.9999.inp", sets)
        if not HAVE_VTK:
            self.skipTest("python3-vtk9 is not installed: AVS UCD files are not read back")
        mesh = by_point(ucd(r.path("sim.0001.femsh.inp")), ["vert_vol"])
        vol = sum(v[0] for v in mesh.values())
        for name in sets:
            d = ucd(r.path(name))
            self.assertEqual((d["npoints"], d["ncells"]), (nvert, nele), name)
            self.assertGreater(min(d["volumes"]), 0.0, name)
            for i in range(d["npoints"]):
                m = [d["pointdata"][l][i] for l in RESULT_LABELS[:3]]
                self.assertAlmostEqual(math.sqrt(sum(c * c for c in m)), 1.0, delta=1e-2, msg=name)
        # the final set holds the state of the final log line
        last = by_point(ucd(r.path("sim.%04d.inp" % numbers[-1])), RESULT_LABELS[:3])
        want = [sum(mesh[p][0] * last[p][c] for p in mesh) / vol for c in range(3)]
        line = log_lines(r.read("sim.log"))[-1]
        self.assertEqual(int(line[1]), numbers[-1])
        for have, w in zip(line[6:9], want):
            self.assertAlmostEqual(have, w, delta=1e-5)
        self.assertGreater(abs(want[0]) + abs(want[1]), 0.1)  # the state has moved from its start

    def test_set_numbers_follow_inp(self):
        files, _, _ = box_files("sim", 1, 1, 1)
        r = run(["-simName", "sim", "-inp", "3"] + QUIET, files=files)
        self.assertEqual(r.rc, 0, r)
        for name in ("sim.0003.femsh.inp", "sim.0003.inp", "sim.9999.inp", "sim.0004.inp"):
            self.assertTrue(r.exists(name), name)
        self.assertEqual([int(l[1]) for l in log_lines(r.read("sim.log"))], [3, 4])

    def test_sets_above_the_limit_are_not_written(self):
        files, _, _ = box_files("sim", 1, 1, 1)
        r = run(["-simName", "sim", "-inp", "10001"] + QUIET, files=files)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out.count("inp number reached maximum: 10000\nno output files stored!\n"), 2, r.out)
        sets = sorted(f for f in os.listdir(r.dir) if f.startswith("sim.") and f.endswith(".inp")
                      and f not in ("sim.inp", "sim.10001.femsh.inp"))
        self.assertEqual(sets, ["sim.9999.inp"])  # the checkpoint has its own number

    def test_result_file_that_cannot_be_created_is_error_65(self):
        files, _, _ = box_files("sim", 1, 1, 1)
        folder = tempfile.mkdtemp(prefix="vortan_")
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        os.mkdir(os.path.join(folder, "sim.0001.inp"))  # a folder where the result file should go
        r = run(["-simName", "sim"] + QUIET, keep=folder)
        self.assertEqual(r.rc, 65, r)
        self.assertIn("Cannot open sim.0001.inp", r.err)


class MainLog(unittest.TestCase):
    def test_header_lines(self):
        files, _, _ = box_files("sim", 1, 1, 1)
        r = run(["-simName", "sim"] + QUIET, files=files)
        self.assertEqual(r.rc, 0, r)
        lines = r.read("sim.log").splitlines()
        numbers = [".1:"] + ["%2d:" % c for c in range(2, 20)]
        names = [".eq", "inp", "time", "Hext", "Etot", "J//Hext", "Mx", "My", "Mz", "|M|", "Edem", "Eanionly",
                 "Eext", "Eexchonly", "devNorm", "mx|dM/dt|", "timestep", "tCPU", "CPUtstep"]
        units = ["..-", "-", "(ns)", "(kA/m)", "(J/m^3)", "[J/Javg]", "(1)", "(1)", "(1)", "(1)", "(J/m^3)",
                 "(J/m^3)", "(J/m^3)", "(J/m^3)", "(1)", "(1)", "(ns)", "(s)", "(s)"]
        self.assertEqual(lines[1:4], [header(numbers), header(names), header(units)])
        # data lines: "  %3d %4d" and 17 times " %14e"
        self.assertRegex(lines[4], r"^  [ \d]{2}\d [ \d]{3}\d( +-?\d\.\d{6}e[+-]\d\d){17}$")
        self.assertEqual(len(lines[4]), len(lines[1]))  # columns aligned with the header

    def test_every_run_appends_its_header(self):
        files, _, _ = box_files("sim", 1, 1, 1)
        r = run(["-simName", "sim"] + QUIET, files=files)
        self.assertEqual(r.rc, 0, r)
        r2 = run(["-simName", "sim"] + QUIET, keep=r.dir)
        self.assertEqual(r2.rc, 0, r2)
        text = r.read("sim.log")
        self.assertEqual(text.count("#.date: "), 2)
        self.assertEqual(len(log_lines(text)), 4)

    def test_uniform_state_in_uniform_field(self):
        # M along +x everywhere, 100 kA/m along +x, easy axis z with K1 = 2e5 J/m^3, Js = 1 T
        files, _, _ = box_files("sim", 2, 1, 1)
        r = run(["-simName", "sim", "-init_mag", "1", "-hextini", "100", "-htheta", "1.5707963267948966",
                 "-hphi", "0", "-options_left"] + QUIET, files=files)
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("There are options you set that were not used", r.out)
        first = log_lines(r.read("sim.log"))[0]
        want = {0: 0, 1: 1, 2: 0.0,
                3: 100.0,      # Hext, kA/m
                4: 1e5,        # Etot = Eani + Eext
                5: 1.0,        # J//Hext
                6: 1.0, 7: 0.0, 8: 0.0, 9: 1.0,
                10: 0.0,       # Edem (off)
                11: 2e5,       # K1 sin^2(90 deg)
                12: -1e5,      # -Js * mu0 H / mu0 = -1 T * 100 kA/m
                13: 0.0,       # uniform: no exchange energy
                14: 0.0,       # devNorm
                15: 1.0, 16: 0.0}
        for col, w in want.items():
            self.assertAlmostEqual(first[col], w, delta=1e-6 * max(1.0, abs(w)),
                                   msg="column %d: have %g want %g" % (col + 1, first[col], w))

    def test_stop_test_sees_the_volume_average(self):
        files, _, _ = box_files("sim", 1, 1, 1)
        r = run(["-simName", "sim", "-init_mag", "11", "-init_vortanm", "60", "-mfinal", "0.4,0.9,-1"] + QUIET,
                files=files)
        self.assertEqual(r.rc, 0, r)
        # M = (cos 60, sin 60, 0): only the y threshold lies above its average
        self.assertIn("M_1 0.866025 <= mfinal\n", r.out)
        self.assertNotIn("M_0 ", r.out)
        self.assertNotIn("M_2 ", r.out)

    def test_average_over_magnetic_vertices_by_vertex_volume(self):
        # material 2 (x > 2) is not magnetic; interface vertices belong to material 1
        files, _, _ = box_files("sim", 3, 1, 1, material=lambda c: 2 if c[0] > 2 else 1,
                                krn=KRN_MAGNETIC + KRN_NONMAGNETIC)
        r = run(["-simName", "sim", "-init_mag", "5,2", "-init_vortanm", "0.3,0"] + QUIET, files=files)
        self.assertEqual(r.rc, 0, r)
        if not HAVE_VTK:
            self.skipTest("python3-vtk9 is not installed: AVS UCD files are not read back")
        mesh = by_point(ucd(r.path("sim.0001.femsh.inp")), ["vert_vol", "vert_pid"])
        res = by_point(ucd(r.path("sim.0001.inp")), ["M_x", "M_y", "M_z"])
        vol = sum(v for v, pid in mesh.values() if pid == 0)
        want = [sum(mesh[p][0] * res[p][c] for p in mesh if mesh[p][1] == 0) / vol for c in range(3)]
        have = log_lines(r.read("sim.log"))[0][6:9]
        for h, w in zip(have, want):
            self.assertAlmostEqual(h, w, places=5)


class Restart(unittest.TestCase):
    def test_result_set_restarts_the_run(self):
        files, _, _ = box_files("sim", 2, 2, 1)
        r = run(["-simName", "sim", "-init_mag", "5", "-init_vortanm", "0.7"] + QUIET, files=files)
        self.assertEqual(r.rc, 0, r)
        # the set's own mesh: the result file is both the mesh and the restart file
        os.makedirs(os.path.join(r.dir, "re"))
        shutil.copy(r.path("sim.0001.inp"), os.path.join(r.dir, "re", "sim.inp"))
        shutil.copy(r.path("sim.0001.inp"), os.path.join(r.dir, "re", "sim.0001.inp"))
        shutil.copy(r.path("sim.krn"), os.path.join(r.dir, "re", "sim.krn"))
        r2 = run(["-simName", "sim", "-init_mag", "0", "-inp", "1"] + QUIET, keep=os.path.join(r.dir, "re"))
        self.assertEqual(r2.rc, 0, r2)
        self.assertTrue(r2.exists("sim.0002.inp"))  # the set after the one read
        a, b = log_lines(r.read("sim.log"))[0], log_lines(r2.read("sim.log"))[0]
        for col in range(2, 16):
            self.assertAlmostEqual(a[col], b[col], delta=1e-5 * max(1.0, abs(a[col])), msg="column %d" % (col + 1))
        if HAVE_VTK:
            before = by_point(ucd(r.path("sim.0001.inp")), RESULT_LABELS[:3])
            after = by_point(ucd(r2.path("sim.0002.inp")), RESULT_LABELS[:3])
            self.assertEqual(sorted(before), sorted(after))
            for p in before:
                for x, y in zip(before[p], after[p]):
                    self.assertAlmostEqual(x, y, places=5)


if __name__ == "__main__":
    unittest.main()
