"""The magnetoelastic field through the whole program: stress energies of fixed
and random grain textures, the property file and its failures, and the
energies of all terms together on 1 and 3 processes."""
import math
import unittest

from test_cubic import EANI, EDEM, EEXCH, EEXT, ETOT, MX, MY, MZ, cubic_line, genmesh, log_rows, sim, uniaxial_line


def prop(*rows):
    return "".join("%s\n" % " ".join(str(x) for x in row) for row in rows)


class Magnetoelastic(unittest.TestCase):
    def test_stress_energy_enters_the_total_only(self):
        """Texture 1, sigmaZ = 1e8 Pa, lambda100 = 1e-5: the field 3 lambda100 sigma m_z / Js
        along z gives -M.H = -3 lambda100 sigma cos^2(t) J/m^3 (the term's energy has no
        factor 1/2); lambda111 does not enter; no other column changes."""
        krn = uniaxial_line(2e4, 0, Js=1.3)
        args = ["-mode", "99", "-init_mag", "6", "-init_vortanm", "0.6", "-hextini", "30"]
        plain = sim(args, krn)
        self.assertEqual(plain.rc, 0, plain)
        for l111 in (0, 4e-5):
            with self.subTest(l111=l111):
                r = sim(args + ["-helastic_propfile", "p.txt"], krn, files={"p.txt": prop((1, 1e-5, l111, 0, 0, 1e8))})
                self.assertEqual(r.rc, 0, r)
                a, b = log_rows(plain)[0], log_rows(r)[0]
                self.assertAlmostEqual(b[ETOT] - a[ETOT], -3e3 * math.cos(0.6) ** 2, delta=2e-5 * 3e3)  # the log holds 7 digits
                for col in (EDEM, EANI, EEXT, EEXCH, MX, MY, MZ):
                    self.assertEqual(a[col], b[col])

    def test_stress_induced_easy_axis_in_a_perpendicular_field(self):
        """Tension sigmaZ along the crystal axis z of a material with lambda100 > 0 acts as a
        uniaxial anisotropy K = 1.5 lambda100 sigma along z: in a field along x LLG (mode 0)
        and energy minimisation (mode 1) relax M to sin(theta) = Js H / (2 K), here 0.5, not to
        the 0.25 of the doubled stress energy that the log's Etot holds."""
        l100, sigma, js = 5e-5, 1e9, 1.0
        hext = 2 * 1.5 * l100 * sigma * 0.5 / js / 1000  # kA/m
        for mode, run in (("0", ["-ts_max_time", "10"]), ("1", [])):
            with self.subTest(mode=mode):
                r = sim(["-mode", mode, "-init_mag", "3", "-hextini", repr(hext), "-htheta", repr(math.pi / 2),
                         "-helastic_propfile", "p.txt"] + run, uniaxial_line(0, 0, Js=js, alpha=1.0),
                        files={"p.txt": prop((1, l100, 0, 0, 0, sigma))})
                self.assertEqual(r.rc, 0, r)
                if mode == "0":
                    self.assertIn("gdata->equil 1 >= 1", r.out)
                else:
                    self.assertNotIn("did NOT converge", r.out)
                row = log_rows(r)[-1]
                self.assertAlmostEqual(row[MX], 0.5, delta=1e-3)
                self.assertAlmostEqual(row[MZ], math.sqrt(0.75), delta=1e-3)

    def test_property_report(self):
        r = sim(["-mode", "99", "-helastic_propfile", "p.txt"], uniaxial_line(0, 0) * 2,
                mesh=genmesh.box(2, 1, 1, 2, 1, 1, material=lambda c: 1 if c[0] < 1 else 2),
                files={"p.txt": "1 1e-5 2.5e-5 0 -3e7 1e8 # material 1\n-1\n0 0 0 0 0 extra words\n"})
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Helastic on\n", r.out)
        self.assertIn("Opening file p.txt\n----- property: 0 -----\ntexture:    1\nlambda100:  1e-05\n"
                      "lambda111:  2.5e-05\nsigmaX:     0\nsigmaY:     -3e+07\nsigmaZ:     1e+08\n"
                      "----- property: 1 -----\ntexture:    -1\nlambda100:  0\n", r.out)

    def test_random_textures_are_reproducible_and_seeded(self):
        """Texture 7 (random grains) with lambda100 != lambda111: the same run twice gives
        the same energy to the last digit, -random_seed another one; the energy lies
        within the range that the orientations allow."""
        krn = uniaxial_line(0, 0)
        files = {"p.txt": prop((7, 1e-5, -3e-5, 0, 0, 1e8))}
        args = ["-mode", "99", "-init_mag", "3", "-helastic_propfile", "p.txt"]
        etot = []
        for extra in ([], [], ["-random_seed", "7"], ["-random_seed", "8"]):
            r = sim(args + extra, krn, files=files)
            self.assertEqual(r.rc, 0, r)
            etot.append(r.read("sim.log").splitlines()[4].split()[ETOT])
        self.assertEqual(etot[0], etot[1])
        self.assertEqual(len(set(etot[1:])), 3, etot)
        for e in etot:  # -3 sigma lambda(z) with lambda(z) between lambda100 and lambda111
            self.assertGreater(float(e), -3e3)
            self.assertLess(float(e), 9e3)

    def test_bad_property_files(self):
        """Material 2 carries the fault; every process ends with the error."""
        good = "1 1e-5 0 0 0 1e8\n"
        mesh = genmesh.box(4, 1, 1, 4, 1, 1, material=lambda c: 1 if c[0] < 2 else 2)
        cases = [(None, 65, "Cannot open p.txt"),
                 (good, 79, "Data in p.txt corrupt: 0!"),                        # one row for two materials
                 (good + "1 1e-5 0 0 0\n", 79, "Data in p.txt corrupt: 5!"),     # a row short, at the end
                 ("1 1e-5 0 0 0\n" + good, 79, "Data in p.txt corrupt: 0!"),     # ... takes from the next row
                 (good + "1 1e-5 x 0 0 1e8\n", 79, "Data in p.txt corrupt: 2!"),
                 (good + "nan 1e-5 0 0 0 1e8\n", 79, "Data in p.txt corrupt: 0!"),
                 (good + "1 1e-5 0 0 0 inf\n", 79, "Data in p.txt corrupt: 5!"),
                 (good + "0.5 1e-5 0 0 0 1e8\n", 75, "Unknown value for texture: 0\n"),
                 (good + "8 1e-5 0 0 0 1e8\n", 75, "Unknown value for texture: 8\n"),
                 (good + "1e30 1e-5 0 0 0 1e8\n", 75, "Unknown value for texture: 1e+30\n")]
        for text, rc, msg in cases:
            # two processes where process 0 alone reads, and where one process alone meets the texture
            for np in ((1, 2) if text is None or text.endswith("8 1e-5 0 0 0 1e8\n") else (1,)):
                with self.subTest(text=text, np=np):
                    r = sim(["-mode", "99", "-helastic_propfile", "p.txt"], uniaxial_line(0, 0) * 2, mesh=mesh, np=np,
                            files={"p.txt": text} if text else {})
                    self.assertEqual(r.rc, rc, r)
                    self.assertIn(msg, r.err)
        r = sim(["-mode", "99", "-helastic_propfile"], uniaxial_line(0, 0))
        self.assertEqual(r.rc, 64, r)
        self.assertIn("Option -helastic_propfile needs a value!", r.err)


