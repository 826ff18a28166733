"""Field terms through the whole program: exchange, uniaxial anisotropy and the
uniform applied field on a cube, energies in the main log on 1 and 3
processes, the field-term messages, the table files and their failures."""
import math
import sys
import unittest

from vortan_run import run, DATA

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

# no demagnetising field: each test isolates one term
BASE = ["-simName", "sim", "-mode", "99", "-demag", "0"]


def inp_text(verts, tets, mats):
    lines = ["%d %d 0 0 0" % (len(verts), len(tets))]
    lines += ["%d %.17g %.17g %.17g" % (i + 1, *p) for i, p in enumerate(verts)]
    lines += ["%d %d tet %d %d %d %d" % (i + 1, m, *(v + 1 for v in t)) for i, (t, m) in enumerate(zip(tets, mats))]
    return "\n".join(lines) + "\n"


CUBE = inp_text(*genmesh.box(3, 3, 3, 10, 10, 10))


def krn(K1=1e5, Js=1.0, A=1e-11, theta=0.0):
    return "# theta phi K1 K2 Js A alpha\n%.17g 0 %g 0 %g %g 0.1 uniaxial\n" % (theta, K1, Js, A)


def log_rows(r):
    rows = [l.split() for l in r.read("sim.log").splitlines() if l.strip() and not l.startswith("#")]
    return [[float(x) for x in row] for row in rows]


def energies(r):
    """Hext (kA/m), Etot, J//Hext, Eanionly, Eext, Eexchonly of the first log line."""
    row = log_rows(r)[0]
    return {"hext": row[3], "etot": row[4], "jh": row[5], "eani": row[11], "eext": row[12], "eexch": row[13]}


def sim(args, np=1, files=None, kfile=None):
    f = {"sim.inp": CUBE, "sim.krn": kfile or krn()}
    f.update(files or {})
    return run(BASE + args, files=f, np=np)


class Physics(unittest.TestCase):
    def test_uniaxial_energy_is_k1_sin_squared(self):
        # easy axis z: along z, along x, in the xy plane (mode 11), at t rad from z in the xz plane (mode 6)
        cases = [("3", None, 0.0), ("1", None, 1e5), ("11", "30", 1e5), ("6", "0.5236", 1e5 * math.sin(0.5236) ** 2)]
        for mode, t, want in cases:
            with self.subTest(init_mag=mode, t=t):
                args = ["-init_mag", mode] + (["-init_vortanm", t] if t else [])
                r = sim(args)
                self.assertEqual(r.rc, 0, r)
                e = energies(r)
                self.assertAlmostEqual(e["eani"], want, delta=1e-6 * 1e5)
                self.assertAlmostEqual(e["eexch"], 0.0, delta=1e-6)
                self.assertAlmostEqual(e["etot"], want, delta=1e-6 * 1e5)

    def test_zeeman_energy_and_field_along_the_field(self):
        cases = [(100, 0.0, 1.0), (50, 1.0471975511965976, 1.5), (80, math.pi, 0.7)]
        for h, theta, js in cases:
            with self.subTest(h=h, theta=theta, js=js):
                r = sim(["-init_mag", "3", "-hextini", str(h), "-htheta", repr(theta)], kfile=krn(K1=0, Js=js))
                self.assertEqual(r.rc, 0, r)
                e = energies(r)
                self.assertAlmostEqual(e["eext"], -js * h * 1000 * math.cos(theta), delta=1e-3)
                self.assertAlmostEqual(e["hext"], h, delta=1e-9 * h)
                self.assertAlmostEqual(e["jh"], math.cos(theta), delta=1e-9)
                self.assertIn("Hext_ho on\n", r.out)

    def test_same_energies_on_one_and_three_processes(self):
        args = ["-init_mag", "7", "-init_vortanm", "3", "-hextini", "20", "-htheta", "0.4", "-hphi", "0.3"]
        one = sim(args)
        three = sim(args, np=3)
        self.assertEqual(one.rc, 0, one)
        self.assertEqual(three.rc, 0, three)
        e1, e3 = energies(one), energies(three)
        self.assertGreater(e1["eexch"], 0.0)
        for k in e1:
            self.assertAlmostEqual(e1[k], e3[k], delta=1e-9 * (abs(e1[k]) + 1e-6), msg=k)


