#include "model/grouping.hpp"

namespace hapfreq {

namespace {

int groupCountOf(int alleles, int groupSize) {
  return alleles / groupSize + (alleles % groupSize != 0 ? 1 : 0);
}

}  // namespace

AlleleGrouping::AlleleGrouping(const std::vector<int>& nAllele)
    : nAllele_(nAllele), groupSize_(nAllele.size(), 1), groupCount_(nAllele.size()) {
  for (std::size_t l = 0; l < nAllele_.size(); ++l) {
    while (static_cast<double>(nAllele_[l]) / groupSize_[l] > 3.0 && groupSize_[l] != 8) {
      groupSize_[l] *= 2;
    }
    groupCount_[l] = groupCountOf(nAllele_[l], groupSize_[l]);
  }
  prevGroupCount_ = groupCount_;
}

bool AlleleGrouping::needsRefinement(int first, int last) const {
  for (int l = first; l <= last; ++l) {
    if (groupSize_[l] != 1) return true;
  }
  return false;
}

std::vector<int> AlleleGrouping::halveGroups(int first, int last) {
  std::vector<int> splitFactor(static_cast<std::size_t>(last - first + 1), 1);
  for (int l = first; l <= last; ++l) {
    if (groupSize_[l] > 1) {
      groupSize_[l] /= 2;
      splitFactor[l - first] = 2;
    }
    groupCount_[l] = groupCountOf(nAllele_[l], groupSize_[l]);
  }
  return splitFactor;
}

void AlleleGrouping::commitPass(int first, int last) {
  for (int l = first; l <= last; ++l) prevGroupCount_[l] = groupCount_[l];
}

}  // namespace hapfreq
