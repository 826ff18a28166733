"""Runs the vortan program in a fresh temporary folder and collects what it did."""
import atexit
import os
import shutil
import subprocess
import tempfile

BIN = os.environ.get("VORTAN_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "vortan"))
MPIEXEC = os.environ.get("VORTAN_MPIEXEC", "mpiexec")
DATA = os.environ.get("VORTAN_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))

os.environ.setdefault("OMPI_ALLOW_RUN_AS_ROOT", "1")
os.environ.setdefault("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1")
os.environ.setdefault("OMPI_MCA_rmaps_base_oversubscribe", "1")
os.environ.setdefault("HWLOC_COMPONENTS", "-gl")  # no X display probe at each MPI start


_folders = []


@atexit.register
def _cleanup():
    """Removes the run folders at exit, unless VORTAN_KEEP is set."""
    if os.environ.get("VORTAN_KEEP"):
        return
    for folder in _folders:
        shutil.rmtree(folder, ignore_errors=True)


class Result:
    def __init__(self, rc, out, err, folder):
        self.rc = rc
        self.out = out
        self.err = err
        self.dir = folder

    def path(self, name):
        return os.path.join(self.dir, name)

    def exists(self, name):
        return os.path.exists(self.path(name))

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def __repr__(self):
        return "rc=%d\n--- stdout (tail)\n%s\n--- stderr (tail)\n%s" % (self.rc, self.out[-3000:], self.err[-3000:])


def run(args, files=None, data=(), np=1, allopt="", timeout=600, keep=None):
    """Runs vortan with args in a new folder.

    files: {name: text} written into the folder; data: names copied from tests/data
    (a tuple (src, dst) renames); allopt: text of allopt.txt, or None for no such file.
    """
    folder = keep
    if not folder:
        folder = tempfile.mkdtemp(prefix="vortan_")
        _folders.append(folder)
    if allopt is not None:
        with open(os.path.join(folder, "allopt.txt"), "w") as f:
            f.write(allopt)
    for name, text in (files or {}).items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    for item in data:
        src, dst = item if isinstance(item, tuple) else (item, os.path.basename(item))
        shutil.copy(os.path.join(DATA, src), os.path.join(folder, dst))
    cmd = [os.path.abspath(BIN)] + list(args)
    if np > 1:
        cmd = [MPIEXEC, "-np", str(np)] + cmd
    p = subprocess.run(cmd, cwd=folder, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
    return Result(p.returncode, p.stdout, p.stderr, folder)


def result_set(text):
    """Vertex volumes (from the cells) and node data {vertex: 15 values} of a result file."""
    lines = text.splitlines()
    nv, ne = (int(x) for x in lines[0].split()[:2])
    xyz = [tuple(float(x) for x in l.split()[1:4]) for l in lines[1:1 + nv]]
    vol = [0.0] * nv
    for l in lines[1 + nv:1 + nv + ne]:
        v = [int(x) - 1 for x in l.split()[3:7]]
        a = [xyz[v[k]][c] - xyz[v[0]][c] for k in (1, 2, 3) for c in range(3)]
        det = (a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6])
               + a[2] * (a[3] * a[7] - a[4] * a[6]))
        for k in v:
            vol[k] += abs(det) / 24.0
    ncomp = int(lines[1 + nv + ne].split()[0])
    data = {}
    for l in lines[2 + nv + ne + ncomp:2 + nv + ne + ncomp + nv]:
        f = l.split()
        data[int(f[0]) - 1] = [float(x) for x in f[1:]]
    return vol, data


def ucd_mesh(text):
    """Coordinates, cells (0-based vertex lists) and cell data {label: values} of an AVS UCD file."""
    lines = text.split("\n")
    nv, ne, nnode, ncell = (int(w) for w in lines[0].split()[:4])
    xyz = [tuple(float(w) for w in l.split()[1:4]) for l in lines[1:1 + nv]]
    cells = [[int(w) - 1 for w in l.split()[3:7]] for l in lines[1 + nv:1 + nv + ne]]
    at = 1 + nv + ne
    celldata = {}
    if nnode:
        at += 1 + int(lines[at].split()[0]) + nv
    if ncell:
        k = int(lines[at].split()[0])
        labels = [lines[at + 1 + i].split(",")[0] for i in range(k)]
        rows = [l.split()[1:] for l in lines[at + 1 + k:at + 1 + k + ne]]
        celldata = {lab: [float(r[i]) for r in rows] for i, lab in enumerate(labels)}
    return xyz, cells, celldata
