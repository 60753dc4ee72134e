// The log-likelihood of the genotypes under a block's frequencies.
#pragma once

#include "estimation/estimation_input.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// Sum over the individuals used of the log of the summed probability of the
// ordered haplotype pairs compatible with their genotype: f(a)·f(b) twice for
// a heterozygous pair, f(a)² for a homozygous one. Pairs with a haplotype
// that did not survive count 0. -infinity when some class has no pair left.
double logLikelihood(const Block& block, const ClassCounts& counts);

}  // namespace hapfreq
