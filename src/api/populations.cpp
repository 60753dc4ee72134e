// Populations compared: each estimated on its own and pooled, the
// likelihood ratio of the two with its permutation p-value, and Hudson's
// F_ST of the estimated haplotype frequencies.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include "api/access.hpp"
#include "api/caller_thread.hpp"
#include "base/random.hpp"
#include "base/run_control.hpp"
#include "base/thread_pool.hpp"
#include "pipeline/resources.hpp"
#include "stats/strata_data.hpp"

namespace hapfreq {

namespace {

// Passes the caller's cancellation on to the many estimations of a
// comparison but keeps their lines to itself: a permutation's warnings
// describe no data the user gave, and each population's own are handed on
// by whoever reads its Result.
class QuietControl final : public RunControl {
 public:
  // The outer control may be null, for a caller who passes none. It is held as a bare pointer, so
  // it must outlive this object.
  explicit QuietControl(const RunControl* outer) : outer_(outer) {}
  void checkpoint() const override {
    if (outer_ != nullptr) outer_->checkpoint();
  }
  bool wantsProgress() const override { return false; }
  void progress(const std::string&) const override {}
  void warning(const std::string&) const override {}
  void pollWhileWaiting() const override {
    if (outer_ != nullptr) outer_->pollWhileWaiting();
  }

 private:
  const RunControl* outer_;
};

// Real populations are numbered from 0, so -1 can never match one: membersOf for 0 to k-1 passes
// such individuals by, and they take part in no estimate.
constexpr int kNoPopulation = -1;

// The populations in the order of their first individual, and each
// individual's among them.
struct Grouping {
  std::vector<std::string> names;
  // One entry for each individual, in the genotypes' order: an index into names, or kNoPopulation
  // where the name given was empty.
  std::vector<int> of;
};

// The map only looks names up; numbers are given at first sight, so its alphabetical order never
// shows. "B", "", "A", "B" give the names {B, A} and the entries {0, -1, 1, 0}.
Grouping groupingOf(const std::vector<std::string>& populationOf) {
  Grouping g;
  std::map<std::string, int> index;
  g.of.reserve(populationOf.size());
  for (const std::string& name : populationOf) {
    if (name.empty()) {
      g.of.push_back(kNoPopulation);
      continue;
    }
    // The number offered is the size of names before the new name is added. emplace either stores
    // it or returns the entry already there, so a repeated name gets its first number, and names
    // must grow exactly when `added` is true.
    const auto [at, added] = index.emplace(name, static_cast<int>(g.names.size()));
    if (added) g.names.push_back(name);
    g.of.push_back(at->second);
  }
  return g;
}

std::vector<std::size_t> membersOf(const std::vector<int>& of, int population) {
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < of.size(); ++i) {
    if (of[i] == population) members.push_back(i);
  }
  return members;
}

// Individuals come out in input order, not those of a followed by those of b.
std::vector<std::size_t> membersOfEither(const std::vector<int>& of, int a, int b) {
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < of.size(); ++i) {
    if (of[i] == a || of[i] == b) members.push_back(i);
  }
  return members;
}

// What every estimation of one comparison shares.
struct Estimator {
  const Genotypes& genotypes;
  // A copy, unlike the genotypes beside it, so the permutations can lower the memory limit in an
  // Estimator of their own without touching the caller's settings.
  Settings settings;
  const RunControl* control;
  const ThreadPool* pool;

  // A complete estimation on the chosen individuals alone. Position j of the result stands for
  // individuals[j], which compared() relies on to trace the individuals used back to the
  // genotypes.
  Result of(std::span<const std::size_t> individuals) const {
    return resultOf(estimated(genotypes.subset(individuals), settings, control, pool));
  }
  double logLikelihoodOf(std::span<const std::size_t> individuals) const { return of(individuals).logLikelihood(); }
};

using Frequencies = std::map<std::vector<int>, double>;

// Keyed by alleles because haplotype numbers belong to one Result: number 3 of one population need
// not be number 3 of another.
Frequencies frequenciesOf(const Result& r) {
  Frequencies f;
  for (std::size_t h = 0; h < r.haplotypeCount(); ++h) f.emplace(r.alleles(h), r.frequency(h));
  return f;
}

