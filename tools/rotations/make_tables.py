#!/usr/bin/python3
"""Writes the rotation golden tables of the script vector tests (tests/data/rotations/).

Run once by hand (needs python3-scipy); the tables are kept with the sources and the tests only
read them.  Usage: /usr/bin/python3 tools/rotations/make_tables.py [output folder]

The engine's conventions, and how they map onto scipy's:
- quaternions are (x, y, z, w), w the real part: scipy's scalar-last layout;
- matrices act on row vectors (v' = v M), so the engine's matrix of a rotation is the transpose
  of scipy's as_matrix(), and in a product A B the turn A applies first;
- the quaternion product "q1 then q2" is scipy's r2 * r1;
- yaw (about y), pitch (about x), roll (about z): roll applies first, then pitch, then yaw, that
  is the Hamilton product qy qx qz (scipy's intrinsic "YXZ" with [yaw, pitch, roll]);
- GetYPR gives (a, b, c) with RotationY(a) RotationX(b) RotationZ(c) in row-vector order, which
  is the column-vector rotation Rz(c) Rx(b) Ry(a): scipy's intrinsic "ZXY" with [c, b, a].

Left-handed coordinates change only how a turn looks, not this algebra.
"""
import os
import sys

import numpy as np
from scipy.spatial.transform import Rotation as R
from scipy.spatial.transform import Slerp

ROWS = 24
rng = np.random.default_rng(20240909)


def hamilton(a, b):
    """a b for scalar-last quaternions (the turn b applies first)."""
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw,
                     aw * bw - ax * bx - ay * by - az * bz])


def signed_like(q, reference):
    """q or -q, whichever points the way of reference (both are the same rotation)."""
    return q if np.dot(q, reference) >= 0.0 else -q


def unit_quaternions(n):
    return R.random(n, random_state=rng).as_quat()


def vectors(n, lo=-3.0, hi=3.0):
    return rng.uniform(lo, hi, size=(n, 3))


def fmt(values):
    return " ".join("%.9g" % v for v in values)


def write(folder, name, columns, rows):
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write("# made by tools/rotations/make_tables.py with scipy; do not edit\n")
        out.write("# " + " ".join(columns) + "\n")
        for row in rows:
            out.write(fmt(row) + "\n")
    print("wrote", path, len(rows), "rows")


def slerp_rows():
    rows = []
    q1s, q2s = unit_quaternions(ROWS), unit_quaternions(ROWS)
    ts = np.concatenate(([0.0, 1.0, 0.5], rng.uniform(0.0, 1.0, ROWS - 3)))
    for i, (q1, q2, t) in enumerate(zip(q1s, q2s, ts)):
        if i % 3 == 0:
            # q2 given on the far side: the interpolation still takes the shorter arc.
            q2 = signed_like(q2, -q1)
        pair = R.from_quat([q1, q2])
        got = Slerp([0.0, 1.0], pair)([t]).as_quat()[0]
        # The interpolation starts at q1 itself, so it stays on q1's side.
        rows.append([*q1, *q2, t, *signed_like(got, q1)])
    return rows


def ypr_rows():
    rows = []
    angles = rng.uniform(-np.pi, np.pi, size=(ROWS, 3))
    angles[0] = [0.7, 0.0, 0.0]
    angles[1] = [0.0, 0.7, 0.0]
    angles[2] = [0.0, 0.0, 0.7]
    for yaw, pitch, roll in angles:
        got = R.from_euler("YXZ", [yaw, pitch, roll]).as_quat()
        # The sign of the half-angle product qy qx qz.
        half = [R.from_rotvec(v).as_quat() for v in ([0, yaw, 0], [pitch, 0, 0], [0, 0, roll])]
        product = hamilton(hamilton(half[0], half[1]), half[2])
        rows.append([yaw, pitch, roll, *signed_like(got, product)])
    return rows


def axis_angle_rows():
    rows = []
    axes = vectors(ROWS)
    angles = rng.uniform(-np.pi * 0.99, np.pi * 0.99, ROWS)
    for axis, angle in zip(axes, angles):
        unit = axis / np.linalg.norm(axis)
        r = R.from_rotvec(unit * angle)
        q = r.as_quat()
        # Half angle inside (-pi/2, pi/2): w = cos(angle / 2) > 0.
        q = q if q[3] > 0 else -q
        rows.append([*axis, angle, *q, *q[:3], r.magnitude()])
    return rows


def dir_up_rows():
    rows = []
    dirs, ups = vectors(ROWS), vectors(ROWS)
    dirs[0], ups[0] = [0, 0, 1], [0, 1, 0]
    dirs[1], ups[1] = [1, 0, 0], [0, 1, 0]
    dirs[2], ups[2] = [0, 0, 2], [0.3, 1, 0]
    for d, up in zip(dirs, ups):
        z = d / np.linalg.norm(d)
        x = np.cross(up / np.linalg.norm(up), z)
        x /= np.linalg.norm(x)
        y = np.cross(z, x)
        # The turn that carries the axes onto x, y, z (the inverse of the look-at view).
        r = R.from_matrix(np.column_stack([x, y, z]))
        assert np.allclose(r.apply([0, 0, 1]), z)
        q = r.as_quat()
        rows.append([*d, *up, *(q if q[3] >= 0 else -q)])
    return rows


def vec_rot_rows():
    rows = []
    for q, v in zip(unit_quaternions(ROWS), vectors(ROWS)):
        rows.append([*q, *v, *R.from_quat(q).apply(v)])
    return rows


def get_ypr_rows():
    rows = []
    angles = rng.uniform(-np.pi, np.pi, size=(ROWS, 3))
    angles[:, 1] = rng.uniform(-1.4, 1.4, ROWS)  # away from the poles, where (a, c) is one angle
    angles[0] = [0.0, 0.0, 0.0]
    for a, b, c in angles:
        q = R.from_euler("ZXY", [c, b, a]).as_quat()
        ec, eb, ea = R.from_quat(q).as_euler("ZXY")
        rows.append([*q, ea, eb, ec])
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "tests", "data", "rotations")
    os.makedirs(folder, exist_ok=True)
    write(folder, "slerp.txt", ["q1.x q1.y q1.z q1.w", "q2.x q2.y q2.z q2.w", "t", "out.x out.y out.z out.w"],
          slerp_rows())
    write(folder, "from_ypr.txt", ["yaw pitch roll", "q.x q.y q.z q.w"], ypr_rows())
    write(folder, "axis_angle.txt",
          ["axis.x axis.y axis.z angle", "q.x q.y q.z q.w", "GetAxisAngle: axis.x axis.y axis.z angle"],
          axis_angle_rows())
    write(folder, "dir_up.txt", ["dir.x dir.y dir.z", "up.x up.y up.z", "q.x q.y q.z q.w (or its negative)"],
          dir_up_rows())
    write(folder, "vec_rot.txt", ["q.x q.y q.z q.w", "v.x v.y v.z", "out.x out.y out.z"], vec_rot_rows())
    write(folder, "get_ypr.txt", ["q.x q.y q.z q.w", "a b c"], get_ypr_rows())


if __name__ == "__main__":
    main()
