#include "model/allele_order.hpp"

#include <algorithm>
#include <unordered_map>

namespace hapfreq {

AlleleOrder AlleleOrder::byCount(const std::vector<GenotypeClass>& classes, const std::vector<int>& classCount,
                                 const std::vector<int>& nAllele, const std::function<bool(int, int, int)>& before,
                                 const AmbiguousTypings* typings) {
  AlleleOrder order;
  order.loci_.resize(nAllele.size());
  for (std::size_t l = 0; l < nAllele.size(); ++l) {
    // Whole counts stay exact in a double, so complete typings order as
    // they would counted in integers.
    std::unordered_map<int, double> count;
    for (std::size_t c = 0; c < classes.size(); ++c) {
      const AllelePair stored = classes[c][l];
      if (AmbiguousTypings::isCode(stored)) {
        const std::span<const AllelePair> pairs = typings->pairsOf(stored);
        const double share = static_cast<double>(classCount[c]) / static_cast<double>(pairs.size());
        for (const AllelePair& p : pairs) {
          count[p.first] += share;
          count[p.second] += share;
        }
        continue;
      }
      for (const int a : {stored.first, stored.second}) {
        if (a != 0) count[a] += classCount[c];
      }
    }
    Locus& locus = order.loci_[l];
    for (const auto& [allele, n] : count) locus.byRank.push_back(allele);
    const int at = static_cast<int>(l);
    std::sort(locus.byRank.begin(), locus.byRank.end(), [&](int a, int b) {
      if (count[a] != count[b]) return count[a] > count[b];
      return before(at, a, b);
    });
    locus.occurring = locus.byRank;
    std::sort(locus.occurring.begin(), locus.occurring.end());
    locus.rankOf.resize(locus.occurring.size());
    for (std::size_t r = 0; r < locus.byRank.size(); ++r) {
      const auto at = std::lower_bound(locus.occurring.begin(), locus.occurring.end(), locus.byRank[r]);
      locus.rankOf[static_cast<std::size_t>(at - locus.occurring.begin())] = static_cast<int>(r) + 1;
    }
  }
  return order;
}

int AlleleOrder::toEstimation(int locus, int allele) const {
  if (identity() || allele <= 0) return allele;
  const Locus& l = loci_[static_cast<std::size_t>(locus)];
  const auto at = std::lower_bound(l.occurring.begin(), l.occurring.end(), allele);
  const auto below = at - l.occurring.begin();
  if (at != l.occurring.end() && *at == allele) return l.rankOf[static_cast<std::size_t>(below)];
  // The j-th allele that does not occur, after the k that do.
  return allele - static_cast<int>(below) + static_cast<int>(l.occurring.size());
}

int AlleleOrder::toInput(int locus, int allele) const {
  if (identity() || allele <= 0) return allele;
  const Locus& l = loci_[static_cast<std::size_t>(locus)];
  const int k = static_cast<int>(l.byRank.size());
  if (allele <= k) return l.byRank[static_cast<std::size_t>(allele) - 1];
  // The j-th allele that does not occur: j plus the occurring ones below it.
  int input = allele - k;
  for (const int occurring : l.occurring) {
    if (occurring > input) break;
    ++input;
  }
  return input;
}

std::vector<GenotypeClass> AlleleOrder::recode(const std::vector<GenotypeClass>& classes) const {
  std::vector<GenotypeClass> out = classes;
  recodeInPlace(out);
  return out;
}

void AlleleOrder::recodeInPlace(std::vector<GenotypeClass>& classes) const {
  if (identity()) return;
  for (GenotypeClass& g : classes) {
    for (std::size_t l = 0; l < g.size(); ++l) {
      g[l] = {toEstimation(static_cast<int>(l), g[l].first), toEstimation(static_cast<int>(l), g[l].second)};
    }
  }
}

void AlleleOrder::recodeInPlace(GenotypeData& data) const {
  if (identity()) return;
  recodeInPlace(data.classes);
  if (data.typings) {
    data.typings = std::make_shared<const AmbiguousTypings>(
        data.typings->renumbered([this](int locus, int allele) { return toEstimation(locus, allele); }));
  }
}

std::uint64_t AlleleOrder::bytesAtMost(std::size_t classes, const std::vector<int>& nAllele) {
  // An allocation's header and rounding.
  constexpr std::uint64_t kOverhead = 16;
  // A counted allele in the hash map: its node and its share of the buckets.
  constexpr std::uint64_t kPerCounted = 32 + 2 * sizeof(void*);
  std::uint64_t kept = 0;
  std::uint64_t counting = 0;
  for (const int n : nAllele) {
    // A class brings at most two alleles of a locus.
    const std::uint64_t occur =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(n), 2 * static_cast<std::uint64_t>(classes));
    // byRank grows by doubling to twice what it holds; occurring and rankOf
    // are made to size.
    kept += sizeof(Locus) + 4 * occur * sizeof(int) + 3 * kOverhead;
    counting = std::max(counting, occur * kPerCounted + kOverhead);
  }
  return kept + counting;
}

AlleleOrder AlleleOrder::of(AlleleOrdering ordering, const GenotypeData& data,
                            const std::vector<std::vector<std::string>>& labels) {
  if (ordering == AlleleOrdering::Input) return AlleleOrder();
  const auto before = [&labels](int locus, int a, int b) {
    if (labels.empty()) return a < b;
    const std::vector<std::string>& mine = labels[static_cast<std::size_t>(locus)];
    return mine[static_cast<std::size_t>(a) - 1] < mine[static_cast<std::size_t>(b) - 1];
  };
  return byCount(data.classes, data.classCount, data.nAllele, before, data.typingsOf());
}

}  // namespace hapfreq
