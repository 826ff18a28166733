"""Mesh and material input: AVS UCD and Patran readers, material file, reduced units."""
import math
import os
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from vortan_run import run, DATA

# two uniaxial materials, for the runs that go through the whole set-up
UNIAXIAL = ("cube2u.krn", "cube2m.krn")

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

TET_INP = "4 1 0 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n1 1 tet 1 2 3 4\n"
KRN = "0 0 0 0 1 1e-11 1 uniaxial\n"
BASE = ["-simName", "m"]


def patran_text(verts, tets, mats, fixed=False):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "m.out")
        genmesh.write_patran(path, verts, tets, mats, fixed=fixed)
        with open(path) as f:
            return f.read()


TET_OUT = patran_text([(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)], [[0, 1, 2, 3]], [1])


def run_many(jobs):
    """Runs (args, files) jobs side by side; returns their results in order."""
    with ThreadPoolExecutor(max_workers=6) as pool:
        return list(pool.map(lambda job: run(job[0], files=job[1]), jobs))


def sub(text, old, new, count=1):
    assert old in text, old
    return text.replace(old, new, count)


class Options(unittest.TestCase):
    def test_option_errors(self):
        long_name = "x" * 300
        cases = [
            ([], 64, "Option -simName not found!"),
            (["-simName"], 64, "Option -simName needs a value!"),
            (["-meshtype", "2"], 64, "Option -simName not found!"),
            (["-simName", long_name], 64, "Value of option -simName too long!"),
            (BASE + ["-meshtype", "2"], 63, "-meshtype has illegal value!"),
            (["-simName", "nothere"], 65, "Cannot open nothere.inp"),
            (["-simName", "nothere", "-meshtype", "0"], 65, "Cannot open nothere.out"),
            (BASE + ["-size", "0"], 63, "-size has to be > 0"),
        ]
        results = run_many([(args, {"m.inp": TET_INP, "m.krn": KRN}) for args, _, _ in cases])
        for (args, rc, msg), r in zip(cases, results):
            with self.subTest(args=args[:4]):
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)

    def test_meshtype_error_follows_the_option_lines(self):
        r = run(BASE + ["-meshtype", "2"], files={"m.inp": TET_INP})
        self.assertEqual(r.rc, 63, r)
        self.assertIn("Option -inp not found, using default value: 1\n", r.out)
        self.assertNotIn("Option -meshtype not found", r.out)
        self.assertNotIn("Opening file", r.out)

    def test_missing_material_file(self):
        r = run(BASE, files={"m.inp": TET_INP})
        self.assertEqual(r.rc, 65, r)
        self.assertIn("Cannot open m.krn", r.err)


