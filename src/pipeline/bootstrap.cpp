#include "pipeline/bootstrap.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include "hapfreq/errors.hpp"
#include "base/random.hpp"
#include "base/sizes.hpp"
#include "base/thread_pool.hpp"
#include "estimation/final_em.hpp"
#include "pipeline/memory_plan.hpp"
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

// What one replicate may need beside what the run holds, judged by the run
// itself: its genotypes, two blocks of the size of the final one, and its
// largest step or final EM (pairs and candidates, with the frequency
// vectors of the starts it may run side by side, as the final EM counts
// them).
std::uint64_t replicateBytes(const GenotypeData& data, const Estimate& main, const EstimationOptions& options,
                             int threads) {
  std::uint64_t finalEm = 0;
  if (main.finalEm) {
    const int startsAtMost = options.finalSettings.starts > 0 ? options.finalSettings.starts : kMostAutomaticStarts;
    const auto concurrent = static_cast<std::uint64_t>(std::min(threads, startsAtMost));
    finalEm = main.finalEmOutcome.pairs * kBytesPerFinalPair +
              main.finalEmOutcome.candidates * (kBytesPerFinalCandidate + kBytesPerStartCandidate * concurrent);
  }
  return bytesOfGenotypes(data) + 2 * bytesOfBlock(main.block) + std::max(main.largestStepBytes, finalEm);
}

// A replicate's table for linkage may hold more haplotypes than the run's:
// room for a quarter more is set aside for each.
std::uint64_t replicateTableBytes(const LinkageTable& point) { return point.bytes() + point.bytes() / 4; }

void setIntervals(LinkageLine& line, const Interval& dPrime, const Interval& r2) {
  line.dPrimeLow = dPrime.low;
  line.dPrimeHigh = dPrime.high;
  line.r2Low = r2.low;
  line.r2High = r2.high;
}

// Pairs of loci in each batch of linkage lines, and in each piece of work.
constexpr std::size_t kLinkageBatch = std::size_t{1} << 14;
constexpr std::size_t kLinkageChunk = 64;

}  // namespace

std::uint64_t linkageWritingBytes(int replicates, int threads) {
  const auto perThread = 2 * static_cast<std::uint64_t>(replicates) * sizeof(double) + (std::uint64_t{64} << 10);
  return kLinkageBatch * (sizeof(LinkageLine) + 2 * sizeof(int)) + static_cast<std::uint64_t>(threads) * perThread;
}

LinkageLines linkageLines(const LinkageTable& point, const BootstrapSummary* replicates, const ThreadPool& threads) {
  struct Scratch {
    LinkageScratch linkage;
    std::vector<double> dPrime, r2;
  };
  struct State {
    int x = 0;
    std::size_t first = 0;  // the number of the batch's first pair
    std::vector<std::pair<int, int>> pairs;
    std::vector<Scratch> scratch;
  };
  auto state = std::make_shared<State>();
  state->scratch.resize(static_cast<std::size_t>(threads.threads()));
  return [&point, replicates, &threads, state](std::vector<LinkageLine>& lines) {
    const int loci = point.loci();
    State& s = *state;
    s.pairs.clear();
    // Whole rows of pairs (x, every y > x) until the batch is full.
    while (s.x < loci && s.pairs.size() < kLinkageBatch) {
      for (int y = s.x + 1; y < loci; ++y) s.pairs.emplace_back(s.x, y);
      ++s.x;
    }
    if (s.pairs.empty()) return false;
    const std::size_t first = s.first;
    s.first += s.pairs.size();
    lines.assign(s.pairs.size(), LinkageLine{});
    const std::size_t chunks = (s.pairs.size() + kLinkageChunk - 1) / kLinkageChunk;
    threads.forEachOnThread(chunks, threads.threads(), [&](std::size_t c, int thread) {
      Scratch& mine = s.scratch[static_cast<std::size_t>(thread)];
      for (std::size_t i = c * kLinkageChunk; i < std::min(s.pairs.size(), (c + 1) * kLinkageChunk); ++i) {
        const auto [x, y] = s.pairs[i];
        LinkageLine& line = lines[i];
        line.value = point.pair(x, y, mine.linkage);
        if (replicates == nullptr) continue;
        if (replicates->tables.empty()) {
          const auto of = [](double estimate, const TailValues& tails, std::size_t p) {
            return basicInterval(estimate, tails.quantile(p, kLowQuantile), tails.quantile(p, kHighQuantile));
          };
          setIntervals(line, of(line.value.dPrime, *replicates->dPrimeTails, first + i),
                       of(line.value.r2, *replicates->r2Tails, first + i));
          continue;
        }
        mine.dPrime.clear();
        mine.r2.clear();
        for (const LinkageTable& t : replicates->tables) {
          const LocusPairLinkage v = t.pair(x, y, mine.linkage);
          mine.dPrime.push_back(v.dPrime);
          mine.r2.push_back(v.r2);
        }
        std::sort(mine.dPrime.begin(), mine.dPrime.end());
        std::sort(mine.r2.begin(), mine.r2.end());
        const auto of = [](double estimate, const std::vector<double>& sorted) {
          return basicInterval(estimate, quantileOfSorted(sorted, kLowQuantile), quantileOfSorted(sorted, kHighQuantile));
        };
        setIntervals(line, of(line.value.dPrime, mine.dPrime), of(line.value.r2, mine.r2));
      }
    });
    return true;
  };
}