class Together(unittest.TestCase):
    def test_same_energies_on_one_and_three_processes(self):
        """A turned cubic material with a texture-3 stress beside a uniaxial one with K2
        and a texture-5 stress, in a vortex state."""
        mesh = genmesh.box(4, 3, 2, 20, 15, 10, material=lambda c: 1 if c[0] < 10 else 2)
        krn = cubic_line(4.8e4, 2e4, Js=1.2) + uniaxial_line(3e4, -1e4, Js=0.9, theta=0.4)
        files = {"p.txt": prop((3, 2e-5, -1e-5, 5e7, 0, 1e8), (5, 1e-5, 3e-5, 0, -4e7, 2e7))}
        args = ["-mode", "99", "-init_mag", "7", "-init_vortanm", "3", "-helastic_propfile", "p.txt"]
        one, three = sim(args, krn, mesh=mesh, files=files), sim(args, krn, mesh=mesh, files=files, np=3)
        self.assertEqual(one.rc, 0, one)
        self.assertEqual(three.rc, 0, three)
        a, b = log_rows(one)[0], log_rows(three)[0]
        self.assertGreater(abs(a[ETOT] - a[EANI] - a[EEXCH]), 10.0)  # the stress energy is there
        for col in (ETOT, EANI, EEXCH, MX, MY, MZ):
            self.assertAlmostEqual(a[col], b[col], delta=1e-9 * (abs(a[col]) + 1), msg="column %d" % (col + 1))



if __name__ == "__main__":
    unittest.main()
