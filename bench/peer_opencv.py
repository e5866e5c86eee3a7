"""Double thresholding with OpenCV, as a whole process, for timing against the program.

Usage: peer_opencv.py INPUT.pgm T1 T2 OUTPUT.pgm
Candidates (above T1) are labelled 8-connected; the components that hold a seed (above T2)
become 255, everything else 0.
"""
import sys

import cv2
import numpy as np


def arguments():
    """INPUT, T1, T2 and OUTPUT from the command line; --help prints the usage, and an option
    or a threshold that is no number is refused."""
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(__doc__.strip())
        sys.exit(0)
    usage = "usage: peer_opencv.py INPUT.pgm T1 T2 OUTPUT.pgm (--help for more)"
    if len(args) != 4 or args[0].startswith("-") or args[3].startswith("-"):
        sys.exit(usage)
    try:
        return args[0], float(args[1]), float(args[2]), args[3]
    except ValueError:
        sys.exit("T1 and T2 must be numbers; " + usage)


source, t1, t2, target = arguments()
image = cv2.imread(source, cv2.IMREAD_UNCHANGED)
count, labels = cv2.connectedComponents((image > t1).astype(np.uint8), connectivity=8)
keep = np.zeros(count, dtype=bool)
keep[np.unique(labels[image > t2])] = True
keep[0] = False
cv2.imwrite(target, np.where(keep[labels], 255, 0).astype(np.uint8))
