// A picture of a run: the most frequent haplotypes as bars (with their
// bootstrap intervals as whiskers) over a frequency axis, and the r²
// between loci as a heatmap, in one self-contained SVG (no fonts, scripts
// or images from elsewhere). Haplotypes of named alleles (HLA) are labelled
// in GL form; any other haplotype is drawn as a row of allele cells, one
// column per locus under the loci's names, so that haplotypes of hundreds
// of sites can be told apart at a glance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/tables.hpp"
#include "io/text_buffer.hpp"
#include "model/allele_order.hpp"
#include "model/haplotype.hpp"
#include "stats/intervals.hpp"
#include "stats/linkage.hpp"

namespace hapfreq {

// How many haplotypes the bars show at most.
inline constexpr int kPlottedHaplotypes = 20;

// The heatmap has at most this many cells a side: up to that many loci get
// a cell per locus; more are taken in consecutive blocks of
// ceil(loci / kHeatmapCells) loci, a cell per pair of blocks.
inline constexpr int kHeatmapCells = 200;

// The heatmap's cells, filled pair by pair. A cell holds the largest r² of
// the pairs of distinct loci between its two blocks (the largest, so that
// strong linkage stays visible however many loci share a cell); a cell of
// one locus with itself holds 1.
class HeatmapCells {
 public:
  explicit HeatmapCells(int loci);

  void add(const LocusPairLinkage& pair);

  int loci() const { return loci_; }
  int lociPerCell() const { return lociPerCell_; }
  int side() const { return side_; }
  double at(int row, int column) const {
    return r2_[static_cast<std::size_t>(row) * static_cast<std::size_t>(side_) + static_cast<std::size_t>(column)];
  }

  // What the cells of `loci` loci hold.
  static std::uint64_t bytesFor(int loci);

 private:
  int loci_;
  int lociPerCell_;
  int side_;
  std::vector<double> r2_;
};

struct PlotInput {
  const HapTable& table;
  const KeyDecoder& decoder;
  const TableLabels& labels;
  const HeatmapCells& r2;
  const RowIntervals* intervals = nullptr;  // whiskers, when bootstrapped
  // The line at the top: the input, the individuals used, the loci and the
  // settings that change the estimate.
  std::string caption;
  // Each locus's position on its contig (VCF sites), for the heatmap's
  // columns; empty when the input gives none.
  std::vector<long long> positions;
};

// The picture, handed to `out` in pieces of at most about 64 KiB, whatever
// the number of loci and haplotypes.
void writePlot(const TextSink& out, const PlotInput& input);

// What writing the picture of `loci` loci (of `alleles` alleles in all) and
// a table of `rows` rows holds beyond its input, for the memory budget.
std::uint64_t bytesOfPlotWriting(int loci, int rows, std::uint64_t alleles);

}  // namespace hapfreq