class MalformedMesh(unittest.TestCase):
    """Each broken file stops the run in the reader with error 79 and a message naming the file."""

    def check(self, cases, name, args):
        results = run_many([(args, {name: text, "m.krn": KRN}) for _, text, _ in cases])
        for (what, text, msg), r in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(r.rc, 79, r)
                self.assertIn("Data in %s corrupt!" % name, r.err)
                self.assertIn(msg, r.err)
                self.assertNotIn("Segmentation", r.err + r.out)

    def test_avs(self):
        cases = [
            ("truncated header", sub(TET_INP, "4 1 0 0 0", "4 1 0 0"),
             "Line 1 (header) holds 4 values, but needs 5."),
            ("node line short of a coordinate", sub(TET_INP, "2 1 0 0", "2 1 0"),
             "Line 3 (node line) holds 3 values, but needs 4."),
            ("node line with an extra value", sub(TET_INP, "2 1 0 0", "2 1 0 0 7"),
             "Line 3 (node line) holds 5 values, but needs 4."),
            ("coordinate not a number", sub(TET_INP, "3 0 1 0", "3 0 abc 0"),
             'Line 4: coordinate "abc" is not a finite number.'),
            ("coordinate nan", sub(TET_INP, "3 0 1 0", "3 0 nan 0"),
             'Line 4: coordinate "nan" is not a finite number.'),
            ("cell type hex", sub(TET_INP, "tet", "hex"),
             'Line 6: cell type "hex" is not supported, only tet.'),
            ("vertex id 0", sub(TET_INP, "tet 1 2", "tet 0 2"), "Line 6: vertex id 0 outside 1..4."),
            ("vertex id above the count", sub(TET_INP, "tet 1 2 3 4", "tet 1 2 3 5"),
             "Line 6: vertex id 5 outside 1..4."),
            ("vertex twice in a cell", sub(TET_INP, "tet 1 2 3 4", "tet 1 2 2 4"),
             "Line 6: element uses vertex 2 twice."),
            ("zero-padded id", sub(TET_INP, "tet 1 2 3 4", "tet 1 2 3 08"),
             'Line 6: vertex id "08" is not an integer.'),
            ("repeated node id", sub(TET_INP, "2 1 0 0", "1 1 0 0"), "Line 3: node id 1 occurs twice."),
            ("node id above the count", sub(TET_INP, "4 0 0 1", "5 0 0 1"), "Line 5: node id 5 outside 1..4."),
            ("repeated cell id", "4 2 0 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"
             "1 1 tet 1 2 3 4\n1 1 tet 1 2 4 3\n", "Line 7: cell id 1 occurs twice."),
            ("negative count", sub(TET_INP, "4 1 0 0 0", "-4 1 0 0 0"),
             "Line 1: number of nodes is -4, but has to lie in 0..715827882."),
            ("huge count", sub(TET_INP, "4 1 0 0 0", "4 2000000000 0 0 0"),
             "Line 1: number of cells is 2000000000, but has to lie in 0..536870911."),
            ("count beyond int", sub(TET_INP, "4 1 0 0 0", "99999999999 1 0 0 0"),
             'Line 1: number of nodes "99999999999" is not an integer.'),
            ("no elements", "4 0 0 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n", "The mesh has no elements."),
            ("no vertices", "0 1 0 0 0\n1 1 tet 1 2 3 4\n", "The mesh has no vertices."),
            ("file ends early", TET_INP[:TET_INP.index("1 1 tet")],
             "Unexpected end of file at line 6 (cell line expected)."),
            ("material id too large", sub(TET_INP, "1 1 tet", "1 200000000 tet"),
             "Line 6: material id 200000000 above 113025455."),
            ("material id 0", sub(TET_INP, "1 1 tet", "1 0 tet"),
             "Property of element 0 is 0, but has to be >0! Exiting!"),
        ]
        self.check(cases, "m.inp", BASE)

    def test_patran(self):
        card = "1 2 0 2 0 0 0 0 0"
        summary = "26 0 0 1 4 1 1 1 1"
        lines = TET_OUT.split("\n")
        swapped = "\n".join(lines[2:4] + lines[0:2] + lines[4:])  # summary packet before the title
        cases = [
            ("packets out of order", swapped,
             "Line 1, title packet: IT is 26, but has to be 25."),
            ("summary packet missing", sub(TET_OUT, summary + "\n21-Dec-26 generated\n", ""),
             "Line 3, summary packet: IT is 1, but has to be 26."),
            ("title KC", sub(TET_OUT, "25 0 0 1", "25 0 0 2"), "Line 1, title packet: KC is 2, but has to be 1."),
            ("summary ID", sub(TET_OUT, "26 0 0 1", "26 7 0 1"), "Line 3, summary packet: ID is 7, but has to be 0."),
            ("header card short", sub(TET_OUT, summary, "26 0 0 1 4 1 1 1"),
             "Line 3 (summary packet) holds 8 values, but needs 9."),
            ("no element properties", sub(TET_OUT, summary, "26 0 0 1 4 1 1 0 1"),
             "N4 (number of element properties) is 0, but has to be >0."),
            ("too many element properties", sub(TET_OUT, summary, "26 0 0 1 4 1 1 200000000 1"),
             "N4 (number of element properties) is 200000000, above 113025455."),
            ("no elements", sub(TET_OUT, summary, "26 0 0 1 4 0 1 1 1"),
             "N2 (number of elements) is 0, but has to lie in 1..536870911."),
            ("node ID not its position", sub(TET_OUT, card, "1 3 0 2 0 0 0 0 0"),
             "Line 8, node packet: ID is 3, but has to be 2."),
            ("node packet KC", sub(TET_OUT, card, "1 2 0 3 0 0 0 0 0"),
             "Line 8, node packet: KC is 3, but has to be 2."),
            ("fewer node packets than nodes", sub(TET_OUT, summary, "26 0 0 1 5 1 1 1 1"),
             "Line 17, node packet: IT is 2, but has to be 1."),
            ("node coordinate missing", sub(TET_OUT, "\n1 0 0\n", "\n1 0\n"),
             "Line 9 (node coordinates) holds 2 values, but needs 3."),
            ("fixed-width coordinates and a fourth value", sub(TET_OUT, "\n1 0 0\n", "\n1.0E+00-2.5E-01 0.0E+00 5\n"),
             'Line 9 (node coordinates): "5" after the three coordinates.'),
            ("fixed-width coordinate nan", sub(TET_OUT, "\n1 0 0\n", "\n1.0E+00-2.5E-01nan\n"),
             'Line 9: coordinate 3 "nan" is not a finite number.'),
            ("coordinate with trailing letters", sub(TET_OUT, "\n1 0 0\n", "\n1 0 0x\n"),
             'Line 9 (node coordinates): "x" after the three coordinates.'),
            ("element not a tetrahedron", sub(TET_OUT, "2 1 5 2", "2 1 8 2"),
             "Line 17, element packet: IV is 8, but has to be 5."),
            ("element N1", sub(TET_OUT, "2 1 5 2 0", "2 1 5 2 1"),
             "Line 17, element packet: N1 is 1, but has to be 0."),
            ("NODES not 4", sub(TET_OUT, "\n4 0 1 0", "\n8 0 1 0"),
             "Line 18, element packet 1: NODES is 8, but has to be 4."),
            ("PID above N4", sub(TET_OUT, "\n4 0 1 0", "\n4 0 2 0"),
             "Line 18, element packet 1: PID is 2, but has to lie in 1..1."),
            ("PID 0", sub(TET_OUT, "\n4 0 1 0", "\n4 0 0 0"),
             "Line 18, element packet 1: PID is 0, but has to lie in 1..1."),
            ("node id above N1", sub(TET_OUT, "\n1 2 3 4\n", "\n1 2 3 9\n"),
             "Line 19, element packet 1: node id 9 outside 1..4."),
            ("file ends in an element", TET_OUT[:TET_OUT.rindex("1 2 3 4")],
             "Unexpected end of file at line 19 (element nodes expected)."),
        ]
        self.check(cases, "m.out", BASE + ["-meshtype", "0"])


