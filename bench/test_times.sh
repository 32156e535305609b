#!/usr/bin/env bash
# Prints how long each ctest test in BUILD_DIR took (ctest keeps a running average per test in
# Testing/Temporary/CTestCostData.txt), longest first, with their sum. The machine may be busy:
# compare runs made under a similar load.
# Usage: bench/test_times.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
data=$build/Testing/Temporary/CTestCostData.txt
[ -s "$data" ] || { echo "test_times: no $data; run ctest first" >&2; exit 2; }
# Lines "name runs seconds" until the "---" that starts the list of failed tests.
awk '$0 == "---" {exit} NF == 3 {printf "%-30s %8.1f\n", $1, $3; sum += $3} END {printf "%-30s %8.1f\n", "(sum)", sum}' "$data" |
  sort -k2 -n -r
