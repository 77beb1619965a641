"""Writes the fuzz seeds of NONE blocks into a directory: tiles that GDAL writes (see
decode_block_seeds.py)."""

import sys

from decode_block_seeds import write_seeds

if __name__ == "__main__":
    write_seeds(sys.argv[1], "NONE", with_predictors=False)
