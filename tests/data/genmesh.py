#!/usr/bin/env python3
"""Generates small tetrahedral meshes for tests and examples.

A box of nx*ny*nz cubes, each split into 6 tetrahedra along its main diagonal
(conforming across cubes), written as AVS UCD ("%s.inp") or Patran neutral
("%s.out"). Usage as a script:

    genmesh.py NAME NX NY NZ LX LY LZ [--patran] [--split-x X]
    genmesh.py NAME --sphere N R

--split-x gives the elements whose centre has x > X material 2. --sphere
writes the sphere of radius R cut from a box of N*N*N cubes (see sphere).
"""
import itertools
import sys


def box(nx, ny, nz, lx=1.0, ly=1.0, lz=1.0, origin=(0.0, 0.0, 0.0), material=None):
    """Returns (verts, tets, mats): verts as (x, y, z), tets as 0-based vertex
    quadruples, mats as 1-based material ids (material(centre) -> id, default 1)."""
    def vid(i, j, k):
        return (k * (ny + 1) + j) * (nx + 1) + i

    verts = [(origin[0] + lx * i / nx, origin[1] + ly * j / ny, origin[2] + lz * k / nz)
             for k in range(nz + 1) for j in range(ny + 1) for i in range(nx + 1)]
    tets, mats = [], []
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                for perm in itertools.permutations(range(3)):
                    c = [i, j, k]
                    path = [vid(*c)]
                    for axis in perm:
                        c[axis] += 1
                        path.append(vid(*c))
                    tets.append(path)
                    cx = sum(verts[v][0] for v in path) / 4
                    cy = sum(verts[v][1] for v in path) / 4
                    cz = sum(verts[v][2] for v in path) / 4
                    mats.append(material((cx, cy, cz)) if material else 1)
    return verts, tets, mats


def sphere(n, r=1.0):
    """A coarse sphere of radius r around the origin: the tetrahedra of a box of
    n*n*n cubes (side 2r) whose centre lies inside the sphere, with the unused
    vertices removed. Returns (verts, tets, mats) as box does."""
    verts, tets, mats = box(n, n, n, 2 * r, 2 * r, 2 * r, origin=(-r, -r, -r))
    keep = [t for t in tets if sum(sum(verts[v][c] for v in t) ** 2 for c in range(3)) / 16 < r * r]
    used = sorted({v for t in keep for v in t})
    new = {v: i for i, v in enumerate(used)}
    return [verts[v] for v in used], [[new[v] for v in t] for t in keep], [1] * len(keep)


def inp_text(mesh, mag=None):
    """AVS UCD text of a mesh (verts, tets, mats); with mag(point) -> (mx, my, mz)
    also the three node-data columns of a result set."""
    verts, tets, mats = mesh
    lines = ["%d %d %d 0 0" % (len(verts), len(tets), 3 if mag else 0)]
    lines += ["%d %.17g %.17g %.17g" % (i + 1, *p) for i, p in enumerate(verts)]
    lines += ["%d %d tet %d %d %d %d" % (i + 1, m, *(v + 1 for v in t)) for i, (t, m) in enumerate(zip(tets, mats))]
    if mag:
        lines += ["3 1 1 1", "M_x, none", "M_y, none", "M_z, none"]
        lines += ["%d %.17g %.17g %.17g" % (i + 1, *mag(p)) for i, p in enumerate(verts)]
    return "\n".join(lines) + "\n"


def write_inp(path, verts, tets, mats):
    with open(path, "w") as f:
        f.write(inp_text((verts, tets, mats)))


def write_patran(path, verts, tets, mats, title="vortan test mesh", fixed=False):
    """Patran neutral file; fixed=True writes the cards in the fixed-width
    fields of a mesher (I2 8I8 headers, 3E16.9 coordinates), where a negative
    number runs into the one before it."""
    nprop = max(mats) if mats else 0
    if fixed:
        head = lambda *v: "%2d" % v[0] + "".join("%8d" % x for x in v[1:]) + "\n"
        xyz = lambda x, y, z: "%16.9E%16.9E%16.9E\n" % (x, y, z)
        ecard = lambda m: "%8d%8d%8d%8d%16.9E%16.9E%16.9E\n" % (4, 0, m, 0, 0, 0, 0)
        nodes = lambda t: "".join("%8d" % (v + 1) for v in t) + "\n"
        second = "1G       6       0       0  000000\n"
    else:
        head = lambda *v: " ".join("%d" % x for x in v) + "\n"
        xyz = lambda x, y, z: "%.17g %.17g %.17g\n" % (x, y, z)
        ecard = lambda m: "4 0 %d 0 0.0 0.0 0.0\n" % m
        nodes = lambda t: " ".join("%d" % (v + 1) for v in t) + "\n"
        second = "1G 6 0 0 000000\n"
    with open(path, "w") as f:
        f.write(head(25, 0, 0, 1, 0, 0, 0, 0, 0) + "%s\n" % title)
        f.write(head(26, 0, 0, 1, len(verts), len(tets), nprop, nprop, 1) + "21-Dec-26 generated\n")
        for n, p in enumerate(verts):
            f.write(head(1, n + 1, 0, 2, 0, 0, 0, 0, 0) + xyz(*p) + second)
        for n, (t, m) in enumerate(zip(tets, mats)):
            f.write(head(2, n + 1, 5, 2, 0, 0, 0, 0, 0) + ecard(m) + nodes(t))


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    name = args[0]
    if "--sphere" in argv:
        write_inp(name + ".inp", *sphere(int(args[1]), float(args[2])))
        return
    nx, ny, nz = (int(a) for a in args[1:4])
    lx, ly, lz = (float(a) for a in args[4:7])
    material = None
    if "--split-x" in argv:
        xs = float(argv[argv.index("--split-x") + 1])
        args = [a for a in args if a != argv[argv.index("--split-x") + 1]]
        material = lambda c: 2 if c[0] > xs else 1
    verts, tets, mats = box(nx, ny, nz, lx, ly, lz, material=material)
    if "--patran" in argv:
        write_patran(name + ".out", verts, tets, mats)
    else:
        write_inp(name + ".inp", verts, tets, mats)


if __name__ == "__main__":
    main(sys.argv[1:])
