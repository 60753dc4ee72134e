#!/usr/bin/env python3
"""Simulated registry donors typed as registries type them, and their truth.

    python3 bench/registry_sim.py DONORS SEED OUT_PREFIX [FREQS [PATIENTS]]

FREQS: a five-locus haplotype table, lines HAPLOTYPE,1,FREQUENCY with the
haplotype as A*01:01~C*07:01~B*08:01~DRB1*03:01~DQB1*02:01 (default
/work/shared/data/cau_5locus.freqs.gz, gzip or plain). PATIENTS: GL lines
ID%GL whose typings give the allele lists (default
/work/shared/data/registry_patients.gl.txt.gz).

Each donor carries two haplotypes drawn from FREQS (frequencies taken
relative to their sum). Each of its true alleles is typed as an allele
list drawn, occurrence by occurrence, from the lists the patients' typings
hold at that locus that contain the allele: so a list common among the
patients is drawn as often, and an allele the patients mostly type alone
stays mostly exact. An allele no patient's list contains is typed exactly.
C is untyped in 80 % of the donors and DQB1 in 85 %, each donor drawn
independently; an untyped locus is left out of the GL string.

Writes, all with the same donors (IDs D000001...) unless said:
  OUT_PREFIX.lists.gl    the typings with their lists
  OUT_PREFIX.exact.gl    the true alleles at the same typed loci
  OUT_PREFIX.dropped.gl  only the donors none of whose typings is a list
  OUT_PREFIX.first.gl    each list replaced by its first allele
  OUT_PREFIX.truth.tsv   haplotype<TAB>frequency of the 2N drawn haplotypes
Everything depends on SEED alone.
"""
import collections
import gzip
import itertools
import random
import sys

LOCI = ["A", "C", "B", "DRB1", "DQB1"]
UNTYPED = {"C": 0.80, "DQB1": 0.85}
DEFAULT_FREQS = "/work/shared/data/cau_5locus.freqs.gz"
DEFAULT_PATIENTS = "/work/shared/data/registry_patients.gl.txt.gz"


def open_text(path):
    return gzip.open(path, "rt") if path.endswith(".gz") else open(path)


def locus_of(name):
    return name.split("*", 1)[0].removeprefix("HLA-")


def read_haplotypes(path):
    haplotypes, weights = [], []
    with open_text(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            parts = line.split(",")
            if len(parts) != 3:
                sys.exit("%s:%d: not HAPLOTYPE,1,FREQUENCY" % (path, number))
            alleles = parts[0].split("~")
            if [locus_of(a) for a in alleles] != LOCI:
                sys.exit("%s:%d: the haplotype's loci are not %s" % (path, number, "~".join(LOCI)))
            haplotypes.append(tuple(alleles))
            weights.append(float(parts[2]))
    return haplotypes, weights


def read_patient_lists(path):
    """Per locus, every list a patient's chromosome carries there, in file order."""
    lists = collections.defaultdict(list)
    with open_text(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            _, gl = line.split("%", 1)
            for block in gl.split("^"):
                if "|" in block or "~" in block:
                    sys.exit("%s:%d: alternative genotypes or phased typings are not used here" % (path, number))
                for chromosome in block.split("+"):
                    names = tuple(chromosome.split("/"))
                    lists[locus_of(names[0])].append(names)
    return lists


def lists_by_allele(lists):
    """Per locus and allele, the lists (occurrences) that contain it."""
    out = {}
    for locus, occurrences in lists.items():
        containing = collections.defaultdict(list)
        for names in occurrences:
            for name in names:
                containing[name].append(names)
        out[locus] = containing
    return out


def gl_line(donor_id, typings):
    """typings: per typed locus, its two chromosomes' lists (tuples)."""
    blocks = ["+".join("/".join(names) for names in pair) for pair in typings]
    return donor_id + "%" + "^".join(blocks) + "\n"


def main():
    if len(sys.argv) not in (4, 5, 6):
        sys.exit(__doc__)
    donors, seed, prefix = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    freqs = sys.argv[4] if len(sys.argv) > 4 else DEFAULT_FREQS
    patients = sys.argv[5] if len(sys.argv) > 5 else DEFAULT_PATIENTS
    haplotypes, weights = read_haplotypes(freqs)
    containing = lists_by_allele(read_patient_lists(patients))
    rng = random.Random(seed)
    cumulative = list(itertools.accumulate(weights))
    drawn = rng.choices(haplotypes, cum_weights=cumulative, k=2 * donors)

    files = {kind: open("%s.%s.gl" % (prefix, kind), "w") for kind in ("lists", "exact", "dropped", "first")}
    with_lists = 0
    for d in range(donors):
        donor_id = "D%06d" % (d + 1)
        pair = (drawn[2 * d], drawn[2 * d + 1])
        typed, exact, first = [], [], []
        for l, locus in enumerate(LOCI):
            if rng.random() < UNTYPED.get(locus, 0.0):
                continue
            sides = []
            for haplotype in pair:
                allele = haplotype[l]
                candidates = containing.get(locus, {}).get(allele)
                sides.append(rng.choice(candidates) if candidates else (allele,))
            typed.append(sides)
            exact.append([(haplotype[l],) for haplotype in pair])
            first.append([names[:1] for names in sides])
        files["lists"].write(gl_line(donor_id, typed))
        files["exact"].write(gl_line(donor_id, exact))
        files["first"].write(gl_line(donor_id, first))
        if any(len(names) > 1 for sides in typed for names in sides):
            with_lists += 1
        else:
            files["dropped"].write(gl_line(donor_id, typed))
    for f in files.values():
        f.close()

    counts = collections.Counter(drawn)
    with open(prefix + ".truth.tsv", "w") as f:
        f.write("haplotype\tfrequency\n")
        for haplotype, count in sorted(counts.items(), key=lambda item: (-item[1], item[0])):
            f.write("%s\t%.17g\n" % ("~".join(haplotype), count / (2 * donors)))
    print("%d donors (%d with a list), %d distinct haplotypes: %s.*" % (donors, with_lists, len(counts), prefix))


if __name__ == "__main__":
    main()
