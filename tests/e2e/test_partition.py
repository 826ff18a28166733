"""Renumbering, partitioning and distribution; volumes and the mesh report."""
import math
import os
import re
import sys
import unittest

from vortan_run import DATA, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

KRN = "# theta phi K1 K2 Js A alpha\n0 0 0 0 1 1e-11 1 uniaxial\n"
KRN2 = KRN + "0 0 0 0 0 1e-11 1 uniaxial\n"


def mesh_text(verts, tets, mats):
    lines = ["%d %d 0 0 0" % (len(verts), len(tets))]
    lines += ["%d %.17g %.17g %.17g" % (n + 1, *v) for n, v in enumerate(verts)]
    lines += ["%d %d tet %d %d %d %d" % (n + 1, m, *(i + 1 for i in t)) for n, (t, m) in enumerate(zip(tets, mats))]
    return "\n".join(lines) + "\n"


def scrambled_strip(n=8):
    """A strip of n cubes (6 tetrahedra each) whose vertices are numbered in a scrambled order."""
    verts, tets, mats = genmesh.box(n, 1, 1, n, 1, 1)
    nv = len(verts)
    new = [(v * 7 + 3) % nv for v in range(nv)]
    sverts = [None] * nv
    for v in range(nv):
        sverts[new[v]] = verts[v]
    return sverts, [[new[i] for i in t] for t in tets], mats


def bandwidths(out):
    return [int(b) for b in re.findall(r"^max\. bandwidth: (\d+) in row", out, re.M)]


def read_result(text):
    """Vertex coordinates and magnetisation of an AVS UCD result file."""
    lines = text.split("\n")
    nv, ne = (int(w) for w in lines[0].split()[:2])
    xyz = {int(l.split()[0]): tuple(float(w) for w in l.split()[1:4]) for l in lines[1:1 + nv]}
    ncomp = int(lines[1 + nv + ne].split()[0])
    data = lines[2 + nv + ne + ncomp:2 + nv + ne + ncomp + nv]
    m = {int(l.split()[0]): tuple(float(w) for w in l.split()[1:4]) for l in data}
    return [(xyz[i], m[i]) for i in sorted(xyz)]


def report(r, name):
    """The numbers of a mesh report, by key (volume table entries as 'pid N')."""
    vals, block = {}, ""
    for line in r.read(name).split("\n"):
        if re.match(r"^\w+:$", line):
            block = line[:-1] + "."
        elif line.startswith("bounding box:"):
            vals["bbox"] = [float(x) for x in re.findall(r"[-+0-9.e]+", line[13:])]
        elif line.startswith("average magnetization:"):
            vals["average magnetization"] = float(line.split()[2])
        elif re.match(r"^ *\d+   \S+$", line):
            p, v = line.split()
            vals["pid %s" % p] = float(v)
        else:
            m = re.match(r"^ *(\w+|sum) *[:=] *([-+0-9.e]+)", line)
            if m:
                key = m.group(1)
                vals[(block if line.startswith(" ") else "") + key] = float(m.group(2))
                if not line.startswith(" "):
                    block = ""
    return vals


