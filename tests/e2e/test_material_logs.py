"""Per-material logs (-logpid): one file per material with its averages and
energies; the masking leaves no trace in the main log or the result files."""
import glob
import os
import sys
import unittest

from vortan_run import run, DATA

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

BASE = ["-simName", "sim", "-demag", "0"]
MODE99 = BASE + ["-mode", "99"]
# a 20 x 10 x 10 nm bar, material 2 for x > 10 nm: its interface vertices share both
BAR = genmesh.inp_text(genmesh.box(4, 2, 2, 20, 10, 10, material=lambda c: 2 if c[0] > 10 else 1))
MU0 = 1.2566371e-06


def krn(*mats):
    """Material lines: (Js, K1) per material, A = 1e-11, alpha = 0.1."""
    return "".join("0 0 %g 0 %g 1e-11 0.1\n" % (k1, js) for js, k1 in mats)


def rows(text):
    return [[float(x) for x in l.split()] for l in text.splitlines() if l.strip() and not l.startswith("#")]


def header(text):
    return [l for l in text.splitlines() if l.startswith("#.") and not l.startswith("#.date")]


def bar(args, mats=((1.0, 0.0), (1.0, 0.0)), np=1, mesh=BAR):
    return run(args, files={"sim.inp": mesh, "sim.krn": krn(*mats)}, np=np)