class MaterialErrors(unittest.TestCase):
    def test_bad_material_files(self):
        cases = [
            ("six values", "0 0 0 0 1 1e-11\n", 79, "Data in m.krn corrupt: 6!"),
            ("a word among the seven", "0 0 x 0 1 1e-11 1\n", 79, "Data in m.krn corrupt: 2!"),
            ("non-finite value", "0 0 0 0 inf 1e-11 1\n", 79, "Data in m.krn corrupt: 4!"),
            ("no material line", "# nothing\n\n", 79, "Data in m.krn corrupt: -1!"),
            ("line too long", KRN.strip() + " " + "y" * 300 + "\n", 79,
             "Data in m.krn corrupt: line of material 1 longer than 254 characters!"),
            ("mu 1 with Js > 0", "0 0 0 0 1 1e-11 1 w 1 0.5\n", 75,
             "Warning: Incorrect material with Ms=1 and mu=1"),
            ("mu < 0", "0 0 0 0 1 1e-11 1 w -1 0.5\n", 75, "Warning: Incorrect material with Ms=1 and mu=-1"),
        ]
        results = run_many([(BASE, {"m.inp": TET_INP, "m.krn": krn}) for _, krn, _, _ in cases])
        for (what, krn, rc, msg), r in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)


class Reading(unittest.TestCase):
    def test_avs_reader_lines(self):
        r = run(["-simName", "tet1"], data=("tet1.inp", "tet1.krn"))
        self.assertEqual(r.rc, 0, r)
        expect = ("Option -meshtype not found, using default value: 1\n"
                  "Option -inp not found, using default value: 1\n\n"
                  ">> io/readinp::ReadINP\nOpening file tet1.inp\n"
                  "Number of grid vertices: 4\nNumber of grid elements: 1\n"
                  "Number of vertex data:   0\nNumber of element data:  0\nNumber of element data2: 0\n"
                  "Allocating array for vertices and reading their coordinates\n"
                  "Allocating array for element connectivity and reading it\n"
                  "Number of element prop.: 1\n<< io/readinp::ReadINP took ")
        self.assertIn(expect, r.out)

    def test_patran_reader_lines(self):
        r = run(["-simName", "cube2m", "-meshtype", "0"], data=("cube2m.out", UNIAXIAL))
        self.assertEqual(r.rc, 0, r)
        expect = (">> io/readpatran::ReadPatran\nOpening file cube2m.out\nTitle: vortan test mesh\n\n"
                  "Number of grid vertices: 12\nNumber of grid elements: 12\nNumber of materials:     2\n"
                  "Number of element prop.: 2\nNumber of coord. frames: 1\n"
                  "Neutral file creation date, Patran Version:\n21-Dec-26 generated\n\n<< io/readpatran::ReadPatran")
        self.assertIn(expect, r.out)

    def test_patran_fixed_width_fields_read_as_the_same_mesh_in_avs(self):
        # two materials, negative coordinates: the fixed 16-character fields run together
        verts, tets, mats = genmesh.box(2, 1, 2, 2.0, 1.0, 1.0, origin=(-1.5, -0.5, -0.75),
                                        material=lambda c: 2 if c[0] > -0.5 else 1)
        out = patran_text(verts, tets, mats, fixed=True)
        self.assertIn("\n-1.500000000E+00-5.000000000E-01-7.500000000E-01\n", out)
        krn = KRN + "0 0 0 0 0.5 1e-11 1 uniaxial\n"
        rp, ra = run_many([(BASE + ["-meshtype", "0"], {"m.out": out, "m.krn": krn}),
                           (BASE + ["-meshtype", "1"], {"m.inp": genmesh.inp_text((verts, tets, mats)), "m.krn": krn})])
        self.assertEqual(rp.rc, 0, rp)
        self.assertEqual(ra.rc, 0, ra)
        self.assertIn("Number of grid vertices: 18\nNumber of grid elements: 24\n", rp.out)
        self.assertEqual(rp.read("m.0001.felog"), ra.read("m.0001.felog"))
        self.assertIn("bounding box: (-1.5,-0.5,-0.75) (0.5,0.5,0.25)", rp.read("m.0001.felog"))
        self.assertEqual(rp.read("m.0001.inp"), ra.read("m.0001.inp"))

    def test_two_processes_read_on_process_0(self):
        for args, data in ((["-simName", "cube2m"], ("cube2m.inp", UNIAXIAL)),
                           (["-simName", "cube2m", "-meshtype", "0"], ("cube2m.out", UNIAXIAL))):
            with self.subTest(args=args):
                r = run(args, data=data, np=2)
                self.assertEqual(r.rc, 0, r)
                for ext in ("inp" if "0" not in args else "out", "krn"):
                    self.assertEqual(r.out.count("Opening file cube2m.%s\n" % ext), 1)
                self.assertIn("<0>n_prop: 2\n<1>n_prop: 2\n", r.out)

    def test_error_on_process_0_ends_every_process(self):
        for name, text, args in (("m.inp", sub(TET_INP, "1 1 tet", "1 0 tet"), BASE),
                                 ("m.out", sub(TET_OUT, "\n4 0 1 0", "\n8 0 1 0"), BASE + ["-meshtype", "0"])):
            with self.subTest(name):
                r = run(args, files={name: text, "m.krn": KRN}, np=3)
                self.assertEqual(r.rc, 79, r)
                self.assertIn("Data in %s corrupt!" % name, r.err)
        r = run(BASE, files={"m.inp": TET_INP, "m.krn": "0 0 0\n"}, np=2)
        self.assertEqual(r.rc, 79, r)
        self.assertIn("Data in m.krn corrupt: 3!", r.err)


