// Statistics of the loci themselves, beside the haplotype estimate:
// Hardy–Weinberg proportions of each locus, and linkage disequilibrium of
// each pair of loci estimated from those two loci alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hapfreq/hapfreq.hpp"
#include "hapfreq/outputs.hpp"

namespace hapfreq {

// How a locus's Hardy–Weinberg p-value was found.
enum class HweMethod {
  None,         // no typed individual: no test
  Monomorphic,  // one allele: nothing to test, p = 1
  Exact,        // two alleles: the exact test, summed over every heterozygote count
  MonteCarlo,   // three or more: random pairings of the alleles
};

// "none", "monomorphic", "exact", "monte-carlo".
const char* hweMethodName(HweMethod method);

struct HweOptions {
  // Random pairings per locus of three or more alleles; the p-value is
  // (1 + k) / (draws + 1), k counting the pairings no more likely than the
  // data, so its standard error is at most 0.5 / sqrt(draws).
  std::uint64_t draws = 100000;
  std::uint64_t seed = 1;  // draw block b of locus l takes the stream (seed, l, b)
  int threads = 1;         // 0: every core; the p-values are the same for every count
};

// The Hardy–Weinberg test of one locus over its typed individuals: those
// with both alleles typed there (an individual missing an allele of the
// locus, or typed ambiguously there, is left out of this locus alone; read
// with ReadOptions::missing Drop, one missing an allele anywhere is gone).
struct LocusHwe {
  int locus = 0;                       // from 0
  int typed = 0;                       // individuals counted
  int alleles = 0;                     // distinct alleles among them
  double observedHeterozygosity = 0.0; // heterozygotes / typed
  double expectedHeterozygosity = 0.0; // 1 - sum of squared allele shares
  double pValue = 0.0;                 // NaN for HweMethod::None
  HweMethod method = HweMethod::None;
  std::uint64_t draws = 0;             // Monte-Carlo draws made (0 for the others)
};

// One test per locus, in locus order. Throws UsageError for threads below 0.
std::vector<LocusHwe> hardyWeinberg(const Genotypes& genotypes, const HweOptions& options = {});

// locus, typed, alleles, observed_het, expected_het, p_value (NA without
// a test), method, draws: one line per locus.
void writeHweTable(const Genotypes& genotypes, const std::vector<LocusHwe>& tests, const TextSink& out);

// D', r² and Wn of every pair of loci (0-1, 0-2, ..., 1-2, ...), each pair
// from its own estimate over those two loci alone, with `settings`: every
// individual typed at both, and with MissingAlleles::Use those partly typed
// there. Genotypes read with ReadOptions::missing Drop have already lost
// every individual with a missing allele anywhere; read with Use (the
// default), an individual missing an allele at one locus still counts in
// the pairs of the others. Throws as estimate() does.
std::vector<LocusPairLinkage> pairwiseLinkage(const Genotypes& genotypes, const Settings& settings = {},
                                              const Callbacks& callbacks = {});

// The linkage table of `pairs` as writeLinkageTable writes it, without
// intervals.
void writeLinkageTable(const Genotypes& genotypes, const std::vector<LocusPairLinkage>& pairs, const TextSink& out);

}  // namespace hapfreq
