#!/usr/bin/env bash
# The score test against haplo.score: the same cases as bench/score_peer.R
# (which exports the data into DATA and times the peer with its simulation
# fixed at B permutations), each run by hapfreq with --permutations B; the
# median wall time of REPEAT whole runs (reading, estimate, test) and the
# summary's global statistic, df and permutation p-values.
#
#   bash bench/score_bench.sh [BINARY] [DATA] [B]
#
# OPTIONS (say "--best") go to every run.
set -euo pipefail
bin=${1:-build/hapfreq}
data=${2:-bench/data/score}
B=${3:-1000}
REPEAT=${REPEAT:-3}
THREADS=${THREADS:-1}
read -r -a options <<< "${OPTIONS:-}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hla=(--missing use --trait "$data/hla_demo_traits.tsv" "$data/hla_demo_dqb_drb_b.geno")
seqhap=(--trait "$data/seqhap_traits.tsv" --trait-column disease --trait-type binomial)
run_case() {
  local name=$1; shift
  local times=()
  for _ in $(seq "$REPEAT"); do
    local start end
    start=$(date +%s.%N)
    "$bin" "${options[@]}" --threads "$THREADS" --permutations "$B" --summary "$tmp/s.json" "$@" "$tmp/report" 2>/dev/null
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (REPEAT + 1) / 2 ))p")
  python3 - "$name" "$median" "$tmp/s.json" <<'PY'
import json, sys
name, seconds, path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
s = json.load(open(path))["score_test"]
print(f"{name:24s} {seconds:8.3f} {s['global']:11.5f} {s['df']:4d} {s['p']:9.5f} "
      f"{s['p_global_permutation']:9.4f} {s['p_max_permutation']:9.4f}")
PY
}
echo "case                      seconds      global   df         p  p_global     p_max   (B = $B, threads $THREADS, ${OPTIONS:-default estimate})"
run_case hla_gaussian "${hla[@]:0:4}" --trait-column resp "${hla[@]:4}"
run_case hla_binomial "${hla[@]:0:4}" --trait-column low --trait-type binomial "${hla[@]:4}"
run_case hla_dominant "${hla[@]:0:4}" --trait-column resp --haplo-effect dominant "${hla[@]:4}"
run_case hla_gaussian_male_age "${hla[@]:0:4}" --trait-column resp --covariates male,age "${hla[@]:4}"
run_case hla_binomial_male "${hla[@]:0:4}" --trait-column low --trait-type binomial --covariates male "${hla[@]:4}"
run_case seqhap_1_3 "${seqhap[@]}" "$data/seqhap_1_3.geno"
run_case seqhap_10 "${seqhap[@]}" "$data/seqhap.geno"
