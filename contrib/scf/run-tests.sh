#!/usr/bin/env bash
# The SCF function's unit tests (Python 3 standard library only), from any directory.
set -euo pipefail
cd "$(dirname "$0")"
PYTHONDONTWRITEBYTECODE=1 exec python3 -m unittest discover -s . -p 'test_*.py' "$@"
