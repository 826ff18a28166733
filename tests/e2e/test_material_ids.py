"""New material ids for the surface layers of the body and for slices through it."""
import sys
import unittest

from vortan_run import DATA, run, ucd_mesh

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

LINE = "0 0 0 0 1 1e-11 1 uniaxial\n"
QUIET = ["-demag", "0"]


def files(name, mesh, nkrn):
    return {name + ".inp": genmesh.inp_text(mesh), name + ".krn": LINE * nkrn}


def faces(cell):
    return [tuple(sorted(cell[k] for k in range(4) if k != skip)) for skip in range(4)]


class SurfaceLayers(unittest.TestCase):
    # a column 3x3 wide and 20 high of 2-high cubes: n = 1 material, so the
    # file must define 4 (surface version of material 1, bottom, top)
    MESH = genmesh.box(3, 3, 10, 3.0, 3.0, 20.0)

    def run_col(self, layers, nkrn=4, np=1):
        return run(["-simName", "col", "-nslicepropser", str(layers)] + QUIET, files=files("col", self.MESH, nkrn),
                   np=np)

    def femsh(self, r):
        xyz, cells, data = ucd_mesh(r.read("col.0001.femsh.inp"))
        return xyz, cells, [int(p) for p in data["prop"]]

    def test_surface_elements_by_height(self):
        r = self.run_col(1)
        self.assertEqual(r.rc, 0, r)
        xyz, cells, prop = self.femsh(r)

        def on_boundary(face):
            return any(all(xyz[v][j] == side for v in face) for j, sides in enumerate(((0, 3), (0, 3), (0, 20)))
                       for side in sides)
        surface = [any(on_boundary(f) for f in faces(c)) for c in cells]
        for e, c in enumerate(cells):
            s = sum(xyz[v][2] for v in c)
            want = (3 if s < 3 else 4 if s > 77 else 2) if surface[e] else 1
            self.assertEqual(prop[e], want, (e, s))
        n = sum(surface)
        self.assertEqual(set(prop), {1, 2, 3, 4})
        self.assertIn("Modified property id of %i surface elements\nModified property id of 0 additional elements\n"
                      "Modified property id of %i elements in total\n" % (n, n), r.out)
        self.assertRegex(r.out, r"n_prop: 4\n")

    def test_second_layer_takes_a_neighbours_id(self):
        first, second = self.run_col(1), self.run_col(2)
        self.assertEqual(second.rc, 0, second)
        xyz, cells, p1 = self.femsh(first)
        _, cells2, p2 = self.femsh(second)
        self.assertEqual(cells2, cells)
        byface = {}
        for e, c in enumerate(cells):
            for f in faces(c):
                byface.setdefault(f, []).append(e)
        layer2 = 0
        for e, c in enumerate(cells):
            nbs = [o for f in faces(c) for o in byface[f] if o != e]
            if p1[e] > 1:
                self.assertEqual(p2[e], p1[e])
            elif any(p1[o] > 1 for o in nbs):
                self.assertIn(p2[e], {p1[o] for o in nbs if p1[o] > 1}, e)
                layer2 += 1
            else:
                self.assertEqual(p2[e], 1, e)
        self.assertGreater(layer2, 0)
        self.assertIn("Modified property id of %i additional elements\n" % layer2, second.out)
        # the serial set-up relabels; two processes write the same ids
        two = self.run_col(2, np=2)
        self.assertEqual(two.rc, 0, two)
        key = lambda xyz_, cells_, prop_: sorted((sorted(xyz_[v] for v in c), p) for c, p in zip(cells_, prop_))
        self.assertEqual(key(*self.femsh(two)), key(xyz, cells, p2))

    def test_material_file_must_define_the_added_materials(self):
        r = self.run_col(1, nkrn=3)
        self.assertEqual(r.rc, 79, r)
        self.assertIn("Data in col.krn corrupt: -1!", r.err)

    def test_no_layers(self):
        r = run(["-simName", "col"] + QUIET, files=files("col", self.MESH, 1))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Option -nslicepropser not found, using default value 0!\nnslicepropser==0, nothing modified!\n",
                      r.out)


class Slices(unittest.TestCase):
    # a bar of 24 cells 0.5 long in x; cell k lies between x = 0.5k and 0.5k + 0.5
    def mesh(self, nprop):
        return genmesh.box(24, 1, 1, 12.0, 1.0, 1.0, material=lambda c: nprop if c[0] > 11.5 else 1)

    def run_bar(self, nprop=15, nkrn=55, ns="40", np=1):
        return run(["-simName", "bar", "-nsliceproppar", ns] + QUIET, files=files("bar", self.mesh(nprop), nkrn),
                   np=np)

    def test_cut_elements_take_the_last_planes_id(self):
        for np in (1, 2):
            with self.subTest(np=np):
                r = self.run_bar(np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("modifyprop: element position: 0.1 width: 0.25 propid: [15,54]\n"
                              "modifyprop: rereading bar.krn for 40 additional properties\n", r.out)
                xyz, cells, data = ucd_mesh(r.read("bar.0001.femsh.inp"))
                for c, p in zip(cells, data["prop"]):
                    k = int(sum(xyz[v][0] for v in c) / 4 / 0.5)
                    # planes 0.1 + 0.25u; the last inside cell k has u = 2k + 1 (ids from 1: 17 + 2k)
                    self.assertEqual(p, 17 + 2 * k if k < 20 else 15 if k == 23 else 1, c)

    def test_material_count_and_slice_count(self):
        cases = [(dict(nprop=16, nkrn=56), 75, "ps0 < gdata->n_prop in ModifyPropPar"),
                 (dict(nprop=14, nkrn=54), 75, "ModifyPropPar needs exactly 15 materials in the mesh, found 14!"),
                 (dict(ns="20"), 75, "ns != nsliceproppar in ModifyPropPar"),
                 (dict(nkrn=54), 79, "Data in bar.krn corrupt: -1!")]
        for kw, rc, msg in cases:
            with self.subTest(**kw):
                r = self.run_bar(**kw)
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)


if __name__ == "__main__":
    unittest.main()