class Renumbering(unittest.TestCase):
    def run_strip(self, *opts):
        verts, tets, mats = scrambled_strip()
        args = ["-simName", "strip", "-init_mag", "5", "-init_vortanm", "0.3"] + list(opts)
        r = run(args, files={"strip.inp": mesh_text(verts, tets, mats), "strip.krn": KRN})
        self.assertEqual(r.rc, 0, r)
        return r

    def test_rcm_narrows_the_band_and_keeps_the_body(self):
        rcm = self.run_strip()
        asread = self.run_strip("-optimizebw", "0", "-metispartition", "0")
        self.assertIn("Option -optimizebw not found, using default value 1 (enabled)!\n", rcm.out)
        self.assertIn("Option -metispartition not found, using default value 0\n", rcm.out)
        self.assertIn("METIS not used for mesh partitioning.\n", rcm.out)
        self.assertIn("Matrix bandwidth optimization not performed.\n", asread.out)
        self.assertIn("METIS not used for mesh partitioning.\n", asread.out)
        # trivial partition (before = after), then the renumbering
        b = bandwidths(rcm.out)
        self.assertEqual(len(b), 4, rcm.out)
        self.assertEqual(b[0], b[1])
        self.assertEqual(b[2], b[0])
        self.assertLess(b[3], b[2] / 2)
        self.assertEqual(bandwidths(asread.out), [b[0], b[0]])
        # the same body: the same report but for which vertex is smallest or largest
        rep, rep0 = report(rcm, "strip.0001.felog"), report(asread, "strip.0001.felog")
        for key in ("vertvol.id_min", "vertvol.id_max"):
            rep.pop(key), rep0.pop(key)
        self.assertEqual(rep, rep0)
        self.assertEqual(rep["n_bnd_fac"], 2 * 2 * (8 + 8 + 1))
        # M follows its vertex: mode 5 gives (x - t, y - t, 1) normalised
        for r in (rcm, asread):
            nodes = read_result(r.read("strip.0001.inp"))
            self.assertEqual(len(nodes), 36)
            for (x, y, z), m in nodes:
                v = (x - 0.3, y - 0.3, 1.0)
                n = math.sqrt(sum(c * c for c in v))
                for c in range(3):
                    self.assertAlmostEqual(m[c], v[c] / n, places=5, msg=((x, y, z), m))
        # as read, the result file keeps the vertex order of the mesh file
        verts = scrambled_strip()[0]
        self.assertEqual([p for p, _ in read_result(asread.read("strip.0001.inp"))],
                         [tuple(float("%g" % c) for c in v) for v in verts])

    def test_metis_on_one_process(self):
        r = self.run_strip("-metispartition", "4")
        self.assertIn("Meshpartitioning using METIS for 4 processors\n", r.out)
        self.assertIn("Remapping 4 partitions onto 1 processors.\n", r.out)
        self.assertEqual(len(re.findall(r"^proc\.  3: ", r.out, re.M)), 1)
        one = self.run_strip("-metispartition", "1")
        self.assertIn("Mesh partitioning not performed since not necessary on one processor.\n", one.out)

    def test_bad_values(self):
        cases = [("-optimizebw", "-1", "-optimizebw invalid! Exiting!"),
                 ("-metispartition", "-2", "-metispartition invalid! Exiting!"),
                 ("-metispartition", "49", "asks for more partitions than the mesh has elements (48)")]
        verts, tets, mats = scrambled_strip()
        for opt, val, msg in cases:
            with self.subTest(opt=opt, val=val):
                r = run(["-simName", "strip", opt, val], files={"strip.inp": mesh_text(verts, tets, mats),
                                                                "strip.krn": KRN})
                self.assertEqual(r.rc, 63, r)
                self.assertIn(msg, r.err)
        # 1 means one part per process: two parts of a mesh of one element
        r = run(["-simName", "tet1", "-metispartition", "1"], data=("tet1.inp", "tet1.krn"), np=2)
        self.assertEqual(r.rc, 63, r)
        self.assertIn("-metispartition 1 asks for more partitions than the mesh has elements (1)", r.err)


class MeshReport(unittest.TestCase):
    def test_unit_tetrahedron(self):
        r = run(["-simName", "tet1", "-inp", "3"], data=("tet1.inp", "tet1.krn"))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Opening file tet1.0003.felog\n", r.out)
        want = ("simname: tet1\nn_vert:           4\nn_ele:            1\nn_vert_bnd:       4\n"
                "n_bnd_fac:        4\nn_prop:           1\n\nbounding box: (0,0,0) (1,1,1)\n"
                "\nelevol:\n  id_min: 0\n  id_max: 0\n  Vmax:   0.166667\n  Vmin:   0.166667\n  ratio:  1\n"
                "  Vavg:   0.166667\n  Vtot:   0.166667\n"
                "\nvertvol:\n  id_min: 0\n  id_max: 0\n  Vmax:   0.0416667\n  Vmin:   0.0416667\n  ratio:  1\n"
                "  Vavg:   0.0416667\n  Vtot:   0.166667\n"
                "\nedge_len_min: 1\nedge_len_max: 1.41421\nedge_len_avg: 1.20711\n"
                "\nelequal:\n  min:    0.804041\n  max:    0.804041\n  avg:    0.804041\n"
                "\nvolume by property id\n\n  pid | vol\n-----------\n    1   0.166667\n-----------\n"
                "  sum = 0.166667\n\naverage magnetization: 1 T\n")
        self.assertEqual(r.read("tet1.0003.felog"), want)

    def test_flat_element_and_no_magnetic_material(self):
        flat = "5 2 0 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 1 1 0\n1 1 tet 1 2 3 4\n2 1 tet 2 3 5 1\n"
        r = run(["-simName", "flat"], files={"flat.inp": flat, "flat.krn": KRN})
        self.assertEqual(r.rc, 79, r)
        self.assertIn("Element 2 has zero volume", r.err)
        nomag = KRN.replace(" 1 1e-11", " 0 1e-11")
        r = run(["-simName", "tet1"], files={"tet1.krn": nomag}, data=("tet1.inp",))
        self.assertEqual(r.rc, 63, r)
        self.assertIn("No magnetic material", r.err)


