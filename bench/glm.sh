#!/usr/bin/env bash
# The haplotype regression beside R haplo.stats' haplo.glm (run as a black
# box) on hla.demo, loci DQB, DRB, B, partly typed subjects kept, male as
# the covariate, haplo.freq.min = 0.02:
#   1. the same fit over the peer's own haplo.em table (the frequencies it
#      starts from): every coefficient and se, as the largest relative
#      difference, from build/glm_fixed_table and from the program with
#      --frequencies set to that table ("--frequencies d": coefficients,
#      se);
#   2. hapfreq's own estimate (default and --best) through --glm: the
#      coefficient and se of haplotype 62-2-7;
#   3. the time of haplo.glm's call beside the fit's and the whole run's.
# haplo.glm's haplo.em starts from random points, so its table (and with
# it which haplotypes pass 0.02) changes from call to call: SEEDS (default
# "1 2 3 4 5") seeds R for one call each.
#
#   bash bench/glm.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/hapfreq ] || { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build -j3 >/dev/null; }
cmake --build build -j3 --target glm_fixed_table >/dev/null
demo=${HLA_DEMO:-tests/data/hla_demo.geno}
out=bench/out/glm
mkdir -p "$out"
[ -s "$out/hla_demo.export.tsv" ] || Rscript -e "suppressMessages(library(haplo.stats)); data(hla.demo);
  write.table(hla.demo, '$out/hla_demo.export.tsv', sep='\t', quote=FALSE)" >/dev/null
python3 bench/glm_hla_demo.py "$demo" "$out/hla_demo.export.tsv" "$out"

compare() {  # PEER.txt OURS.txt: the largest relative differences of coefficients and of se
  python3 - "$1" "$2" <<'PY'
import sys
def terms(path, skip):
    t = {}
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if len(f) >= 3 and f[0] not in skip:
            t[f[0]] = (float(f[-2]), float(f[-1]))
    return t
peer = terms(sys.argv[1], {"base", "lnlike"})
ours = terms(sys.argv[2], {"base", "loglik"})
rename = {"(Intercept)": "intercept", "geno.rare": "rare"}
codes = [list(map(int, l.split("\t")[1].split())) for l in open(sys.argv[1].rsplit("/", 1)[0] + "/codes.tsv")]
def ours_name(name):
    if name in rename: return rename[name]
    if "-" not in name: return name
    return "-".join(str(codes[l].index(int(a)) + 1) for l, a in enumerate(name.split("-")))
dc = ds = 0.0
for name, (c, s) in peer.items():
    oc, os_ = ours[ours_name(name)]
    dc = max(dc, abs(oc - c) / abs(c)); ds = max(ds, abs(os_ - s) / s)
print("%.1e %.1e" % (dc, ds))
PY
}

printf '%-22s %-5s %-30s %-17s %-17s %-19s %-9s %-9s\n' case seed "62-2-7 coef (se), peer" "max rel d coef" "max rel d se" \
  "--frequencies d" "peer s" "fit s"
for fit in "gaussian additive resp" "binomial additive low" "gaussian dominant resp"; do
  read -r family effect column <<<"$fit"
  for seed in ${SEEDS:-1 2 3 4 5}; do
    Rscript bench/haplo_glm.R "$family" "$effect" 0.02 "$out/peer_freqs.tsv" "$seed" >"$out/peer.txt"
    python3 bench/glm_table.py "$out/codes.tsv" "$out/peer_freqs.tsv" init "$out/peer_init.tsv"
    GLM_EFFECT=$effect build/glm_fixed_table "$out/hla3.geno" "$out/peer_init.tsv" "$out/trait.tsv" "$column" \
      "$family" 0.02 male >"$out/ours.txt"
    read -r dc ds < <(compare "$out/peer.txt" "$out/ours.txt")
    # The program itself over the same table: --frequencies, then --glm.
    { printf 'L1\tL2\tL3\tfrequency\n'; tail -n +2 "$out/peer_init.tsv"; } >"$out/peer_table.tsv"
    build/hapfreq "$out/hla3.geno" "$out/fixed_report.txt" --frequencies "$out/peer_table.tsv" --missing use \
      --trait "$out/trait.tsv" --trait-column "$column" --trait-type "$family" --haplo-effect "$effect" \
      --covariates male --glm "$out/fixed_glm.tsv" --glm-min-frequency 0.02
    awk -F'\t' 'NR>1 && $1!="base"{n=($2=="NA")?$1:$2; gsub("~","-",n); print n"\t"$4"\t"$5}' \
      "$out/fixed_glm.tsv" >"$out/fixed.txt"
    read -r fc fs < <(compare "$out/peer.txt" "$out/fixed.txt")
    target=$(awk -F'\t' '$1=="62-2-7"{printf "%.5f (%.5f)", $2, $3}' "$out/peer.txt")
    peer_s=$(awk -F'\t' '$1=="lnlike"{print $4}' "$out/peer.txt")
    fit_s=$(awk -F'\t' '$1=="loglik"{print $10}' "$out/ours.txt")
    printf '%-22s %-5s %-30s %-17s %-17s %-19s %-9s %-9s\n' "$family/$effect" "$seed" "$target" "$dc" "$ds" \
      "$fc $fs" "$peer_s" "$fit_s"
  done
done

echo
printf '%-32s %-9s %-22s %-8s\n' "hapfreq's own estimate" "62-2-7" "coef (se)" "run s"
for fit in "gaussian additive resp" "binomial additive low" "gaussian dominant resp"; do
  read -r family effect column <<<"$fit"
  for mode in default --best; do
    extra=(); [ "$mode" = --best ] && extra=(--best)
    start=$(date +%s.%N)
    build/hapfreq "$out/hla3.geno" "$out/report.txt" --missing use "${extra[@]}" --trait "$out/trait.tsv" \
      --trait-column "$column" --trait-type "$family" --haplo-effect "$effect" --covariates male \
      --glm "$out/glm.tsv" --glm-min-frequency 0.02
    end=$(date +%s.%N)
    row=$(awk -F'\t' '$2=="10~2~1"{printf "%.5f (%.5f)", $4, $5}' "$out/glm.tsv")
    printf '%-32s %-9s %-22s %-8.3f\n' "$family/$effect $mode" "10~2~1" "${row:-pooled}" "$(echo "$end - $start" | bc)"
  done
done
