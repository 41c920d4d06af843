#!/usr/bin/env bash
# Starts the video stitcher on a sample: installs what is missing, builds Sphaerion, the photo
# stitcher Lumivaste that "Edit Stitching Parameter" starts, and the sample generator (release
# preset), makes the sample once (four videos of a turning rig and sample.tqr) and opens it in
# Sphaerion.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Sphaerion is a desktop program and there is no display here (DISPLAY is not set)." >&2
  echo "Run this from a desktop session, or over ssh -X." >&2
  exit 1
fi
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target Sphaerion Lumivaste make_sample
echo "Making the sample (once; a minute or two the first time) ..."
project=$(build/release/tests/support/make_sample build/release/sample | tail -n 1)
exec build/release/bin/Sphaerion "$project"
