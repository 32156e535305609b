#!/usr/bin/env bash
# Prints, for each ctest test in BUILD_DIR, how long it took (ctest keeps a running average per test
# in Testing/Temporary/CTestCostData.txt) beside how long its executable took to compile (its own
# units, precompiled header and moc included) and to link, as ninja last built them (.ninja_log).
# Then the targets no test runs (the libraries, the drivers), and the sums. Longest test first.
# Build times are per job: with -j2 two run at once, so their sum is about twice the wall time.
# The machine may be busy: compare runs made under a similar load.
# Usage: bench/test_times.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
data=$build/Testing/Temporary/CTestCostData.txt
log=$build/.ninja_log
[ -s "$log" ] || { echo "test_times: no $log; build first" >&2; exit 2; }
[ -s "$data" ] || echo "test_times: no $data; run ctest for the tests' times" >&2

# "target compile_s link_s" from the last build of each output.
build_times() {
  awk -F '\t' '
    # A step with several outputs (moc: its stamp, its sources) has a line for each: count it once.
    NR > 1 && NF >= 5 { step = $1 " " $2 " " $5; if (!(step in seen)) dur[$4] = ($2 - $1) / 1000; seen[step] = 1 }
    END {
      for (out in dur) {
        if (match(out, /CMakeFiles\/[^\/]+\.dir\//)) {
          t = substr(out, RSTART + 11, RLENGTH - 16)
          compile[t] += dur[out]; known[t] = 1
        } else if (match(out, /[^\/]+_autogen\//)) {
          t = substr(out, RSTART, RLENGTH - 9)
          compile[t] += dur[out]; known[t] = 1
        }
      }
      for (out in dur) {
        n = split(out, part, "/"); base = part[n]
        sub(/^lib/, "", base); sub(/\.(a|so)$/, "", base)
        if (base in known && out !~ /CMakeFiles|_autogen/) link[base] += dur[out]
      }
      for (t in known) printf "%s %.1f %.1f\n", t, compile[t], link[t]
    }' "$log"
}

# "test seconds" until the "---" that starts the list of failed tests.
test_times() {
  [ -s "$data" ] || return 0
  awk '$0 == "---" {exit} NF == 3 {print $1, $3}' "$data"
}

awk '
  FNR == 1 { file++ }
  file == 1 { compile[$1] = $2; link[$1] = $3; next }
  {
    # A test runs the target of its name, or of the longest name it starts with (tst_screens_no_tray).
    best = ""
    for (t in compile) if (index($1 "_", t "_") == 1 && length(t) > length(best)) best = t
    used[best] = 1
    lines[++n] = sprintf("%-32s %8.1f  %-24s %8.1f %8.1f", $1, $2, best == "" ? "-" : best,
                         compile[best], link[best])
    secs[n] = $2; test_sum += $2
  }
  END {
    printf "%-32s %8s  %-24s %8s %8s\n", "test", "test s", "target", "compile", "link"
    # Longest test first (a plain insertion sort: a few dozen lines).
    for (i = 1; i <= n; i++) order[i] = i
    for (i = 2; i <= n; i++) for (j = i; j > 1 && secs[order[j]] > secs[order[j-1]]; j--) {
      k = order[j]; order[j] = order[j-1]; order[j-1] = k
    }
    for (i = 1; i <= n; i++) print lines[order[i]]
    print ""
    printf "%-32s %8s  %-24s %8s %8s\n", "built, run by no test", "", "target", "compile", "link"
    m = 0
    for (t in compile) {
      c_sum += compile[t]; l_sum += link[t]
      if (!(t in used)) rest[++m] = t
    }
    for (i = 2; i <= m; i++) for (j = i; j > 1 && compile[rest[j]] > compile[rest[j-1]]; j--) {
      k = rest[j]; rest[j] = rest[j-1]; rest[j-1] = k
    }
    for (i = 1; i <= m; i++) printf "%-32s %8s  %-24s %8.1f %8.1f\n", "", "", rest[i], compile[rest[i]], link[rest[i]]
    print ""
    printf "%-32s %8.1f  %-24s %8.1f %8.1f\n", "(sum)", test_sum, "", c_sum, l_sum
  }' <(build_times) <(test_times)