class Restart(unittest.TestCase):
    SET = ("4 1 3 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n1 1 tet 1 2 3 4\n3 1 1 1\nM_x, none\nM_y, none\n"
           "M_z, none\n1 1 0 0\n2 0 1 0\n3 0 0 1\n4 0.6 0.8 0\n")

    def test_restart_from_a_written_set(self):
        """A set written by a run (renumbered, 6 digits) serves as mesh and restart file of the next."""
        first = run(["-simName", "cube2m", "-init_mag", "7", "-init_vortanm", "0.4"],
                    data=("cube2m.inp", UNIAXIAL))
        self.assertEqual(first.rc, 0, first)
        stored = first.read("cube2m.0001.inp")
        second = run(["-simName", "new", "-init_mag", "0", "-inp", "1"],
                     files={"new.inp": stored, "new.0001.inp": stored, "new.krn": first.read("cube2m.krn")})
        self.assertEqual(second.rc, 0, second)
        self.assertIn("reading: M_x, none\nreading: M_y, none\nreading: M_z, none\n", second.out)

        def magnetisation(text):
            """M by vertex position (the second run may number the vertices otherwise)."""
            lines = text.split("\n")
            nodes, cells = (int(t) for t in lines[0].split()[:2])
            xyz = {l.split()[0]: tuple(l.split()[1:4]) for l in lines[1:1 + nodes]}
            data = lines[1 + nodes + cells + 1 + 15:]
            return {xyz[l.split()[0]]: l.split()[1:4] for l in data if l.strip()}
        m0 = magnetisation(stored)
        self.assertEqual(len(m0), 12)
        self.assertEqual(magnetisation(second.read("new.0002.inp")), m0)

    def test_moved_vertex_fails(self):
        moved = sub(self.SET, "2 1 0 0\n", "2 1.5 0 0\n")
        r = run(BASE + ["-init_mag", "0"], files={"m.inp": TET_INP, "m.krn": KRN, "m.0001.inp": moved})
        self.assertEqual(r.rc, 79, r)
        self.assertIn("Data in m.0001.inp corrupt!\n", r.out)
        self.assertIn("x-coordinates of vertex 1 does not agree with previously read mesh (1 != 1.5).", r.err)

    def test_too_few_columns_fail(self):
        r = run(BASE + ["-init_mag", "0"], files={"m.inp": TET_INP, "m.krn": KRN,
                                                  "m.0001.inp": sub(self.SET, "4 1 3 0 0", "4 1 2 0 0")})
        self.assertEqual(r.rc, 79, r)
        self.assertIn("Data in m.0001.inp corrupt! Line 7: 3 node-data components, but the header says 2.", r.err)


