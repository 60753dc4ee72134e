// Checks that two sets of genotypes are the same as reading guarantees them,
// for the tests of every reader.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "model/genotype_data.hpp"

namespace hapfreq {

// Each individual's class, -1 for one left out.
inline std::vector<int> classNumbers(const GenotypeData& d) {
  std::vector<int> out;
  for (const ClassId c : d.classOfSample) out.push_back(c.isNone() ? -1 : c.value());
  return out;
}

// Everything reading guarantees of two sets of genotypes is the same: the
// classes in their order, their counts, who is in which, and the totals.
inline void expectSameGenotypes(const GenotypeData& got, const GenotypeData& expected) {
  EXPECT_EQ(got.nloci, expected.nloci);
  EXPECT_EQ(got.nAllele, expected.nAllele);
  EXPECT_EQ(got.nSample, expected.nSample);
  EXPECT_EQ(got.classes, expected.classes);
  EXPECT_EQ(got.classCount, expected.classCount);
  EXPECT_EQ(classNumbers(got), classNumbers(expected));
  EXPECT_EQ(got.totalCount, expected.totalCount);
  EXPECT_EQ(got.completeCount, expected.completeCount);
}

}  // namespace hapfreq