class Messages(unittest.TestCase):
    def test_terms_report_in_order_once(self):
        r = sim(["-init_mag", "1", "-profile"])
        self.assertEqual(r.rc, 0, r)
        order = [r.out.index(s) for s in ("Htot on\n", "Hdemag off\n", "Hexchani on\n", "Hexternal on\n",
                                           "Hext_ho off\n")]
        self.assertEqual(order, sorted(order))
        self.assertEqual(r.out.count("Htot on\n"), 1)
        self.assertIn("Eanioffset: ", r.out)
        self.assertRegex(r.out, r"field/htot::Htot took [0-9.e+-]+ s\n")

    def test_term_off_disables_preconditioning(self):
        r = sim(["-precon", "1"], kfile=krn(K1=0, A=0))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Hexchani off\nDisabling preconditioning\n", r.out)
        e = energies(r)
        self.assertEqual((e["eani"], e["eexch"], e["etot"]), (0.0, 0.0, 0.0))

    def test_info_reports_the_matrices(self):
        r = sim(["-info", ":mat_none"], np=2)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out.count("global sum matrix info:\n"), 2)  # Ad2E_dMidMk and AHexchonly
        self.assertIn("local matrix info:\n", r.out)
        self.assertIn("  <1> block size 1\n", r.out)

    def test_applied_field_report(self):
        r = sim(["-hextini", "795.77"])
        self.assertEqual(r.rc, 0, r)
        self.assertIn("|Hini|: 795770 A/m = 0.999994 T\n", r.out)
        self.assertRegex(r.out, r"f_Larmor_ext: 27\.99\d* GHz -> T=1/f=0\.0357\d* ns\n")
        self.assertIn("Option -hfinal not found. Using default value 0\n", r.out)
        r = sim(["-hextini", "-10"])  # no precession frequency for a field against e_H
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("f_Larmor_ext", r.out)
        self.assertIn("Hext_ho on\n", r.out)


class Failures(unittest.TestCase):
    def test_option_and_table_errors(self):
        bad = "2\n0 1\nx 2\n"
        cases = [
            (["-hstep", "1", "-hsweep", "1"], {}, 75, "hstep and hsweep != 0.0"),
            (["-mode", "1", "-hsweep", "1"], {}, 75, "mode == 1 and hsweep != 0.0"),
            (["-hextini", "10", "-hext_ho_htfile", "none.txt"], {}, 65, "Cannot open none.txt"),
            (["-hextini", "10", "-hext_ho_hstepfile", "s.txt"], {"s.txt": bad}, 79,
             "xydata in corrupt in row 2 col 1 of s.txt"),
            (["-hextini", "10", "-hext_ho_htfile", "t.txt"], {"t.txt": "-3\n"}, 79,
             'Data in t.txt corrupt: line 1 must hold the row count alone, a whole number from 0 to 715827880, not "-3"!'),
            (["-hextini"], {}, 64, "Option -hextini needs a value!"),
            (["-htheta", "nan"], {}, 64, 'Option -htheta: "nan" is not a finite number!'),
        ]
        for args, files, rc, msg in cases:
            for np in (1, 2):
                with self.subTest(args=args, np=np):
                    r = sim(args, np=np, files=files)
                    self.assertEqual(r.rc, rc, r)
                    self.assertIn(msg, r.err)

    def test_tables_are_read_and_printed(self):
        r = sim(["-hextini", "100", "-hext_ho_htfile", "t.txt", "-ts_init_time", "0.5"],
                files={"t.txt": "2\n0 0 7\n1 1 7\n"})
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Reading column 2, 2 lines\n", r.out)
        self.assertIn("-1.000000e+300   0.000000e+00", r.out)
        self.assertAlmostEqual(energies(r)["hext"], 50.0, delta=1e-6)


if __name__ == "__main__":
    unittest.main()
