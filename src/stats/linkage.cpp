#include "stats/linkage.hpp"

#include <algorithm>
#include <cmath>

namespace hapfreq {

namespace {

// The alleles present at one locus, in increasing number, and each row's
// place among them.
struct LocusAlleles {
  std::vector<int> present;
  std::vector<double> frequency;
  std::vector<std::size_t> ofRow;
};

LocusAlleles allelesAt(const std::vector<std::vector<int>>& rowAlleles, const std::vector<double>& f, int locus) {
  LocusAlleles out;
  for (const std::vector<int>& row : rowAlleles) out.present.push_back(row[static_cast<std::size_t>(locus)]);
  std::sort(out.present.begin(), out.present.end());
  out.present.erase(std::unique(out.present.begin(), out.present.end()), out.present.end());
  out.frequency.assign(out.present.size(), 0.0);
  for (std::size_t r = 0; r < rowAlleles.size(); ++r) {
    const int allele = rowAlleles[r][static_cast<std::size_t>(locus)];
    const std::size_t i = static_cast<std::size_t>(
        std::lower_bound(out.present.begin(), out.present.end(), allele) - out.present.begin());
    out.ofRow.push_back(i);
    out.frequency[i] += f[r];
  }
  return out;
}

LocusPairLinkage pairLinkage(const LocusAlleles& a, const LocusAlleles& b, const std::vector<double>& f) {
  LocusPairLinkage out;
  const std::size_t k = a.present.size();
  const std::size_t l = b.present.size();
  if (k < 2 || l < 2) return out;
  std::vector<double> joint(k * l, 0.0);
  for (std::size_t r = 0; r < f.size(); ++r) joint[a.ofRow[r] * l + b.ofRow[r]] += f[r];
  double dPrime = 0.0;
  double chi = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    const double p = a.frequency[i];
    for (std::size_t j = 0; j < l; ++j) {
      const double q = b.frequency[j];
      const double d = joint[i * l + j] - p * q;
      const double dMax = d > 0.0 ? std::min(p * (1.0 - q), (1.0 - p) * q) : std::min(p * q, (1.0 - p) * (1.0 - q));
      if (dMax > 0.0) dPrime += p * q * (std::fabs(d) / dMax);
      if (p * q > 0.0) chi += d * d / (p * q);
    }
  }
  out.dPrime = dPrime;
  out.r2 = chi / static_cast<double>(std::min(k, l) - 1);
  return out;
}

}  // namespace

void visitLinkage(const HapTable& table, const KeyDecoder& decoder, int loci,
                  const std::function<void(const LocusPairLinkage&)>& visit) {
  std::vector<std::vector<int>> rowAlleles;
  std::vector<double> f;
  double total = 0.0;
  for (const Row r : table.rows()) {
    rowAlleles.push_back(decoder.alleles(table.key(r)));
    f.push_back(table.frequency(r));
    total += table.frequency(r);
  }
  if (!(total > 0.0)) {
    for (int x = 0; x < loci; ++x) {
      for (int y = x + 1; y < loci; ++y) visit({x, y, 0.0, 0.0});
    }
    return;
  }
  for (double& v : f) v /= total;
  std::vector<LocusAlleles> at;
  for (int locus = 0; locus < loci; ++locus) at.push_back(allelesAt(rowAlleles, f, locus));
  for (int x = 0; x < loci; ++x) {
    for (int y = x + 1; y < loci; ++y) {
      LocusPairLinkage pair = pairLinkage(at[static_cast<std::size_t>(x)], at[static_cast<std::size_t>(y)], f);
      pair.first = x;
      pair.second = y;
      visit(pair);
    }
  }
}

std::vector<LocusPairLinkage> linkage(const HapTable& table, const KeyDecoder& decoder, int loci) {
  std::vector<LocusPairLinkage> out;
  visitLinkage(table, decoder, loci, [&out](const LocusPairLinkage& pair) { out.push_back(pair); });
  return out;
}

}  // namespace hapfreq
