"""Double thresholding with scikit-image, as a whole process, for timing against the program.

Usage: peer_skimage.py INPUT.pgm T1 T2 OUTPUT.pgm
Candidates (above T1) are labelled 8-connected (a full 3 x 3 structure); the components that
hold a seed (above T2) become 255, everything else 0.
"""
from run_arguments import run_arguments

source, t1, t2, target = run_arguments(__doc__, "peer_skimage.py")
# Imported after the arguments, so that --help and a wrong call need no numpy or scikit-image.
import numpy as np  # noqa: E402
from skimage.measure import label  # noqa: E402

from pgm import read_pgm, write_pgm  # noqa: E402
image = read_pgm(source)
labels = label(image > t1, connectivity=2)
keep = np.zeros(labels.max() + 1, dtype=bool)
keep[np.unique(labels[image > t2])] = True
keep[0] = False
write_pgm(target, np.where(keep[labels], 255, 0).astype(np.uint8))
