#include "estimation/em_engine.hpp"

#include <algorithm>
#include <memory>
#include <cmath>

#include "estimation/parallel.hpp"
#include "estimation/repeated_sum.hpp"
#include "model/capacity.hpp"

namespace hapfreq {

namespace {

// The EM input with every entry resolved to a listed candidate.
struct CompiledClasses {
  std::vector<std::uint64_t> position;  // listed candidates, increasing
  std::vector<std::uint32_t> entryIndex;
  std::vector<std::uint32_t> pairFirst, pairSecond;
  std::vector<std::size_t> pairBegin;   // per kept class, then one past the end
  std::vector<std::uint32_t> distinct;  // candidates of each kept class
  std::vector<std::size_t> distinctBegin;
  std::vector<double> weight;
};

bool listedPair(const ClassEntries& classes, std::size_t i) {
  return classes.entry(i) != ClassEntries::kAbsent && classes.entry(i + 1) != ClassEntries::kAbsent;
}

// Listed candidates in increasing position, and the compact index of each
// entry. A small space is mapped through a dense table, a large one by sorting.
void resolvePositions(const ClassEntries& classes, std::uint64_t count, CompiledClasses& out) {
  const std::size_t entries = classes.entryCount();
  out.entryIndex.assign(entries, EmResult::kUnlisted);
  if (count <= std::max<std::uint64_t>(std::uint64_t{1} << 22, 4 * static_cast<std::uint64_t>(entries))) {
    std::vector<std::uint32_t> slot(static_cast<std::size_t>(count), 0);
    for (std::size_t i = 0; i < entries; i += 2) {
      if (!listedPair(classes, i)) continue;
      slot[classes.entry(i)] = 1;
      slot[classes.entry(i + 1)] = 1;
    }
    for (std::uint64_t p = 0; p < count; ++p) {
      if (slot[p] == 0) continue;
      slot[p] = static_cast<std::uint32_t>(out.position.size());
      out.position.push_back(p);
    }
    for (std::size_t i = 0; i < entries; i += 2) {
      if (!listedPair(classes, i)) continue;
      out.entryIndex[i] = slot[classes.entry(i)];
      out.entryIndex[i + 1] = slot[classes.entry(i + 1)];
    }
    return;
  }
  for (std::size_t i = 0; i < entries; i += 2) {
    if (!listedPair(classes, i)) continue;
    out.position.push_back(classes.entry(i));
    out.position.push_back(classes.entry(i + 1));
  }
  std::sort(out.position.begin(), out.position.end());
  out.position.erase(std::unique(out.position.begin(), out.position.end()), out.position.end());
  const auto indexOf = [&out](std::uint64_t p) {
    return static_cast<std::uint32_t>(std::lower_bound(out.position.begin(), out.position.end(), p) -
                                      out.position.begin());
  };
  for (std::size_t i = 0; i < entries; i += 2) {
    if (!listedPair(classes, i)) continue;
    out.entryIndex[i] = indexOf(classes.entry(i));
    out.entryIndex[i + 1] = indexOf(classes.entry(i + 1));
  }
}

// A pair with a haplotype that is no candidate adds exactly 0 to every sum it
// enters, and a class without pairs adds nothing: both are left out.
CompiledClasses compile(const ClassEntries& classes, std::uint64_t count) {
  if (classes.entryCount() / 2 >= EmResult::kUnlisted) throw CapacityError("an EM with more than 2^32 pairs");
  CompiledClasses out;
  resolvePositions(classes, count, out);
  if (out.position.size() >= EmResult::kUnlisted) throw CapacityError("an EM with more than 2^32 candidates");

  const std::size_t pairs = classes.entryCount() / 2;
  out.pairFirst.reserve(pairs);
  out.pairSecond.reserve(pairs);
  out.distinct.reserve(std::min(classes.entryCount(), out.position.size() * classes.classCount()));
  out.pairBegin.reserve(classes.classCount() + 1);
  out.distinctBegin.reserve(classes.classCount() + 1);
  out.weight.reserve(classes.classCount());
  std::vector<std::size_t> seenInClass(out.position.size(), static_cast<std::size_t>(-1));
  for (std::size_t c = 0; c < classes.classCount(); ++c) {
    const std::size_t pairsBefore = out.pairFirst.size();
    const std::size_t distinctBefore = out.distinct.size();
    const std::size_t kept = out.weight.size();
    for (std::size_t i = classes.begin(c); i < classes.end(c); i += 2) {
      if (out.entryIndex[i] == EmResult::kUnlisted) continue;
      const std::uint32_t ca = out.entryIndex[i];
      const std::uint32_t cb = out.entryIndex[i + 1];
      out.pairFirst.push_back(ca);
      out.pairSecond.push_back(cb);
      for (const std::uint32_t r : {ca, cb}) {
        if (seenInClass[r] != kept) {
          seenInClass[r] = kept;
          out.distinct.push_back(r);
        }
      }
    }
    if (out.pairFirst.size() == pairsBefore) continue;
    out.pairBegin.push_back(pairsBefore);
    out.distinctBegin.push_back(distinctBefore);
    out.weight.push_back(classes.weight(c));
  }
  out.pairBegin.push_back(out.pairFirst.size());
  out.distinctBegin.push_back(out.distinct.size());
  return out;
}

// The summed squared change of the first update, over every candidate in
// candidate order: the unlisted ones drop from their start value to 0.
double literalFirstChange(const CandidateSpace& space, const std::vector<std::uint64_t>& position,
                          const std::vector<double>& next) {
  double sum = 0.0;
  std::size_t j = 0;
  for (std::uint64_t p = 0; p < space.count; ++p) {
    const double start = space.startOf(p);
    double diff;
    if (j < position.size() && position[j] == p) {
      diff = next[j] - start;
      ++j;
    } else {
      diff = 0.0 - start;
    }
    sum += diff * diff;
  }
  return sum;
}

// The same sum for a space whose candidates all start at one value: the
// unlisted candidates between two listed ones add the same term, and each
// such run is added at once, with the result of adding it term by term.
double uniformFirstChange(const CandidateSpace& space, const std::vector<std::uint64_t>& position,
                          const std::vector<double>& next) {
  const double start = space.startOf(0);
  const double unlistedTerm = (0.0 - start) * (0.0 - start);
  double sum = 0.0;
  std::uint64_t p = 0;
  for (std::size_t j = 0; j < position.size(); ++j) {
    sum = addRepeated(sum, unlistedTerm, position[j] - p);
    const double diff = next[j] - start;
    sum += diff * diff;
    p = position[j] + 1;
  }
  return addRepeated(sum, unlistedTerm, space.count - p);
}

// Only the stop decision is taken from the first change.
double firstChange(const CandidateSpace& space, const std::vector<std::uint64_t>& position,
                   const std::vector<double>& next, double tolerance) {
  if (space.uniform) return uniformFirstChange(space, position, next);
  // The listed terms alone, in candidate order. Rounding is monotone, so the
  // full ordered sum, which adds non-negative terms between these, is at
  // least as large: when this already passes the tolerance the decision is
  // settled without visiting the unlisted candidates.
  double listed = 0.0;
  for (std::size_t j = 0; j < position.size(); ++j) {
    const double diff = next[j] - space.startOf(position[j]);
    listed += diff * diff;
  }
  if (std::sqrt(listed) > tolerance) return listed;
  return literalFirstChange(space, position, next);
}

// One update, on one thread: classes in order, each class's terms added to
// the sums of its candidates as it is done.
void updateSerial(const CompiledClasses& compiled, const std::vector<double>& f, std::vector<double>& sums,
                  std::vector<double>& partial, std::vector<double>& products) {
  std::fill(sums.begin(), sums.end(), 0.0);
  const double* freq = f.data();
  double* partialSum = partial.data();
  double* sum = sums.data();
  double* product = products.data();
  for (std::size_t c = 0; c < compiled.weight.size(); ++c) {
    const std::size_t pb = compiled.pairBegin[c];
    const std::size_t n = compiled.pairBegin[c + 1] - pb;
    const std::uint32_t* first = compiled.pairFirst.data() + pb;
    const std::uint32_t* second = compiled.pairSecond.data() + pb;
    // The class's products, kept for the second pass; a class's worth stays
    // in the nearest cache.
    double likelihood = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
      product[p] = freq[first[p]] * freq[second[p]];
      likelihood += product[p];
    }
    // A class none of whose pairs has weight left would make every term
    // 0/0; it has no candidate to give weight to, so it is left out.
    if (!(likelihood > 0.0)) continue;
    for (std::size_t p = 0; p < n; ++p) {
      partialSum[first[p]] += product[p];
      partialSum[second[p]] += product[p];
    }
    const double w = compiled.weight[c];
    for (std::size_t d = compiled.distinctBegin[c]; d < compiled.distinctBegin[c + 1]; ++d) {
      const std::uint32_t r = compiled.distinct[d];
      sum[r] = w * (partialSum[r] / likelihood) + sum[r];
      partialSum[r] = 0.0;
    }
  }
}

// The same update on several threads. The classes' terms are formed in
// parallel, each class by one thread in list order. Then each thread owns a
// range of candidates and adds, in class order, the terms that fall in its
// range, exactly as the serial update does, so the sums agree to the bit.
class ParallelUpdate {
 public:
  ParallelUpdate(const CompiledClasses& compiled, const Parallel& parallel)
      : compiled_(compiled), parallel_(parallel), term_(compiled.distinct.size()) {
    const std::size_t threads = static_cast<std::size_t>(parallel.threads());
    const std::size_t m = compiled.position.size();
    // Candidate ranges holding about equal numbers of terms.
    std::vector<std::size_t> termsOfCandidate(m, 0);
    for (const std::uint32_t r : compiled.distinct) ++termsOfCandidate[r];
    std::vector<std::uint32_t> ownerOf(m);
    const std::size_t share = compiled.distinct.size() / threads + 1;
    std::size_t owner = 0;
    std::size_t taken = 0;
    for (std::size_t r = 0; r < m; ++r) {
      if (taken >= share * (owner + 1) && owner + 1 < threads) ++owner;
      ownerOf[r] = static_cast<std::uint32_t>(owner);
      taken += termsOfCandidate[r];
    }
    candidateBegin_.assign(threads + 1, m);
    for (std::size_t r = m; r-- > 0;) candidateBegin_[ownerOf[r]] = r;
    for (std::size_t t = threads; t-- > 0;) candidateBegin_[t] = std::min(candidateBegin_[t], candidateBegin_[t + 1]);
    // Each owner's terms in increasing position, that is in class order.
    ownedTerms_.resize(threads);
    for (std::size_t d = 0; d < compiled.distinct.size(); ++d) {
      ownedTerms_[ownerOf[compiled.distinct[d]]].push_back(static_cast<std::uint32_t>(d));
    }
    // Chunks of classes of about equal pair counts, a few per thread.
    const std::size_t classes = compiled.weight.size();
    const std::size_t target = compiled.pairFirst.size() / (8 * threads) + 1;
    classChunks_.push_back(0);
    for (std::size_t c = 0; c < classes; ++c) {
      if (compiled.pairBegin[c + 1] - compiled.pairBegin[classChunks_.back()] >= target) classChunks_.push_back(c + 1);
    }
    if (classChunks_.back() != classes) classChunks_.push_back(classes);
    // Each thread forming terms needs a sum per candidate. Their number is
    // held to what the pairs themselves take, so that threads never multiply
    // the memory an EM was allowed.
    const std::size_t affordable = compiled.pairFirst.size() * kBytesPerEmPair / (sizeof(double) * m + 1);
    termThreads_ = static_cast<int>(std::clamp<std::size_t>(affordable, 1, threads));
    scratch_.assign(static_cast<std::size_t>(termThreads_), std::vector<double>(m, 0.0));
  }