class Processes(unittest.TestCase):
    def run_box(self, np, *opts):
        verts, tets, mats = genmesh.box(3, 2, 2, 1.5, 1.0, 0.5, material=lambda c: 2 if c[0] > 1.0 else 1)
        r = run(["-simName", "box"] + list(opts), files={"box.inp": mesh_text(verts, tets, mats), "box.krn": KRN2},
                np=np)
        self.assertEqual(r.rc, 0, r)
        return r

    def test_same_mesh_on_one_two_and_three_processes(self):
        ref = report(self.run_box(1), "box.0001.felog")
        self.assertEqual(ref["n_vert"], 36)
        self.assertEqual(ref["n_ele"], 72)
        self.assertEqual(ref["bbox"], [0, 0, 0, 1.5, 1, 0.5])
        self.assertAlmostEqual(ref["pid 1"] + ref["pid 2"], 0.75, places=6)
        self.assertAlmostEqual(ref["average magnetization"], 1.0, places=6)
        for np, opts in ((2, ()), (3, ()), (3, ("-metispartition", "1"))):
            with self.subTest(np=np, opts=opts):
                r = self.run_box(np, *opts)
                self.assertIn("vortan running on %d processors" % np, r.out)
                rep = report(r, "box.0001.felog")
                self.assertEqual(rep.keys(), ref.keys())
                for key in ref:
                    if key.endswith(("id_min", "id_max")) and opts:
                        continue  # METIS numbers vertices and elements by part
                    self.assertEqual(rep[key], ref[key], key)
                # every vertex, element and boundary face held exactly once, in rank order
                for what, total in (("vertices", 36), ("elements", 72), ("boundary faces", ref["n_bnd_fac"])):
                    got = re.findall(r"^<(\d+)>Received local number of %s: (\d+)$" % what, r.out, re.M)
                    self.assertEqual([int(p) for p, _ in got], list(range(np)), what)
                    self.assertEqual(sum(int(n) for _, n in got), total, what)
                self.assertIn("Total number of boundary faces: %d\n" % ref["n_bnd_fac"], r.out)
                own = re.findall(r"^<(\d+)>Ownership\(M\): from vertex id (\d+) to vertex id (\d+)$", r.out, re.M)
                self.assertEqual(len(own), np)
                nxt = 1
                for _, lo, hi in own:
                    self.assertEqual(int(lo), nxt)
                    nxt = int(hi) + 1
                self.assertEqual(nxt, 37)

    def test_processes_that_hold_nothing_take_part_in_a_run(self):
        # two METIS parts on three processes: process 2 holds no vertex and no element,
        # yet takes part in the integration and in every output
        opts = ("-metispartition", "2", "-mode", "0", "-ts_max_time", "0.002", "-init_mag", "4", "-logpid", "1",
                "-slice_p", "0.7,0.5,0.25", "-line_p", "0,0.5,0.25")
        one, three = self.run_box(1, *opts), self.run_box(3, *opts)
        self.assertIn("<2>Received local number of vertices: 0", three.out)
        for name in ("box.0002.inp", "box.0002.d", "box.0002.0.png", "box.log_001"):
            self.assertTrue(three.exists(name), name)
        m1, m3 = read_result(one.read("box.0002.inp")), read_result(three.read("box.0002.inp"))
        # the preconditioners differ with the process count: the runs agree within the
        # accuracy of the default tolerances (each is about 1e-3 per vertex off a run at
        # 1000 times tighter ones after these steps)
        for (x1, a), (x3, b) in zip(m1, m3):
            self.assertEqual(x1, x3)
            for c in range(3):
                self.assertAlmostEqual(a[c], b[c], delta=1e-3)


if __name__ == "__main__":
    unittest.main()
