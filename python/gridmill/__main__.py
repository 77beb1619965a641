"""`python -m gridmill`: the gridmill command."""

import sys

from gridmill.cli import main

sys.exit(main())
