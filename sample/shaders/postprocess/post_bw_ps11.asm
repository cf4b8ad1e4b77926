; Black and white: the frame's luminance blended in by the amount in c0.
ps.1.1
def c1, 0.30, 0.59, 0.11, 0.0
tex t0
dp3 r1, t0, c1
lrp r0, c0, r1, t0
