#!/usr/bin/env python3
"""The rig's entry from a path, as scripts/test.sh calls it: python3 tests/rig/run.py ARGS."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.cli import main  # noqa: E402

sys.exit(main(sys.argv[1:]))
