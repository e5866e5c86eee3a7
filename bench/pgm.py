"""Reading and writing 8-bit raw greymaps with numpy, for the peer scripts."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from pgm_to_png import parse_header  # noqa: E402


def read_pgm(path):
    """Returns the pixels of a raw greymap (comment lines allowed) as a height x width array."""
    with open(path, "rb") as f:
        data = f.read()
    width, height, offset = parse_header(data)
    return np.frombuffer(data, np.uint8, width * height, offset).reshape(height, width)


def write_pgm(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (pixels.shape[1], pixels.shape[0]))
        f.write(pixels.tobytes())