BootstrapSummary bootstrap(const GenotypeData& data, const EstimationOptions& options, int replicates,
                           const Estimate& main,
                           const KeyDecoder& decoder, const ThreadPool& threads, const ProgressSink& progress,
                           bool rows, const LinkageTable* point) {
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < data.classOfSample.size(); ++i) {
    if (!data.classOfSample[i].isNone()) used.push_back(i);
  }
  const HapTable& table = main.block.table;
  const std::size_t rowCount = rows ? static_cast<std::size_t>(table.rowCount()) : 0;

  // What the outputs need of the replicates is held until the end: the
  // tails of each row's frequencies, and each replicate's table for
  // linkage; and which replicates are still to run, a bit each. All are
  // counted before anything of them is made.
  const std::uint64_t tailBytes = TailValues::bytesFor(rowCount, replicates) + rowCount * sizeof(int) +
                                  2 * ((static_cast<std::uint64_t>(replicates) + 63) / 64) * sizeof(std::uint64_t);
  // Linkage keeps either every replicate's table or the tails of every
  // pair's values, whichever is smaller: tables for many loci, tails for
  // many replicates.
  const std::uint64_t loci = static_cast<std::uint64_t>(data.nloci);
  const std::uint64_t pairCount = loci * (loci - 1) / 2;
  const std::uint64_t perTable = point == nullptr ? 0 : replicateTableBytes(*point);
  const std::uint64_t pairTailBytes =
      point == nullptr ? 0 : 2 * TailValues::bytesFor(static_cast<std::size_t>(pairCount), replicates);
  const bool keepTables = point != nullptr && static_cast<std::uint64_t>(replicates) * perTable < pairTailBytes;
  const std::uint64_t tablesBytes =
      keepTables ? static_cast<std::uint64_t>(replicates) * perTable : pairTailBytes;
  // Beside the run's result it holds the run's own table for linkage and
  // what writing the linkage table will hold.
  MemoryPlan plan = MemoryPlan::forResult(options.maxMemory, options.memoryHeld, data, main.block);
  if (point != nullptr) plan.hold(point->bytes() + linkageWritingBytes(replicates, threads.threads()));
  const MemoryBudget budget = plan.budget();
  if (!budget.allows(tailBytes + tablesBytes)) {
    std::vector<std::string> parts;
    if (keepTables) parts.push_back("a haplotype table of about " + formatSize(perTable) + " each for --ld");
    if (point != nullptr && !keepTables) {
      parts.push_back("the tails of D' and r2 of " + std::to_string(pairCount) + " pairs of loci for --ld");
    }
    if (rows) parts.push_back("the tails of the frequencies of " + std::to_string(rowCount) + " haplotypes");
    parts.push_back("a bit each to follow which have run");
    std::string what = "keeping the values of " + std::to_string(replicates) + " bootstrap replicates (";
    for (std::size_t i = 0; i < parts.size(); ++i) what += (i == 0 ? "" : i + 1 == parts.size() ? ", and " : ", ") + parts[i];
    throw CapacityError(overBudget(what + ")", tailBytes + tablesBytes, 0, budget) +
                        "; fewer replicates (--bootstrap) would fit");
  }
  TailValues tails(rowCount, replicates);
  std::vector<int> support(rowCount, 0);
  const std::uint64_t left = options.maxMemory == 0 ? 0 : budget.left() - (tailBytes + tablesBytes);

  BootstrapSummary out;
  out.replicates = replicates;
  if (keepTables) out.tables.resize(static_cast<std::size_t>(replicates));
  if (point != nullptr && !keepTables) {
    out.dPrimeTails.emplace(static_cast<std::size_t>(pairCount), replicates);
    out.r2Tails.emplace(static_cast<std::size_t>(pairCount), replicates);
  }
  std::mutex lock;
  std::uint64_t tablesHeld = 0;
  const auto keep = [&](std::size_t k, const HapTable& mine) {
    std::vector<double> frequency(rowCount, 0.0);
    for (std::size_t r = 0; r < rowCount; ++r) frequency[r] = mine.lookupFrequency(table.key(Row::of(r)));
    LinkageTable reduced;
    if (point != nullptr) reduced = LinkageTable(mine, decoder, data.nloci);
    std::vector<LocusPairLinkage> pairs;
    if (point != nullptr && !keepTables) {
      pairs.reserve(static_cast<std::size_t>(pairCount));
      LinkageScratch scratch;
      for (int x = 0; x < data.nloci; ++x) {
        for (int y = x + 1; y < data.nloci; ++y) pairs.push_back(reduced.pair(x, y, scratch));
      }
    }
    const std::lock_guard<std::mutex> guard(lock);
    for (std::size_t r = 0; r < rowCount; ++r) {
      tails.add(r, frequency[r]);
      // A kept haplotype's frequency is above the pruning threshold, an
      // absent one's is 0.
      support[r] += frequency[r] > 0.0 ? 1 : 0;
    }
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      out.dPrimeTails->add(p, pairs[p].dPrime);
      out.r2Tails->add(p, pairs[p].r2);
    }
    if (!keepTables) return;
    // The sum over every replicate does not depend on their order, and
    // neither does whether it ever passes what was set aside.
    tablesHeld += reduced.bytes();
    if (options.maxMemory > 0 && tablesHeld > tablesBytes) {
      throw CapacityError("the haplotype tables of the " + std::to_string(replicates) +
                          " bootstrap replicates for --ld need more than the " + formatSize(tablesBytes) +
                          " set aside for them within the memory budget of " + formatSize(options.maxMemory) +
                          " (--max-memory); fewer replicates (--bootstrap) would fit");
    }
    out.tables[k] = std::move(reduced);
  };

  // Replicates side by side as far as what the budget leaves holds them
  // together, each held to its share. A replicate refused in its share runs
  // again later with fewer beside it, and only one refused on its own ends
  // the run: each replicate's estimate is the same whatever its share.
  // (A replicate that keeps tails computes its pairs' values first.)
  const std::uint64_t pairsBytes = point != nullptr && !keepTables ? pairCount * sizeof(LocusPairLinkage) : 0;
  const std::uint64_t need =
      std::max<std::uint64_t>(1, replicateBytes(data, main, options, threads.threads()) + pairsBytes + perTable);
  int together = std::min(threads.threads(), replicates);
  if (options.maxMemory > 0) {
    together = static_cast<int>(std::clamp<std::uint64_t>(left / need, 1, static_cast<std::uint64_t>(together)));
  }
  // The replicates of a pass, and those refused in it: a bit each, so that
  // a large B costs an eighth of a byte a replicate. The first pass runs
  // them all; a refusal is written under the lock, and read in the next
  // pass only.
  std::vector<bool> pending(static_cast<std::size_t>(replicates), true);
  std::vector<bool> refused(static_cast<std::size_t>(replicates), false);
  std::atomic<int> done{0};
  while (true) {
    EstimationOptions each = options;
    each.memoryHeld = 0;
    if (options.maxMemory > 0) each.maxMemory = MemoryPlan::limitForShare(left / static_cast<std::uint64_t>(together));
    std::size_t refusals = 0;
    std::size_t firstRefused = pending.size();
    std::string firstRefusal;
    threads.forEachOnThread(pending.size(), together, [&](std::size_t k, int) {
      if (!pending[k]) return;
      SeededStream stream(options.finalSettings.seed, RandomUse::Bootstrap, k);
      const GenotypeData sample = individualsOf(data, drawIndividuals(used, stream));
      Estimate estimated;
      try {
        estimated = estimate(sample, each, {}, nullptr, &threads);
      } catch (const CapacityError& e) {
        const std::lock_guard<std::mutex> guard(lock);
        refused[k] = true;
        ++refusals;
        if (k < firstRefused) {
          firstRefused = k;
          firstRefusal = e.what();
        }
        return;
      }
      keep(k, estimated.block.table);
      const int finished = ++done;
      if (progress) {
        progress("bootstrap replicate " + std::to_string(k + 1) + " done: " + std::to_string(finished) + " of " +
                 std::to_string(replicates) + " (" + std::to_string(100 * finished / replicates) + "%)");
      }
    });
    if (refusals == 0) break;
    if (together == 1) {
      // Its message counts its share as its budget; say where the share came from.
      throw CapacityError("bootstrap replicate " + std::to_string(firstRefused + 1) +
                          " does not fit in what the memory budget of " + formatSize(options.maxMemory) +
                          " (--max-memory) leaves beside the run's " +
                          formatSize(plan.held() + tailBytes + tablesBytes) +
                          " (" + formatSize(tailBytes + tablesBytes) + " of them the values kept for the outputs): " +
                          firstRefusal);
    }
    if (progress) {
      progress("bootstrap: " + std::to_string(refusals) + " replicates again with fewer side by side");
    }
    pending.swap(refused);
    refused.assign(refused.size(), false);
    together = std::max(1, together / 2);
  }

  tails.finish();
  if (out.dPrimeTails) {
    out.dPrimeTails->finish();
    out.r2Tails->finish();
  }
  for (std::size_t r = 0; r < rowCount; ++r) {
    out.rows.low.push_back(tails.quantile(r, kLowQuantile));
    out.rows.high.push_back(tails.quantile(r, kHighQuantile));
    out.rows.support.push_back(static_cast<double>(support[r]) / static_cast<double>(replicates));
  }
  return out;
}

}  // namespace hapfreq
