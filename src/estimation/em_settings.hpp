// What a user sets for every EM of a run: plain values, copied freely.
#pragma once

#include <cstdint>

namespace hapfreq {

struct EmSettings {
  int maxIterations = 20;         // the last update is made at this iteration
  double tolerance = 0.0001;      // stop once sqrt(summed squared change) <= tolerance
  double minFrequency = 0.00001;  // only frequencies strictly above survive, in every EM of the run
};

// The final EM over all loci, after the last ligation. It prunes at the
// run's EmSettings::minFrequency, given to it beside these.
struct FinalEmSettings {
  double tolerance = 1e-5;   // stop once an iteration changes the log-likelihood by at most this
  int maxIterations = 2000;  // iterations at most per start (each about three updates)
  int starts = 1;  // 0: chosen by the sample's and the EM's size (3 to 200)
  std::uint64_t seed = 1;
  // Above 0: after convergence, every haplotype without which the
  // log-likelihood would lose less than this (other frequencies held) is
  // dropped and the EM converges again on the rest, until none is; no
  // genotype loses its last pair to it.
  double pruneLoss = 0.0;
};

}  // namespace hapfreq