  void operator()(const std::vector<double>& f, std::vector<double>& sums) {
    const CompiledClasses& k = compiled_;
    parallel_.forEachOnThread(classChunks_.size() - 1, termThreads_, [&](std::size_t chunk, int thread) {
      std::vector<double>& partial = scratch_[static_cast<std::size_t>(thread)];
      for (std::size_t c = classChunks_[chunk]; c < classChunks_[chunk + 1]; ++c) {
        const std::size_t pb = k.pairBegin[c];
        const std::size_t pe = k.pairBegin[c + 1];
        double likelihood = 0.0;
        for (std::size_t p = pb; p < pe; ++p) likelihood += f[k.pairFirst[p]] * f[k.pairSecond[p]];
        if (!(likelihood > 0.0)) {
          // Left out: an added 0 leaves every sum as it is.
          for (std::size_t d = k.distinctBegin[c]; d < k.distinctBegin[c + 1]; ++d) term_[d] = 0.0;
          continue;
        }
        for (std::size_t p = pb; p < pe; ++p) {
          const double product = f[k.pairFirst[p]] * f[k.pairSecond[p]];
          partial[k.pairFirst[p]] += product;
          partial[k.pairSecond[p]] += product;
        }
        const double w = k.weight[c];
        for (std::size_t d = k.distinctBegin[c]; d < k.distinctBegin[c + 1]; ++d) {
          const std::uint32_t r = k.distinct[d];
          term_[d] = w * (partial[r] / likelihood);
          partial[r] = 0.0;
        }
      }
    });
    parallel_.forEach(ownedTerms_.size(), [&](std::size_t owner) {
      std::fill(sums.begin() + static_cast<std::ptrdiff_t>(candidateBegin_[owner]),
                sums.begin() + static_cast<std::ptrdiff_t>(candidateBegin_[owner + 1]), 0.0);
      for (const std::uint32_t d : ownedTerms_[owner]) {
        const std::uint32_t r = k.distinct[d];
        sums[r] = term_[d] + sums[r];
      }
    });
  }

