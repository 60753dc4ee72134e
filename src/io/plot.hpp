// A picture of a run: the most frequent haplotypes as bars (with their
// bootstrap intervals as whiskers) and the r² between loci as a heatmap, in
// one self-contained SVG (no fonts, scripts or images from elsewhere).
#pragma once

#include <string>
#include <vector>

#include "io/tables.hpp"
#include "io/text_buffer.hpp"
#include "model/allele_order.hpp"
#include "model/haplotype.hpp"
#include "stats/linkage.hpp"

namespace hapfreq {

struct PlotInput {
  const HapTable& table;
  const KeyDecoder& decoder;
  const TableLabels& labels;
  const std::vector<LocusPairLinkage>& pairs;  // every pair of loci, in linkage() order
  const RowIntervals* intervals = nullptr;      // whiskers, when bootstrapped
};

// How many haplotypes the bars show at most.
inline constexpr int kPlottedHaplotypes = 20;

void writePlot(const TextSink& out, const PlotInput& input);

}  // namespace hapfreq
