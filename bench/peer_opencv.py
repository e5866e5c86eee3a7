"""Double thresholding with OpenCV, as a whole process, for timing against the program.

Usage: peer_opencv.py INPUT.pgm T1 T2 OUTPUT.pgm
Candidates (above T1) are labelled 8-connected; the components that hold a seed (above T2)
become 255, everything else 0.
"""
from run_arguments import run_arguments

source, t1, t2, target = run_arguments(__doc__, "peer_opencv.py")
# Imported after the arguments, so that --help and a wrong call need no OpenCV.
import cv2  # noqa: E402
import numpy as np  # noqa: E402

image = cv2.imread(source, cv2.IMREAD_UNCHANGED)
count, labels = cv2.connectedComponents((image > t1).astype(np.uint8), connectivity=8)
keep = np.zeros(count, dtype=bool)
keep[np.unique(labels[image > t2])] = True
keep[0] = False
cv2.imwrite(target, np.where(keep[labels], 255, 0).astype(np.uint8))