// The chance that two haplotypes drawn without replacement from the 2n of
// a population differ.
double withinDiversity(const Frequencies& f, int individuals) {
  double homozygosity = 0.0;
  for (const auto& [alleles, p] : f) homozygosity += p * p;
  // The factor corrects for drawing without replacement. Ten individuals with two haplotypes at
  // 0.5 each have a homozygosity of 0.5, giving 20/19 * 0.5 = 0.526. The count must be at least 1,
  // which compared() makes sure of before it calls this.
  const double chromosomes = 2.0 * individuals;
  return chromosomes / (chromosomes - 1.0) * (1.0 - homozygosity);
}

// The chance that a haplotype of one population and one of another differ.
double betweenDiversity(const Frequencies& a, const Frequencies& b) {
  double same = 0.0;
  for (const auto& [alleles, p] : a) {
    // A haplotype absent from b has no share there and adds nothing. With a = {X: 0.6, Y: 0.4} and
    // b = {X: 0.5, Z: 0.5} only X is shared, so `same` is 0.3 and the result 0.7.
    const auto other = b.find(alleles);
    if (other != b.end()) same += p * other->second;
  }
  return 1.0 - same;
}

double hudsonFst(double meanWithin, double meanBetween) {
  // Where both sides carry one and the same haplotype nothing differs between them and the ratio
  // is undefined. The negated test also catches a NaN. Otherwise 0.4 within and 0.5 between give
  // 0.2, and a mean within above the mean between gives a negative value.
  if (!(meanBetween > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  return 1.0 - meanWithin / meanBetween;
}

// The labels of `positions` shuffled (Fisher-Yates) with stream `index`
// of the seed; other individuals keep theirs. The modulo's bias, at most
// n / 2^64, is far below anything a p-value shows.
std::vector<int> permutedLabels(const std::vector<int>& of, const std::vector<std::size_t>& positions,
                                std::uint64_t seed, std::uint64_t index) {
  std::vector<int> labels;
  labels.reserve(positions.size());
  for (const std::size_t i : positions) labels.push_back(of[i]);
  // Seed and index alone fix the stream, so a permutation comes out the same whichever thread runs
  // it and in whatever order.
  SeededStream stream(seed, RandomUse::Permutations, index);
  // Slot j-1 is swapped with one of the first j slots, possibly itself, and is then final. Labels
  // are only moved, so each population keeps its count; with none or one there is nothing to draw.
  for (std::size_t j = labels.size(); j > 1; --j) {
    const auto r = static_cast<std::size_t>(stream.next() % j);
    std::swap(labels[j - 1], labels[r]);
  }
  std::vector<int> out = of;
  for (std::size_t j = 0; j < positions.size(); ++j) out[positions[j]] = labels[j];
  return out;
}

// A G reached by a permutation: within rounding of the observed one, as
// the unpermuted labels give it back.
bool reaches(double permuted, double observed) {
  // The tolerance is relative for large values and absolute for small ones: an observed G of 50
  // allows 5e-8, one of 0.2 allows 1e-9. Without it, an arrangement equal to the observed one
  // could be missed through rounding alone.
  return permuted >= observed - 1e-9 * std::max(1.0, std::abs(observed));
}

double pValueOf(int atLeast, int permutations) {
  if (permutations == 0) return std::numeric_limits<double>::quiet_NaN();
  // The observed arrangement counts as one of the permutations, so the value is never 0. With 999
  // permutations of which 4 reach the observed G it is 5/1000 = 0.005, and the least possible is
  // 0.001.
  return (1.0 + atLeast) / (1.0 + permutations);
}

struct Observed {
  std::vector<double> pairG;
  std::vector<double> pairPooled;  // lnL of each pair's individuals pooled
};

// Expects what comparePopulations has checked: at least two populations, one label for each
// individual and a permutation count that is not negative. The pooled and separate estimates come
// first, since the pairs and every permutation are measured against their likelihoods.
PopulationComparison compared(const Genotypes& genotypes, const Grouping& grouping, const Settings& settings,
                              int permutations, const RunControl* control) {
  const auto k = static_cast<int>(grouping.names.size());
  const QuietControl quiet(control);
  const ThreadPool pool(resolveThreadCount(settings.threads), control);
  const Estimator estimator{genotypes, settings, &quiet, &pool};
  const bool talks = control != nullptr && control->wantsProgress();
  if (talks) control->progress("populations: " + std::to_string(k) + " populations and the pooled sample");

  // Besides choosing the pooled sample, this list translates a position in the pooled result into
  // one in the genotypes.
  std::vector<std::size_t> labelled;
  for (std::size_t i = 0; i < grouping.of.size(); ++i) {
    if (grouping.of[i] != kNoPopulation) labelled.push_back(i);
  }
  PopulationComparison out(estimator.of(labelled));
  out.names = grouping.names;
  std::vector<Frequencies> frequencies;
  std::vector<int> used;
  double sumLogLikelihood = 0.0;
  for (int p = 0; p < k; ++p) {
    out.populations.push_back(estimator.of(membersOf(grouping.of, p)));
    const Result& r = out.populations.back();
    // Stopping here keeps a count of 0 out of withinDiversity, whose formula has no meaning for
    // it.
    if (r.statistics().used == 0) {
      throw UsageError("population '" + grouping.names[static_cast<std::size_t>(p)] +
                       "' has no individual the estimation uses");
    }
    sumLogLikelihood += r.logLikelihood();
    frequencies.push_back(frequenciesOf(r));
    used.push_back(r.statistics().used);
  }
  const double pooledLogLikelihood = out.pooled.logLikelihood();
  // Separate log likelihoods of -100 and -120 against a pooled -225 give 2 * (-220 + 225) = 10.
  out.g = 2.0 * (sumLogLikelihood - pooledLogLikelihood);

  // The pairs: each one's own test and F_ST. Two populations are their
  // own pair, pooled already.
  double withinSum = 0.0;
  // The counts are of individuals the estimation used, not of all members, since only those stand
  // behind the frequencies.
  for (int p = 0; p < k; ++p) withinSum += withinDiversity(frequencies[static_cast<std::size_t>(p)], used[static_cast<std::size_t>(p)]);
  double betweenSum = 0.0;
  std::vector<double> pairPooled;
  for (int a = 0; a < k; ++a) {
    for (int b = a + 1; b < k; ++b) {
      const auto ua = static_cast<std::size_t>(a);
      const auto ub = static_cast<std::size_t>(b);
      PopulationPair pair;
      pair.first = ua;
      pair.second = ub;
      // With two populations the pair holds exactly the labelled individuals, so the pooled
      // estimate serves again and an estimation is saved.
      const double pooled = k == 2 ? pooledLogLikelihood : estimator.logLikelihoodOf(membersOfEither(grouping.of, a, b));
      pairPooled.push_back(pooled);
      pair.g = 2.0 * (out.populations[ua].logLikelihood() + out.populations[ub].logLikelihood() - pooled);
      const double between = betweenDiversity(frequencies[ua], frequencies[ub]);
      betweenSum += between;
      pair.fst = hudsonFst((withinDiversity(frequencies[ua], used[ua]) + withinDiversity(frequencies[ub], used[ub])) / 2.0,
                           between);
      out.pairs.push_back(pair);
    }
  }
  const double pairCount = static_cast<double>(out.pairs.size());
  // A ratio of means over all populations and all pairs, not the mean of the pairs' own values. At
  // least two populations mean at least one pair, so the division is defined.
  out.fst = hudsonFst(withinSum / k, betweenSum / pairCount);
  out.permutations = permutations;
  if (permutations == 0) return out;

  // The labels are permuted among the individuals the pooled estimate
  // uses, so that each population keeps its count of them.
  std::vector<std::size_t> positions;
  // j counts within the pooled result, labelled[j] within the genotypes. If individuals 0, 2 and 5
  // are labelled and the second is unused, the positions are 0 and 5.
  for (std::size_t j = 0; j < labelled.size(); ++j) {
    if (out.pooled.used(j)) positions.push_back(labelled[j]);
  }
  const bool ownPairs = k > 2;
  std::vector<double> g(static_cast<std::size_t>(permutations));
  // One row for each permutation, one column for each pair: with 3 pairs, permutation 4 and pair 2
  // meet at 4 * 3 + 2 = 14. Two populations leave it empty, as g already holds their pair's
  // values.
  std::vector<double> pairG(ownPairs ? static_cast<std::size_t>(permutations) * out.pairs.size() : 0);
  // Permutations side by side, each with its share of the budget.
  const int together = std::min(pool.threads(), permutations);
  Estimator each = estimator;
  // A limit of 8 GiB with 4 permutations together leaves 2 GiB to each. The lower bound of 1 keeps
  // the integer division from ending in a limit of 0.
  each.settings.maxMemory = std::max<std::uint64_t>(1, memoryLimitOf(settings.maxMemory) / static_cast<std::uint64_t>(together));
  std::atomic<int> done{0};
  // Each task writes only g[index] and its own row of pairG, so the results need no lock and do
  // not depend on the order of finishing.
  pool.forEachOnThread(static_cast<std::size_t>(permutations), together, [&](std::size_t index, int) {
    const std::vector<int> of = permutedLabels(grouping.of, positions, settings.seed, index);
    std::vector<double> logLikelihoods;
    double sum = 0.0;
    for (int p = 0; p < k; ++p) {
      logLikelihoods.push_back(each.logLikelihoodOf(membersOf(of, p)));
      sum += logLikelihoods.back();
    }
    // The pooled likelihood is not estimated again: labels move only among the individuals used,
    // so the pooled sample stays the same.
    g[index] = 2.0 * (sum - pooledLogLikelihood);
    if (ownPairs) {
      std::size_t at = 0;
      for (int a = 0; a < k; ++a) {
        for (int b = a + 1; b < k; ++b, ++at) {
          // A pair's test shuffles only the labels of its own two populations. The overall shuffle
          // above cannot serve, since it brings in individuals of other populations, and
          // pairPooled would no longer belong to the same sample.
          std::vector<std::size_t> pairPositions;
          for (const std::size_t i : positions) {
            if (grouping.of[i] == a || grouping.of[i] == b) pairPositions.push_back(i);
          }
          const std::vector<int> pairOf = permutedLabels(grouping.of, pairPositions, settings.seed, index);
          const double la = each.logLikelihoodOf(membersOf(pairOf, a));
          const double lb = each.logLikelihoodOf(membersOf(pairOf, b));
          pairG[index * out.pairs.size() + at] = 2.0 * (la + lb - pairPooled[at]);
        }
      }
    }
    // The increment is atomic and returns its new value, so each count is reported once although
    // permutations finish out of order.
    const int finished = ++done;
    if (talks) {
      control->progress("permutation " + std::to_string(index + 1) + " done: " + std::to_string(finished) + " of " +
                        std::to_string(permutations));
    }
  });
  // Counted after all tasks have ended, on the calling thread, so plain integers are enough.
  for (const double permuted : g) out.permutationsAtLeast += reaches(permuted, out.g) ? 1 : 0;
  out.pValue = pValueOf(out.permutationsAtLeast, permutations);
  for (std::size_t at = 0; at < out.pairs.size(); ++at) {
    PopulationPair& pair = out.pairs[at];
    if (ownPairs) {
      for (std::size_t index = 0; index < g.size(); ++index) {
        pair.permutationsAtLeast += reaches(pairG[index * out.pairs.size() + at], pair.g) ? 1 : 0;
      }
    } else {
      // With two populations the pair's test is the overall test, and its count is taken over as
      // it is.
      pair.permutationsAtLeast = out.permutationsAtLeast;
    }
    pair.pValue = pValueOf(pair.permutationsAtLeast, permutations);
  }
  return out;
}

}  // namespace

PopulationComparison comparePopulations(const Genotypes& genotypes, const std::vector<std::string>& populationOf,
                                        const Settings& settings, int permutations, const Callbacks& callbacks) {
  settings.validate();
  if (populationOf.size() != static_cast<std::size_t>(genotypes.individuals())) {
    throw UsageError("a population for each of the " + std::to_string(genotypes.individuals()) +
                     " individuals is needed, not " + std::to_string(populationOf.size()));
  }
  if (permutations < 0 || permutations > 1000000000) {
    throw UsageError("--permutations needs a whole number from 0, not '" + std::to_string(permutations) + "'");
  }
  const Grouping grouping = groupingOf(populationOf);
  // Empty names do not count: "A", "", "A" is one population and is refused.
  if (grouping.names.size() < 2) {
    throw UsageError("comparing populations needs individuals of at least two, not " +
                     std::to_string(grouping.names.size()));
  }
  return runServedFor<PopulationComparison>(callbacks, [&](const RunControl* control) {
    return compared(genotypes, grouping, settings, permutations, control);
  });
}

PopulationTable readPopulations(const std::string& path, const std::string& column, const Genotypes& genotypes) {
  const SampleTable table = readSampleTable(path);
  StrataAssignment assignment =
      strataOf(table, column, genotypes.sampleIds(), static_cast<std::size_t>(genotypes.individuals()));
  return PopulationTable{std::move(assignment.column), std::move(assignment.populationOf),
                         std::move(assignment.warnings)};
}

}  // namespace hapfreq
