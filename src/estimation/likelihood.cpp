#include "estimation/likelihood.hpp"

#include <cmath>

namespace hapfreq {

double logLikelihood(const Block& block, const ClassCounts& counts) {
  double total = 0.0;
  for (int c = 0; c < counts.nClass(); ++c) {
    double probability = 0.0;
    for (const RowPair& p : block.lists[c]) {
      const double product = block.table.frequency(p.first) * block.table.frequency(p.second);
      probability += p.first == p.second ? product : 2.0 * product;
    }
    total += counts.classCount[c] * std::log(probability);
  }
  return total;
}

}  // namespace hapfreq