class Lines(unittest.TestCase):
    def test_uniform_state_in_each_material(self):
        # M along +z in 100 kA/m along +z: each material its own average, the field, -Js H
        r = bar(MODE99 + ["-init_mag", "3", "-hextini", "100", "-logpid", "1"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Creating *.log_pid files\n", r.out)
        self.assertIn("pid: 0  volume: 1000\npid: 1  volume: 1000\n", r.out)
        vols = 0.0
        for p in (1, 2):
            text = r.read("sim.log_%03d" % p)
            h = header(text)
            self.assertEqual(h[0], "#.volume_with_pid:%d" % p)
            vols += float(h[1].split(":")[1])
            self.assertEqual(h[3].split()[:3], ["#...........time", "Etot", "Mavg_x"])
            self.assertEqual(len(h[4].split()), 13)
            line = rows(text)[0]
            self.assertEqual(len(line), 13)
            self.assertEqual(line[2:6], [0.0, 0.0, 1.0, 1.0])            # Mavg and its norm
            self.assertAlmostEqual(line[8], 100e3 * MU0, delta=1e-7)    # Havg_z, T
            self.assertAlmostEqual(line[11], -1e5, delta=1e-1)          # Eext = -Js H
            self.assertAlmostEqual(line[1], -1e5, delta=1e-1)           # Etot
        self.assertAlmostEqual(vols, 2000.0, delta=1e-9)                # the bar's volume
        self.assertEqual(len(rows(r.read("sim.log_001"))), len(rows(r.read("sim.log"))))

    def test_material_energies_add_up_to_the_body(self):
        # different Js: each line refers to its own volume, the volume-weighted sum is the body's
        r = bar(MODE99 + ["-init_mag", "7", "-init_vortanm", "2", "-hextini", "50", "-htheta", "0.7",
                          "-logpid", "1"], mats=((1.0, 0.0), (0.4, 0.0)))
        self.assertEqual(r.rc, 0, r)
        main = rows(r.read("sim.log"))[0]
        per = [rows(r.read("sim.log_%03d" % p))[0] for p in (1, 2)]
        for col, mcol in ((11, 12), (12, 13), (1, 4)):  # Eext, Eexchonly, Etot
            with self.subTest(col=col):
                total = sum(line[col] * 1000.0 for line in per)
                self.assertAlmostEqual(total, main[mcol] * 2000.0, delta=1e-5 * abs(main[mcol] * 2000.0) + 1e-6)
        self.assertGreater(abs(per[0][11]), 2 * abs(per[1][11]))  # Js 1 against Js 0.4

    def test_same_lines_on_one_and_three_processes(self):
        args = MODE99 + ["-init_mag", "7", "-init_vortanm", "2", "-hextini", "50", "-logpid", "1"]
        one, three = bar(args), bar(args, np=3)
        self.assertEqual(one.rc, 0, one)
        self.assertEqual(three.rc, 0, three)
        for p in (1, 2):
            a, b = (rows(r.read("sim.log_%03d" % p)) for r in (one, three))
            self.assertEqual(len(a), len(b))
            for la, lb in zip(a, b):
                for x, y in zip(la, lb):
                    self.assertAlmostEqual(x, y, delta=1e-6 * abs(x) + 1e-9)
            self.assertEqual(header(one.read("sim.log_%03d" % p)), header(three.read("sim.log_%03d" % p)))


class NoTrace(unittest.TestCase):
    def compare(self, args):
        runs = [bar(args + extra, mats=((1.0, 1e5), (0.6, 3e4))) for extra in ([], ["-logpid", "1"])]
        for r in runs:
            self.assertEqual(r.rc, 0, r)
        self.assertTrue(runs[1].exists("sim.log_002"))
        # the main log but its wall-clock columns and date, and every result file
        logs = [[l[:-2] for l in rows(r.read("sim.log"))] for r in runs]
        self.assertEqual(logs[0], logs[1])
        sets = [sorted(os.path.basename(f) for f in glob.glob(os.path.join(r.dir, "sim.*.inp"))) for r in runs]
        self.assertEqual(sets[0], sets[1])
        self.assertGreater(len(sets[0]), 2)
        for name in sets[0]:
            self.assertEqual(runs[0].read(name), runs[1].read(name), name)
        return logs[0]

    def test_mode99(self):
        self.compare(MODE99 + ["-init_mag", "7", "-init_vortanm", "2", "-hextini", "50", "-htheta", "0.7"])

    def test_llg_run(self):
        log = self.compare(BASE + ["-mode", "0", "-init_mag", "6", "-init_vortanm", "1", "-hextini", "200",
                                   "-ts_max_time", "0.01", "-ts_logsteps", "1"])
        self.assertGreater(len(log), 3)
        self.assertNotEqual(log[0][6:9], log[-1][6:9])  # M moved


class Edges(unittest.TestCase):
    def test_one_material_writes_no_file(self):
        r = bar(MODE99 + ["-logpid", "1"], mats=((1.0, 0.0),), mesh=genmesh.inp_text(genmesh.box(1, 1, 1, 5, 5, 5)))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Only 1 pid found\nNot storing *.log_pid files\n", r.out)
        self.assertEqual(glob.glob(os.path.join(r.dir, "sim.log_*")), [])

    def test_off_by_default(self):
        r = bar(MODE99)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Option -logpid not found, using default value: 0\nNot storing *.log_pid files\n", r.out)
        self.assertEqual(glob.glob(os.path.join(r.dir, "sim.log_*")), [])

    def test_material_without_volume_gets_no_file(self):
        # materials 1 and 3: material 2 has no element
        mesh = genmesh.inp_text(genmesh.box(2, 1, 1, 10, 5, 5, material=lambda c: 3 if c[0] > 5 else 1))
        r = bar(MODE99 + ["-logpid", "1"], mats=((1.0, 0.0),) * 3, mesh=mesh)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("pid: 1  volume: 0\n", r.out)
        self.assertIn("volume of pid: 1 is zero, skipping output\n", r.out)
        self.assertEqual(sorted(os.path.basename(f) for f in glob.glob(os.path.join(r.dir, "sim.log_*"))),
                         ["sim.log_001", "sim.log_003"])

    def test_twelve_materials_and_a_second_run(self):
        mesh = genmesh.inp_text(genmesh.box(12, 1, 1, 12, 1, 1, material=lambda c: int(c[0]) + 1))
        folder = None
        for n in (1, 2):
            r = run(MODE99 + ["-logpid", "1"], files={"sim.inp": mesh, "sim.krn": krn(*[(1.0, 0.0)] * 12)},
                    keep=folder)
            folder = r.dir
            self.assertEqual(r.rc, 0, r)
            text = r.read("sim.log_012")
            self.assertEqual(text.count("#.volume_with_pid:12\n"), n)  # every run appends its header
            self.assertAlmostEqual(float(header(text)[1].split(":")[1]), 1.0, delta=1e-12)
        self.assertEqual(len(glob.glob(os.path.join(r.dir, "sim.log_0*"))), 12)

    def test_bare_option_is_refused(self):
        r = bar(MODE99 + ["-logpid"])
        self.assertEqual(r.rc, 64, r)
        self.assertIn("Option -logpid needs a value!", r.err)


if __name__ == "__main__":
    unittest.main()
