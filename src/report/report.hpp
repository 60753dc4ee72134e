// The run's report: the final haplotypes with their frequencies, then every
// individual's haplotype pairs with a posterior share above the threshold.
#pragma once

#include <ostream>
#include <vector>

#include "model/haplotype.hpp"

namespace hapfreq {

struct ReportInput {
  const Block& block;                // final block: keys over every segment
  const std::vector<int>& classOfSample;
  const SegmentBounds& bounds;
  const std::vector<int>& nAllele;
  double minShare = 0.1;             // pairs are listed when their share is strictly above
};

void writeReport(std::ostream& out, const ReportInput& input);

}  // namespace hapfreq
