"""Reads an AVS UCD file with VTK's reader and prints what it saw as JSON.

Run with the system's python3 (which has python3-vtk9): ucd_read.py FILE
"""
import json
import sys

from vtkmodules.vtkIOGeometry import vtkAVSucdReader
from vtkmodules.vtkFiltersVerdict import vtkCellSizeFilter


def values(a):
    if a.GetNumberOfComponents() == 1:
        return [a.GetValue(i) for i in range(a.GetNumberOfTuples())]
    return [list(a.GetTuple(i)) for i in range(a.GetNumberOfTuples())]


def arrays(data):
    return {data.GetArray(i).GetName(): values(data.GetArray(i)) for i in range(data.GetNumberOfArrays())}


def main(path):
    r = vtkAVSucdReader()
    r.SetFileName(path)
    r.Update()
    grid = r.GetOutput()
    size = vtkCellSizeFilter()
    size.SetInputData(grid)
    size.ComputeVolumeOn()
    size.Update()
    vols = values(size.GetOutput().GetCellData().GetArray("Volume"))
    points = [list(grid.GetPoint(i)) for i in range(grid.GetNumberOfPoints())]
    cells = [[grid.GetCell(c).GetPointId(k) for k in range(grid.GetCell(c).GetNumberOfPoints())]
             for c in range(grid.GetNumberOfCells())]
    types = sorted({grid.GetCellType(c) for c in range(grid.GetNumberOfCells())})
    json.dump({"npoints": grid.GetNumberOfPoints(), "ncells": grid.GetNumberOfCells(),
               "points": points, "cells": cells, "celltypes": types, "volumes": vols,
               "pointdata": arrays(grid.GetPointData()), "celldata": arrays(grid.GetCellData())},
              sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
