"""Double thresholding with scikit-image, as a whole process, for timing against the program.

Usage: peer_skimage.py INPUT.pgm T1 T2 OUTPUT.pgm
Candidates (above T1) are labelled 8-connected (a full 3 x 3 structure); the components that
hold a seed (above T2) become 255, everything else 0.
"""
import sys

import numpy as np
from skimage.measure import label

from pgm import read_pgm, write_pgm

image = read_pgm(sys.argv[1])
t1, t2 = float(sys.argv[2]), float(sys.argv[3])
labels = label(image > t1, connectivity=2)
keep = np.zeros(labels.max() + 1, dtype=bool)
keep[np.unique(labels[image > t2])] = True
keep[0] = False
write_pgm(sys.argv[4], np.where(keep[labels], 255, 0).astype(np.uint8))
