// What every estimator reads about the genotype classes.
#pragma once

#include <vector>

namespace hapfreq {

struct ClassCounts {
  std::vector<int> classCount;  // individuals per genotype class
  int totalCount = 0;           // individuals with complete data
  int nClass() const { return static_cast<int>(classCount.size()); }
};

}  // namespace hapfreq
