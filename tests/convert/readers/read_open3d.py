"""Reads a PLY or PCD file with Open3D's tensor reader and prints every attribute it
loaded as CSV, for the converter's tests: python3 read_open3d.py FILE

The positions are columns x, y, z; every other attribute a column of its own name.
"""

import sys

import open3d as o3d

cloud = o3d.t.io.read_point_cloud(sys.argv[1])
names = sorted(name for name in cloud.point if name != "positions")
columns = [cloud.point["positions"].numpy()] + [cloud.point[name].numpy() for name in names]
print(",".join(["x", "y", "z"] + names))
rows = zip(*(column.tolist() for column in columns))
sys.stdout.write("".join(",".join(repr(v) for values in row for v in values) + "\n" for row in rows))