class MaterialReport(unittest.TestCase):
    MU0, GAMMA0 = 1.2566371e-06, 221017.3

    def derived(self, js, a, alpha, k1):
        """The report of derived values for SI values of a material line."""
        mu0, g = self.MU0, self.GAMMA0
        text = ("Js:     %g\nA:      %g\nalpha:  %g\nH_ani   = 2*K1/Js: %g A/m = %g T\n"
                "l_exch1 = sqrt(2*mu0*A/Js^2):      %g nm\n"
                % (js, a / (1 / mu0 * 1e-18), alpha, 2 * k1 / js, 2 * mu0 * k1 / js, math.sqrt(2 * mu0 * a / js ** 2) * 1e9))
        text += "l_exch2 = sqrt(abs(A/K1)):         %g nm\n" % (math.sqrt(abs(a / k1)) * 1e9)
        text += "l_Bloch = Pi*sqrt(abs(A/K1)):      %g nm\n" % (math.pi * math.sqrt(abs(a / k1)) * 1e9)
        text += "E_Bloch = 4.0*sqrt(abs(A*K1)):     %g J/m^2\n" % (4.0 * math.sqrt(abs(a * k1)))
        if k1 > 1e-12:
            f = 2 * g * k1 / js / (2 * math.pi * 1e9)
            text += "f_Larmor_ani: %g GHz -> T=1/f=%g ns\n" % (f, 1 / f)
        f = g * js / mu0 / (2 * math.pi * 1e9)
        return text + "f_Larmor_dem: %g GHz -> T=1/f=%g ns\n" % (f, 1 / f)

    def test_two_materials(self):
        r = run(["-simName", "cube2m", "-alpha", "0.5"], data=("cube2m.inp", "cube2m.krn"))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Hcubic on\n", r.out)  # the cubic material switches its term on
        escale = 1 / self.MU0
        th, ph, psi, deg = 0.5, 0.25, 0.5, 180 / math.pi
        uniaxial = ("----- property: 0 -----\n"
                    "theta:  %g rad = %g deg    phi: %g rad = %g deg\nc-axis: (%g, %g, %g)\n"
                    "K1:     %g  (uniaxial)\nK2:     0  (uniaxial)\nmu:     2\na:      0.3\n"
                    % (th, th * deg, ph, ph * deg, math.sin(th) * math.cos(ph), math.sin(th) * math.sin(ph),
                       math.cos(th), 4.3e6 / escale)) + self.derived(1.61, 1.3e-11, 0.1, 4.3e6)
        cubic = ("----- property: 1 -----\nEuler angles: \n"
                 " theta:  0 rad    phi: 0 rad    psi :%g rad\n theta:  0 deg    phi: 0 deg    psi :%g deg\n"
                 "Cubic anisotropy axes: \n a-axis: (%g, %g, 0)\n b-axis: (%g, %g, 0)\n c-axis: (0, -0, 1)\n"
                 "K1:     %g  (cubic)\nK2:     %g  (cubic)\n"
                 % (psi, psi * deg, math.cos(psi), math.sin(psi), -math.sin(psi), math.cos(psi), -1.1e4 / escale,
                    2e3 / escale)) + self.derived(0.5, 1e-11, 0.02, -1.1e4)
        header = ("\nscaling data:\nsize: 1e-09 m\n"
                  "magnetization, field: hscale: 1 T = 795.775 kA/m (hardcoded)\n"
                  "energy: escale: 795775 J/m^3 (hardcoded)\ntime:   tscale: 0.0056857 ns (hardcoded)\n"
                  "Opening file cube2m.krn\n\nscaled (dimensionless) material parameters:\n")
        for text in ("Warning: option -alpha will be ignored, using parameter from *.krn file instead!\n",
                     "Option -size not found, using default value: 1e-09\n", header + uniaxial + cubic):
            self.assertIn(text, r.out)
        self.assertEqual(r.out.count("f_Larmor_ani"), 1)

    def test_js_below_zero_and_comments(self):
        krn = "\n# header\n   \n0 0 0 0 -0.5 1e-11 0.1 # soft magnet\n\n0 0 0 0 1 1e-11 0.1\n"
        r = run(["-simName", "cube2m", "-size", "2e-9"], files={"cube2m.krn": krn}, data=("cube2m.inp",))
        self.assertEqual(r.rc, 0, r)
        for line in ("Found Js<0 for material 1, resetting to Js=0\n",
                     "Found Js==0 for material 1, locking magnetization with alpha=999\n",
                     "----- property: 0 -----\ncomment: soft magnet\n",
                     "Js:     0\nA:      3.14159\nalpha:  999\n",
                     "Found material with Js==0!\n", "size: 2e-09 m\n"):
            self.assertIn(line, r.out)
        self.assertNotIn("l_exch2", r.out)


if __name__ == "__main__":
    unittest.main()
