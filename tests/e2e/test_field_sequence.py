"""Field sequences through the LLG iteration control: constant steps with a
final field off the step grid, and a step table whose last scale repeats.
A damped cube relaxes to every field; the log lines at equilibrium give the
sequence of fields."""
import unittest

from vortan_run import run
from test_fields import inp_text, genmesh


CUBE = inp_text(*genmesh.box(2, 2, 2, 10, 10, 10))
KRN = "0 0 0 0 1 1e-11 1 uniaxial\n"  # exchange only, alpha 1


def llg(args, files=None, np=1):
    base = ["-simName", "c", "-mode", "0", "-demag", "0", "-init_mag", "6", "-init_vortanm", "1",
            "-ts_pvode_rtol", "1e-7", "-ts_pvode_atol", "1e-7"]
    f = {"c.inp": CUBE, "c.krn": KRN}
    f.update(files or {})
    return run(base + args, files=f, np=np)


def equilibrium_fields(r):
    rows = [[float(x) for x in l.split()] for l in r.read("c.log").splitlines() if l.strip() and not l.startswith("#")]
    fields = []
    for row in rows:
        if row[0] > 0 and (not fields or abs(fields[-1] - row[3]) > 1e-9):
            fields.append(row[3])
    return fields


class Sequences(unittest.TestCase):
    def assertFields(self, have, want):
        self.assertEqual(len(have), len(want), (have, want))
        for h, w in zip(have, want):
            self.assertAlmostEqual(h, w, delta=1e-6)

    def test_last_constant_step_ends_on_the_final_field(self):
        r = llg(["-hextini", "400", "-hstep", "-150", "-hfinal", "0"])
        self.assertEqual(r.rc, 0, r)
        self.assertFields(equilibrium_fields(r), [400, 250, 100, 0])
        self.assertIn("hextamp 0 kA/m exceeds hextfinal 0 kA/m\n", r.out)

    def test_step_table_ends_when_its_scale_repeats(self):
        for np in (1, 3):
            with self.subTest(np=np):
                r = llg(["-hextini", "300", "-hext_ho_hstepfile", "s.txt"], files={"s.txt": "3\n0 0.7\n1 0.1\n2 0.3\n"},
                        np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertFields(equilibrium_fields(r), [300, 210, 30, 90])
                self.assertIn("gdata->equil 1 >= 1\n", r.out)


if __name__ == "__main__":
    unittest.main()
