#include "stats/hardy_weinberg.hpp"

#include <algorithm>
#include <cmath>

#include "base/random.hpp"
#include "base/thread_pool.hpp"

namespace hapfreq {

double biallelicExactP(std::int64_t n, std::int64_t rareCopies, std::int64_t heterozygotes) {
  if (n <= 0) return 1.0;
  const std::int64_t copies = std::min(rareCopies, 2 * n - rareCopies);
  if (copies <= 0) return 1.0;
  // The heterozygote count has the parity of the rare copies and runs up to
  // their number; it starts at the count nearest the mode and goes out both
  // ways, so that no term underflows before the large ones are reached.
  std::vector<double> probability(static_cast<std::size_t>(copies) + 1, 0.0);
  std::int64_t mid = copies * (2 * n - copies) / (2 * n);
  if ((mid % 2) != (copies % 2)) ++mid;
  probability[static_cast<std::size_t>(mid)] = 1.0;
  double sum = 1.0;
  {
    double rareHomozygotes = static_cast<double>((copies - mid) / 2);
    double commonHomozygotes = static_cast<double>(n - mid) - rareHomozygotes;
    for (std::int64_t h = mid; h > 1; h -= 2) {
      const auto at = static_cast<std::size_t>(h);
      const double hd = static_cast<double>(h);
      probability[at - 2] = probability[at] * hd * (hd - 1.0) / (4.0 * (rareHomozygotes + 1.0) * (commonHomozygotes + 1.0));
      sum += probability[at - 2];
      rareHomozygotes += 1.0;
      commonHomozygotes += 1.0;
    }
  }
  {
    double rareHomozygotes = static_cast<double>((copies - mid) / 2);
    double commonHomozygotes = static_cast<double>(n - mid) - rareHomozygotes;
    for (std::int64_t h = mid; h <= copies - 2; h += 2) {
      const auto at = static_cast<std::size_t>(h);
      const double hd = static_cast<double>(h);
      probability[at + 2] = probability[at] * 4.0 * rareHomozygotes * commonHomozygotes / ((hd + 2.0) * (hd + 1.0));
      sum += probability[at + 2];
      rareHomozygotes -= 1.0;
      commonHomozygotes -= 1.0;
    }
  }
  if (heterozygotes < 0 || heterozygotes > copies || (heterozygotes % 2) != (copies % 2)) return 0.0;
  const double observed = probability[static_cast<std::size_t>(heterozygotes)];
  const double limit = observed * (1.0 + kHweTieTolerance);
  double p = 0.0;
  for (std::int64_t h = copies % 2; h <= copies; h += 2) {
    const double ph = probability[static_cast<std::size_t>(h)];
    if (ph <= limit) p += ph;
  }
  return std::min(1.0, p / sum);
}

double genotypeLogWeight(std::span<const std::int64_t> counts, int alleles) {
  const auto k = static_cast<std::size_t>(alleles);
  double weight = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = i; j < k; ++j) {
      const std::int64_t c = counts[i * k + j];
      if (c == 0) continue;
      if (i != j) weight += static_cast<double>(c) * std::log(2.0);
      weight -= std::lgamma(static_cast<double>(c) + 1.0);
    }
  }
  return weight;
}

namespace {

// One block of draws from its own stream; `chromosomes` is the block's own
// copy, shuffled in place draw after draw (each draw a uniform pairing
// whatever order the previous one left).
std::uint64_t drawBlock(std::vector<int>& chromosomes, int alleles, double limit, std::uint64_t draws,
                        SeededStream& stream, const std::vector<double>& logFactorial) {
  const auto k = static_cast<std::size_t>(alleles);
  std::vector<std::int64_t> counts(k * k, 0);
  std::vector<std::size_t> touched;
  std::uint64_t atMost = 0;
  const std::size_t size = chromosomes.size();
  for (std::uint64_t d = 0; d < draws; ++d) {
    for (std::size_t i = size; i > 1; --i) {
      const auto j = static_cast<std::size_t>(stream.below(i));
      std::swap(chromosomes[i - 1], chromosomes[j]);
    }
    touched.clear();
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      const auto a = static_cast<std::size_t>(std::min(chromosomes[i], chromosomes[i + 1]));
      const auto b = static_cast<std::size_t>(std::max(chromosomes[i], chromosomes[i + 1]));
      if (counts[a * k + b]++ == 0) touched.push_back(a * k + b);
    }
    // The cells in increasing order, so the sum is formed as the observed
    // table's is.
    std::sort(touched.begin(), touched.end());
    double weight = 0.0;
    for (const std::size_t cell : touched) {
      const std::int64_t c = counts[cell];
      if (cell / k != cell % k) weight += static_cast<double>(c) * std::log(2.0);
      weight -= logFactorial[static_cast<std::size_t>(c)];
      counts[cell] = 0;
    }
    if (weight <= limit) ++atMost;
  }
  return atMost;
}

}  // namespace

std::uint64_t monteCarloAtMost(std::span<const int> chromosomes, int alleles, double observed, std::uint64_t draws,
                               std::uint64_t seed, std::uint64_t locus, const ThreadPool* threads) {
  if (draws == 0) return 0;
  // ln(n!) by lgamma, as genotypeLogWeight forms the observed weight, so an
  // observed table drawn again weighs exactly the same.
  std::vector<double> logFactorial(chromosomes.size() / 2 + 1);
  for (std::size_t c = 0; c < logFactorial.size(); ++c) logFactorial[c] = std::lgamma(static_cast<double>(c) + 1.0);
  const double limit = observed + std::log1p(kHweTieTolerance);
  const std::uint64_t blocks = (draws + kHweDrawsPerStream - 1) / kHweDrawsPerStream;
  std::vector<std::uint64_t> counted(static_cast<std::size_t>(blocks), 0);
  const auto block = [&](std::size_t b) {
    std::vector<int> mine(chromosomes.begin(), chromosomes.end());
    const std::uint64_t first = static_cast<std::uint64_t>(b) * kHweDrawsPerStream;
    const std::uint64_t n = std::min(kHweDrawsPerStream, draws - first);
    SeededStream stream(seed, RandomUse::HardyWeinberg, (locus << 32) ^ static_cast<std::uint64_t>(b));
    counted[b] = drawBlock(mine, alleles, limit, n, stream, logFactorial);
  };
  if (threads != nullptr && threads->threads() > 1) {
    threads->forEach(static_cast<std::size_t>(blocks), block);
  } else {
    for (std::size_t b = 0; b < counted.size(); ++b) block(b);
  }
  std::uint64_t total = 0;
  for (const std::uint64_t c : counted) total += c;
  return total;
}

}  // namespace hapfreq
