#!/usr/bin/env bash
# The camera helper's live view against ffmpeg alone doing the same remux
# (RTSP H.264 copied into fragmented MP4), with a 1280x720, 15-frame,
# 2.5 Mbit/s test camera on loopback, inside a private network namespace
# (root).
#
# Prints: start-up latency (from the session request until the first media
# segment has been read, against ffmpeg's start until its first media
# fragment) and CPU per live stream over 30 seconds of viewing (the helper
# and its ffmpeg together, against ffmpeg alone). Goal: the helper's CPU at
# most 1.2x ffmpeg's own; the script exits 1 when the goal is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ $(id -u) != 0 ]]; then
  echo "camera helper benchmark: skipped, its private network namespace needs root" >&2
  exit 0
fi
source scripts/toolchain.sh
configure build-rel -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLO_TESTS=OFF >/dev/null
cmake --build build-rel -j2 --target orvello-helper bench_rtsp_camera >/dev/null
exec unshare -n python3 bench/camera_helper/measure.py build-rel
