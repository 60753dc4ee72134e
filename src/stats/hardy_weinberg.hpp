// Exact tests of Hardy–Weinberg proportions at one locus, given the
// locus's typed genotypes. Both tests condition on the allele counts: under
// Hardy–Weinberg the 2n alleles are paired at random into n genotypes, so a
// table of genotype counts n_ij has probability
//   n! * prod_i(n_i!) * 2^H / ((2n)! * prod_{i<=j}(n_ij!)),
// H being the heterozygotes; the p-value is the probability of every table
// no more likely than the one observed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace hapfreq {

class ThreadPool;

// A table counts as no more likely than the observed one when its
// probability is at most the observed one's times (1 + kHweTieTolerance):
// tables of equal probability computed by different roundings still tie.
inline constexpr double kHweTieTolerance = 1e-7;

// Draws of the Monte-Carlo test per random stream: draw block b of locus l
// takes the stream (seed, l, b), so the draws are the same whatever the
// thread count.
inline constexpr std::uint64_t kHweDrawsPerStream = 1024;

// The exact test of two alleles (Wigginton, Cutler and Abecasis 2005): n
// typed individuals, `rareCopies` copies of one allele among their 2n
// (either allele may be given), `heterozygotes` of them heterozygous. The
// distribution of the heterozygote count is built by their recurrence
// outward from its mode and normalised; the p-value sums the probabilities,
// in increasing heterozygote count, of the counts no more likely than the
// one observed (capped at 1).
double biallelicExactP(std::int64_t n, std::int64_t rareCopies, std::int64_t heterozygotes);

// The log of a genotype table's probability up to the terms fixed by the
// allele counts: H ln 2 - sum_{i<=j} ln(n_ij!). `counts` is K x K
// (counts[i * K + j] for i <= j; the rest is ignored).
double genotypeLogWeight(std::span<const std::int64_t> counts, int alleles);

// The Monte-Carlo exact test: `draws` random pairings of the alleles in
// `chromosomes` (2n alleles, each from 0 to alleles-1) into n genotypes;
// returns how many have a log weight at most `observed` plus the tie
// tolerance. Draw blocks are spread over `threads` when given.
std::uint64_t monteCarloAtMost(std::span<const int> chromosomes, int alleles, double observed, std::uint64_t draws,
                               std::uint64_t seed, std::uint64_t locus, const ThreadPool* threads);

}  // namespace hapfreq