 private:
  const CompiledClasses& compiled_;
  const Parallel& parallel_;
  std::vector<double> term_;
  std::vector<std::size_t> candidateBegin_;
  std::vector<std::vector<std::uint32_t>> ownedTerms_;
  std::vector<std::size_t> classChunks_;
  int termThreads_ = 1;
  std::vector<std::vector<double>> scratch_;
};

// Below this many pairs an EM is not worth spreading over threads.
constexpr std::size_t kParallelPairs = 50000;

}  // namespace

EmResult runEm(const CandidateSpace& space, const ClassEntries& classes, const EmSettings& settings) {
  CompiledClasses compiled = compile(classes, space.count);
  const std::size_t m = compiled.position.size();

  std::vector<double> f(m);
  for (std::size_t r = 0; r < m; ++r) f[r] = space.startOf(compiled.position[r]);
  std::vector<double> sums(m);
  std::vector<double> partial(m, 0.0);
  std::vector<double> next(m);
  std::size_t largestClass = 0;
  for (std::size_t c = 0; c + 1 < compiled.pairBegin.size(); ++c) {
    largestClass = std::max(largestClass, compiled.pairBegin[c + 1] - compiled.pairBegin[c]);
  }
  std::vector<double> products(largestClass);
  std::unique_ptr<ParallelUpdate> parallel;
  const bool threaded = settings.parallel != nullptr && settings.parallel->threads() > 1 &&
                        compiled.pairFirst.size() >= kParallelPairs;

  int iteration = 0;
  while (true) {
    ++iteration;
    // Setting the threads up costs about one update, so an EM that stops
    // early never pays for it.
    if (threaded && iteration == 3) parallel = std::make_unique<ParallelUpdate>(compiled, *settings.parallel);
    if (parallel) {
      (*parallel)(f, sums);
    } else {
      updateSerial(compiled, f, sums, partial, products);
    }
    for (std::size_t r = 0; r < m; ++r) next[r] = sums[r] / 2.0;

    double change;
    if (iteration == 1) {
      change = firstChange(space, compiled.position, next, settings.tolerance);
    } else {
      // Unlisted candidates stay at 0 and add exactly 0.
      change = 0.0;
      for (std::size_t r = 0; r < m; ++r) {
        const double diff = next[r] - f[r];
        change += diff * diff;
      }
    }
    f.swap(next);
    if (iteration >= settings.maxIterations) break;
    if (!(std::sqrt(change) > settings.tolerance)) break;
  }
  if (settings.stats != nullptr) {
    settings.stats->runs += 1;
    settings.stats->iterations += iteration;
    settings.stats->pairUpdates += static_cast<long>(compiled.pairFirst.size()) * iteration;
    // Capped: the last update was made because the cap was reached.
    if (iteration >= settings.maxIterations) settings.stats->capped += 1;
  }
  return EmResult{std::move(compiled.position), std::move(f), std::move(compiled.entryIndex), iteration};
}

}  // namespace hapfreq
