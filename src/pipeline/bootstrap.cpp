#include "pipeline/bootstrap.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/random.hpp"
#include "base/thread_pool.hpp"
#include "estimation/final_em.hpp"
#include "pipeline/resources.hpp"

namespace hapfreq {

namespace {

// One resampling of the individuals the run used, with replacement.
std::vector<std::size_t> drawIndividuals(const std::vector<std::size_t>& used, SeededStream& stream) {
  std::vector<std::size_t> drawn;
  drawn.reserve(used.size());
  for (std::size_t i = 0; i < used.size(); ++i) {
    const std::size_t pick = std::min(used.size() - 1, static_cast<std::size_t>(stream.uniform() * static_cast<double>(used.size())));
    drawn.push_back(used[pick]);
  }
  return drawn;
}

// What one replicate may need, judged by the run itself: its genotypes, two
// blocks of the size of the final one, and its largest step or final EM.
std::uint64_t replicateBytes(const GenotypeData& data, const Estimate& main) {
  const std::uint64_t finalEm = static_cast<std::uint64_t>(main.finalEmOutcome.pairs) * kBytesPerFinalPair;
  return kFixedAllowance + bytesOfGenotypes(data) + 2 * bytesOfBlock(main.block) +
         std::max(main.largestStepBytes, finalEm);
}

void addInterval(std::vector<double>& low, std::vector<double>& high, const std::vector<double>& values) {
  low.push_back(quantile(values, 0.025));
  high.push_back(quantile(values, 0.975));
}

}  // namespace

double quantile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double h = static_cast<double>(values.size() - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (h - static_cast<double>(lo)) * (values[hi] - values[lo]);
}

BootstrapSummary bootstrap(const GenotypeData& data, const RunOptions& options, const Estimate& main,
                           const KeyDecoder& decoder, const ThreadPool& threads, const ProgressSink& progress) {
  const int replicates = options.bootstrap;
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < data.classOfSample.size(); ++i) {
    if (!data.classOfSample[i].isNone()) used.push_back(i);
  }
  const HapTable& table = main.block.table;
  const std::size_t rows = static_cast<std::size_t>(table.rowCount());
  // Replicates side by side as far as the budget holds them together; each
  // is held to its share.
  int together = std::min(threads.threads(), replicates);
  if (options.maxMemory > 0) {
    const std::uint64_t fit = options.maxMemory / std::max<std::uint64_t>(1, replicateBytes(data, main));
    together = static_cast<int>(std::clamp<std::uint64_t>(fit, 1, static_cast<std::uint64_t>(together)));
  }
  RunOptions each = options;
  if (options.maxMemory > 0) each.maxMemory = options.maxMemory / static_cast<std::uint64_t>(together);
  each.progress = false;

  std::vector<std::vector<double>> frequency(static_cast<std::size_t>(replicates), std::vector<double>(rows, 0.0));
  std::vector<std::vector<LocusPairLinkage>> pairs(static_cast<std::size_t>(replicates));
  std::atomic<int> done{0};
  threads.forEachOnThread(static_cast<std::size_t>(replicates), together, [&](std::size_t k, int) {
    SeededStream stream(options.finalSettings.seed, RandomUse::Bootstrap, k);
    const GenotypeData sample = individualsOf(data, drawIndividuals(used, stream));
    const Estimate estimated = estimate(sample, each, {}, nullptr, &threads);
    const HapTable& mine = estimated.block.table;
    for (std::size_t r = 0; r < rows; ++r) {
      const Row row = mine.findRow(table.key(Row::of(r)));
      if (row.isNone()) continue;
      frequency[k][r] = mine.frequency(row);
    }
    pairs[k] = linkage(mine, decoder, data.nloci);
    const int finished = ++done;
    if (progress) {
      progress("bootstrap replicate " + std::to_string(k + 1) + " done: " + std::to_string(finished) + " of " +
               std::to_string(replicates) + " (" + std::to_string(100 * finished / replicates) + "%)");
    }
  });

  BootstrapSummary out;
  out.replicates = replicates;
  std::vector<double> values(static_cast<std::size_t>(replicates));
  for (std::size_t r = 0; r < rows; ++r) {
    int support = 0;
    // A kept haplotype's frequency is above the pruning threshold, an
    // absent one's is 0.
    for (std::size_t k = 0; k < values.size(); ++k) {
      values[k] = frequency[k][r];
      support += values[k] > 0.0 ? 1 : 0;
    }
    addInterval(out.rows.low, out.rows.high, values);
    out.rows.support.push_back(static_cast<double>(support) / static_cast<double>(replicates));
  }
  const std::size_t nPairs = pairs.empty() ? 0 : pairs[0].size();
  for (std::size_t p = 0; p < nPairs; ++p) {
    std::vector<double> d(values.size()), r2(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
      d[k] = pairs[k][p].dPrime;
      r2[k] = pairs[k][p].r2;
    }
    addInterval(out.pairs.dPrimeLow, out.pairs.dPrimeHigh, d);
    addInterval(out.pairs.r2Low, out.pairs.r2High, r2);
  }
  return out;
}

}  // namespace hapfreq
