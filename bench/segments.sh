#!/usr/bin/env bash
# Segments against the whole file, on this machine:
#  1. how well libx264 uses threads: frames per second of one one-thread encoder, of one
#     one-thread encoder per core side by side, and of one encoder with a thread per core
#     (bench/encoder_floor.cpp at the standard job's settings); the per-thread efficiency
#     of each way, which docs/performance.md turns into a model for larger machines;
#  2. `tovi-convert convert` of a 60 s 1080p30 source to the 720p H.264 profile, whole
#     (--segment-seconds 0) and in segments (--segment-seconds SEG, default 10), RUNS times
#     each (default 3), alternating: median wall times and their ratio (goal: segments
#     no slower, ratio >= 1.00);
#  3. a kill at 60 %: the segmented conversion is killed (SIGKILL) at 60 % of its median
#     time and run again; the work lost is (time before the kill + time of the rerun) -
#     uninterrupted time, against one segment's encode time (goal: at most that) and
#     against what a whole-file conversion loses (everything before the kill).
#
# usage: bench/segments.sh [BUILD_DIR]   (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build"}
runs=${RUNS:-3}
seg=${SEG:-10}
convert="$build/src/cli/tovi-convert"
source_tool="$build/bench/bench-source"
floor_tool="$build/bench/encoder-floor"
for tool in "$convert" "$source_tool" "$floor_tool"; do
  [ -x "$tool" ] || { echo "segments: $tool is missing (build tovi-convert, bench-source and encoder-floor)" >&2; exit 1; }
done
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/segments-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" # the settings file of a fresh user, not the caller's
mkdir -p "$HOME"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f\n", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "load before: $(uptime)"
# 1. The encoder alone. encoder-floor encodes 300 pictures.
start=$(now)
"$floor_tool" --threads 1 >/dev/null
one=$(since "$start")
start=$(now)
for ((k = 0; k < cores; ++k)); do "$floor_tool" --threads 1 >/dev/null & done
wait
side=$(since "$start")
start=$(now)
"$floor_tool" --threads "$cores" >/dev/null
threaded=$(since "$start")
start=$(now)
"$floor_tool" --threads 0 >/dev/null
own=$(since "$start")
fps() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", n * 300 / t }'; }
eff() { awk -v n="$1" -v t="$2" -v one="$one" -v c="$cores" 'BEGIN { printf "%.0f", 100 * (n * 300 / t) / (c * 300 / one) }'; }
echo "libx264 alone, 1280x720 medium 2000k:"
echo "  one encoder, one thread:               $(fps 1 "$one") frames/s"
echo "  $cores one-thread encoders side by side:   $(fps "$cores" "$side") frames/s ($(eff "$cores" "$side") % of $cores x one)"
echo "  one encoder, $cores threads:                $(fps 1 "$threaded") frames/s ($(eff 1 "$threaded") % of $cores x one)"
echo "  one encoder, its own thread count:     $(fps 1 "$own") frames/s ($(eff 1 "$own") % of $cores x one)"

# 2. Whole file against segments.
src="$work/long.mp4"
"$source_tool" "$src" 60
convert_once() { # SEGMENT-SECONDS OUT-DIR
  rm -rf "$2" && mkdir -p "$2"
  "$convert" convert "$src" --profile 205 --out "$2" --segment-seconds "$1" >"$work/convert.log" 2>&1 || {
    echo "segments: conversion failed:" >&2
    tail -5 "$work/convert.log" >&2
    exit 1
  }
}
: >"$work/whole.txt"
: >"$work/seg.txt"
for ((i = 1; i <= runs; i++)); do
  start=$(now)
  convert_once 0 "$work/whole"
  since "$start" >>"$work/whole.txt"
  start=$(now)
  convert_once "$seg" "$work/seg"
  since "$start" >>"$work/seg.txt"
  echo "run $i: whole $(tail -1 "$work/whole.txt") s, segments $(tail -1 "$work/seg.txt") s"
done
whole=$(median <"$work/whole.txt")
segmented=$(median <"$work/seg.txt")
echo "median wall time: whole ${whole} s, ${seg} s segments ${segmented} s, whole/segments $(ratio "$whole" "$segmented") (goal >= 1.00)"

# 3. A kill at 60 %.
rm -rf "$work/kill" && mkdir -p "$work/kill"
at=$(awk -v t="$segmented" 'BEGIN { printf "%.2f", 0.6 * t }')
start=$(now)
"$convert" convert "$src" --profile 205 --out "$work/kill" --segment-seconds "$seg" >/dev/null 2>&1 &
pid=$!
sleep "$at"
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
killed=$(since "$start")
done_pieces=$(find "$work/kill" -name 'video-*.done' | wc -l)
start=$(now)
"$convert" convert "$src" --profile 205 --out "$work/kill" --segment-seconds "$seg" >"$work/rerun.log" 2>&1
rerun=$(since "$start")
lost=$(awk -v k="$killed" -v r="$rerun" -v t="$segmented" 'BEGIN { printf "%.2f", k + r - t }')
pieces=$(((60 + seg - 1) / seg))
piece=$(awk -v t="$segmented" -v n="$pieces" -v c="$cores" 'BEGIN { printf "%.2f", t * c / n }')
echo "kill at ${killed} s (${done_pieces} of ${pieces} segments done), rerun ${rerun} s"
echo "work lost to the kill: ${lost} s; one segment's encode: ${piece} s (goal: lost <= that); a whole-file conversion loses ${killed} s"
echo "load after: $(uptime)"
