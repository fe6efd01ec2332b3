#!/usr/bin/env bash
# Makes or updates every cached Debian root that the stages use (scripts/debian-root.sh), in the
# order the stages need them: the real desktop portals of `make test`, then the Debian 13 build
# root and the runtime roots of `make debian13`. A root is locked while it is made, so a stage
# that needs it meanwhile waits for it; .ci/run starts this in the background, so that a fresh
# machine makes its roots while it compiles. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
began=$(date +%s)
"$here/portal-stack.sh" ensure trixie
"$here/portal-stack.sh" ensure bookworm
"$here/debian13.sh" roots
echo "prepare-roots: every root ready in $(($(date +%s) - began)) s"
