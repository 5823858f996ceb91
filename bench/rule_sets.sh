#!/usr/bin/env bash
# One 100k-domain rule set: load time per content form (text, YAML, TRS) and domain matches per
# second on one core with the succinct domain set, the domain trie and the mph GeoSite matcher,
# each as the median of several repetitions. Goals: text and TRS loads under 200 ms, at least
# 5 M matches/s with the succinct set. There is no outside peer for an in-memory matcher, so the
# three matchers of the same run are the comparison; the load average is printed beside them.
# Usage: bench/rule_sets.sh [repetitions]
# Builds the optimised tree of bench/throughput_common.sh (NV_BENCH_BUILD takes another).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repetitions="${1:-5}"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
build_optimised_tree tarsel_rules_provider__rule_set_bench

out="$(mktemp /tmp/nv-rule-sets-bench-XXXXXX.json)"
trap 'rm -f "$out"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Pinned to one core: the goal is per core.
taskset -c "${NV_BENCH_CPU:-$(($(nproc) - 1))}" "$build/bench/tarsel_rules_provider__rule_set_bench" \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out" <<'EOF'
import json, sys

runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
failed = False

def seconds(b):
    return b["real_time"] * scale[b["time_unit"]]

print(f"{'load of 100k domains':<24}{'median ms':>10}  goal")
for form, name in (("text", "BM_LoadText"), ("YAML", "BM_LoadYaml"), ("TRS", "BM_LoadTrs")):
    ms = seconds(runs[name]) * 1e3
    goal = "" if form == "YAML" else ("< 200 ms: " + ("met" if ms < 200 else "MISSED"))
    failed |= form != "YAML" and ms >= 200
    print(f"{form:<24}{ms:>10.1f}  {goal}")
print(f"{'matches on one core':<24}{'M/s':>10}")
for matcher, name in (("succinct domain set", "BM_MatchDomainSet"), ("domain trie", "BM_MatchDomainTrie"),
                      ("mph matcher", "BM_MatchMph")):
    rate = runs[name]["items_per_second"] / 1e6
    goal = ""
    if name == "BM_MatchDomainSet":
        goal = ">= 5 M/s: " + ("met" if rate >= 5 else "MISSED")
        failed |= rate < 5
    print(f"{matcher:<24}{rate:>10.2f}  {goal}")
sys.exit(1 if failed else 0)
EOF
