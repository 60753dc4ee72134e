#include "estimation/em_engine.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <cmath>
#include <limits>

#include "base/run_control.hpp"
#include "base/thread_pool.hpp"
#include "estimation/repeated_sum.hpp"
#include "base/capacity.hpp"

namespace hapfreq {

// The arrays an EM fills anew at every run, between two runs of a series.
struct EmWorkspace::Arrays {
  // Of the compiled input, and the entry indices of the result before.
  OverwrittenVector<Listed> entryIndex;
  OverwrittenVector<std::uint32_t> pairFirst, pairSecond, distinct;
  OverwrittenVector<std::size_t> pairBegin, distinctBegin, classIndex;
  OverwrittenVector<double> weight;
  // Of the spread updates' schedule.
  OverwrittenVector<double> term;
  OverwrittenVector<std::uint32_t> slotOf, candidateOfSlot;
};

ClassEntries ClassEntries::concatenated(std::vector<ClassEntries>& parts, const ThreadPool* threads) {
  ClassEntries all;
  std::vector<std::size_t> entryAt(parts.size() + 1, 0);
  std::vector<std::size_t> classAt(parts.size() + 1, 0);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    entryAt[k + 1] = entryAt[k] + parts[k].entries_.size();
    classAt[k + 1] = classAt[k] + parts[k].weight_.size();
    // The weighted classes and their factors are few, or small beside the
    // entries: laid out here, as append does.
    for (std::size_t w = 0; w < parts[k].weighted_.size(); ++w) {
      all.weighted_.push_back(classAt[k] + parts[k].weighted_[w]);
      const std::size_t b = parts[k].factorBegin_[w];
      all.factorBegin_.push_back(b == kNoFactors ? kNoFactors : all.factor_.size() + b);
    }
    all.factor_.insert(all.factor_.end(), parts[k].factor_.begin(), parts[k].factor_.end());
    all.giving_ = parts[k].giving_;
  }
  all.entries_.resize(entryAt.back());
  all.classBegin_.resize(classAt.back());
  all.weight_.resize(classAt.back());
  const auto place = [&](std::size_t k) {
    ClassEntries& part = parts[k];
    std::copy(part.entries_.begin(), part.entries_.end(), all.entries_.begin() + static_cast<std::ptrdiff_t>(entryAt[k]));
    for (std::size_t c = 0; c < part.classBegin_.size(); ++c) all.classBegin_[classAt[k] + c] = entryAt[k] + part.classBegin_[c];
    std::copy(part.weight_.begin(), part.weight_.end(), all.weight_.begin() + static_cast<std::ptrdiff_t>(classAt[k]));
    part = ClassEntries();
  };
  if (threads != nullptr && threads->threads() > 1 && parts.size() > 1) {
    threads->forEach(parts.size(), place);
  } else {
    for (std::size_t k = 0; k < parts.size(); ++k) place(k);
  }
  return all;
}

EmWorkspace::EmWorkspace() : arrays_(std::make_unique<Arrays>()) {}

void keepEntryIndex(EmResult& result, EmWorkspace& workspace) {
  workspace.arrays().entryIndex = std::move(result.entryIndex);
  result.entryIndex = {};
}
EmWorkspace::~EmWorkspace() = default;

namespace {

// Sizes an array whose every element is written before it is read. One
// kept from an earlier EM is used where it has room; past that it is let
// go before the new one is made (nothing it holds is needed), and a kept
// one is given room to double, reserved and not touched, for the larger
// EMs that come later in a series (a segment's levels grow by about half
// from one to the next).
template <typename T>
void sizeToWrite(OverwrittenVector<T>& array, std::size_t n, bool kept) {
  if (n > array.capacity()) {
    array = OverwrittenVector<T>();
    if (kept) array.reserve(2 * n);
  }
  array.resize(n);
}

// How a kept class's pairs enter its likelihood: each by f(a)·f(b); by
// multiplicity, twice for two different candidates; by multiplicity as each
// pair's factor says.
enum class ClassWeighting : std::uint8_t { Equal, ByCandidates, ByFactor };

// The EM input with every entry resolved to a listed candidate. Every
// element of the arrays but the factors is written by the compile, so they
// are not zeroed first; the factors are 0 where a class gives none.
struct CompiledClasses {
  std::vector<Candidate> position;  // listed candidates, increasing
  OverwrittenVector<Listed> entryIndex;
  OverwrittenVector<std::uint32_t> pairFirst, pairSecond;
  OverwrittenVector<std::size_t> pairBegin;   // per kept class, then one past the end
  OverwrittenVector<std::uint32_t> distinct;  // candidates of each kept class
  OverwrittenVector<std::size_t> distinctBegin;
  OverwrittenVector<double> weight;
  OverwrittenVector<std::size_t> classIndex;  // the input class of each kept class
  // Per kept class, where some class weights its pairs by multiplicity.
  OverwrittenVector<ClassWeighting> weighting;
  LargeVector<PairFactor> factor;       // per pair, where some pair carries a factor
};

// The compiled input's arrays go from the workspace to an EM being
// compiled, and back when it is done (each side holds what the other held).
void exchangeArrays(EmWorkspace::Arrays& kept, CompiledClasses& compiled) {
  std::swap(kept.pairFirst, compiled.pairFirst);
  std::swap(kept.pairSecond, compiled.pairSecond);
  std::swap(kept.distinct, compiled.distinct);
  std::swap(kept.pairBegin, compiled.pairBegin);
  std::swap(kept.distinctBegin, compiled.distinctBegin);
  std::swap(kept.classIndex, compiled.classIndex);
  std::swap(kept.weight, compiled.weight);
}

bool listedPair(const ClassEntries& classes, std::size_t i) {
  return !classes.entry(i).isNone() && !classes.entry(i + 1).isNone();
}

// Below this many pairs an EM is not worth spreading over threads.
constexpr std::size_t kParallelPairs = 50000;

// The iteration from which a large EM's updates are spread over threads.
constexpr int kSpreadFromIteration = 16;

// Entries are resolved and compiled in chunks of this many classes.
constexpr std::size_t kClassChunk = 8192;

bool spreads(const ThreadPool* threads, std::size_t pairs) {
  return threads != nullptr && threads->threads() > 1 && pairs >= kParallelPairs;
}

// Below this many candidates each thread marks the candidates it meets in
// a table of its own (a byte a candidate), and the tables are merged. Such a
// table is a few cache lines for up to millions of entries: one table shared
// by the threads has each mark take its line from another core (on a million
// donors at 5 loci, the marking took 13 times the processor time on four
// threads that it took on one).
constexpr std::size_t kOwnMarksBelow = std::size_t{1} << 16;

// Sets `mark[p]` to 1 for every candidate p of a listed pair, 0 elsewhere.
void markListed(const ClassEntries& classes, std::size_t count, const ThreadPool* pool, std::size_t entryChunk,
                LargeVector<std::uint32_t>& mark) {
  const std::size_t pairs = classes.entryCount() / 2;
  if (pool == nullptr || count >= kOwnMarksBelow) {
    forEachChunk(pool, pairs, entryChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = 2 * begin; i < 2 * end; i += 2) {
        if (!listedPair(classes, i)) continue;
        // Threads may mark one candidate together; each writes the same 1,
        // and only where it is not written yet, so that a line of marks
        // all threads have met stays shared among their caches.
        for (const std::size_t at : {classes.entry(i).at(), classes.entry(i + 1).at()}) {
          std::atomic_ref<std::uint32_t> m(mark[at]);
          if (m.load(std::memory_order_relaxed) == 0) m.store(1, std::memory_order_relaxed);
        }
      }
    });
    return;
  }
  const int workers = pool->threads();
  std::vector<std::vector<std::uint8_t>> met(static_cast<std::size_t>(workers));
  const std::size_t chunks = (pairs + entryChunk - 1) / entryChunk;
  pool->forEachOnThread(chunks, workers, [&](std::size_t k, int thread) {
    std::vector<std::uint8_t>& mine = met[static_cast<std::size_t>(thread)];
    if (mine.empty()) mine.assign(count, 0);
    const std::size_t end = std::min(pairs, (k + 1) * entryChunk);
    for (std::size_t i = 2 * k * entryChunk; i < 2 * end; i += 2) {
      if (!listedPair(classes, i)) continue;
      mine[classes.entry(i).at()] = 1;
      mine[classes.entry(i + 1).at()] = 1;
    }
  });
  for (const std::vector<std::uint8_t>& mine : met) {
    if (mine.empty()) continue;
    for (std::size_t p = 0; p < count; ++p) mark[p] |= mine[p];
  }
}

// Listed candidates in increasing position, and the compact index of each
// entry. A small space is mapped through a dense table, a large one through
// a hash table of the candidates listed.
void resolvePositions(const ClassEntries& classes, std::uint64_t count, CompiledClasses& out,
                      const ThreadPool* threads, bool reused) {
  const std::size_t entries = classes.entryCount();
  // Every entry is written below, a pair's two together: listed or none.
  sizeToWrite(out.entryIndex, entries, reused);
  // The dense table takes at most 8 bytes an entry (a small one is always
  // dense), so that an EM's memory follows its pairs.
  if (count <= std::max<std::uint64_t>(std::uint64_t{1} << 16, 2 * static_cast<std::uint64_t>(entries))) {
    constexpr std::size_t kEntryChunk = std::size_t{1} << 16;
    const ThreadPool* pool = spreads(threads, entries / 2) ? threads : nullptr;
    LargeVector<std::uint32_t> slot(static_cast<std::size_t>(count), 0);
    markListed(classes, static_cast<std::size_t>(count), pool, kEntryChunk, slot);
    for (std::uint64_t p = 0; p < count; ++p) {
      if (slot[p] == 0) continue;
      slot[p] = static_cast<std::uint32_t>(out.position.size());
      out.position.push_back(Candidate::of(p));
    }
    forEachChunk(pool, entries / 2, kEntryChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = 2 * begin; i < 2 * end; i += 2) {
        if (!listedPair(classes, i)) {
          out.entryIndex[i] = Listed::none();
          out.entryIndex[i + 1] = Listed::none();
          continue;
        }
        out.entryIndex[i] = Listed::of(slot[classes.entry(i).at()]);
        out.entryIndex[i + 1] = Listed::of(slot[classes.entry(i + 1).at()]);
      }
    });
    return;
  }
  // A space much larger than the entries: its listed candidates are found
  // by hashing, and only they are sorted.
  std::size_t capacity = 16;
  while (capacity < entries) capacity *= 2;
  constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  LargeVector<std::uint32_t> table(2 * capacity, kEmpty);  // slot -> first-seen number
  std::vector<Candidate> seenOrder;
  // Every entry's number is written here, kEmpty for a pair left out.
  OverwrittenVector<std::uint32_t> numberOfEntry(entries);
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = 0; i < entries; i += 2) {
    if (!listedPair(classes, i)) {
      numberOfEntry[i] = kEmpty;
      numberOfEntry[i + 1] = kEmpty;
      continue;
    }
    for (const std::size_t e : {i, i + 1}) {
      const Candidate c = classes.entry(e);
      std::uint64_t h = c.value() * 0x9E3779B97F4A7C15ull;
      std::size_t slot = static_cast<std::size_t>(h >> 20) & mask;
      while (table[slot] != kEmpty && seenOrder[table[slot]] != c) slot = (slot + 1) & mask;
      if (table[slot] == kEmpty) {
        table[slot] = static_cast<std::uint32_t>(seenOrder.size());
        seenOrder.push_back(c);
      }
      numberOfEntry[e] = table[slot];
    }
  }
  table = {};
  // Ranks of the candidates in increasing position.
  std::vector<std::uint32_t> byPosition(seenOrder.size());
  for (std::size_t k = 0; k < byPosition.size(); ++k) byPosition[k] = static_cast<std::uint32_t>(k);
  std::sort(byPosition.begin(), byPosition.end(),
            [&seenOrder](std::uint32_t a, std::uint32_t b) { return seenOrder[a] < seenOrder[b]; });
  std::vector<std::uint32_t> rank(seenOrder.size());
  out.position.reserve(seenOrder.size());
  for (std::size_t k = 0; k < byPosition.size(); ++k) {
    rank[byPosition[k]] = static_cast<std::uint32_t>(k);
    out.position.push_back(seenOrder[byPosition[k]]);
  }
  // Each entry's index from its number, on the threads.
  constexpr std::size_t kEntryChunk = std::size_t{1} << 17;
  const ThreadPool* pool = spreads(threads, entries / 2) ? threads : nullptr;
  forEachChunk(pool, entries, kEntryChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      out.entryIndex[i] = numberOfEntry[i] != kEmpty ? Listed::of(rank[numberOfEntry[i]]) : Listed::none();
    }
  });
}

// What one chunk of classes adds to the compiled input, and where it goes.
struct ChunkSizes {
  std::size_t pairs = 0;
  std::size_t distinct = 0;
  std::size_t kept = 0;
};

// Compiles classes begin .. end-1 into `out` at the chunk's offsets, or
// only counts them when `fill` is false. `seen` marks the candidates met in
// the current class with a stamp no other class (nor the other pass) uses.
// `withFactors`: filling, with some class weighting its pairs by
// multiplicity.
template <bool withFactors>
ChunkSizes compileChunk(const ClassEntries& classes, std::size_t begin, std::size_t end, const ChunkSizes& at,
                        bool fill, std::vector<std::uint64_t>& seen, CompiledClasses& out) {
  ChunkSizes n;
  // The weighted classes are walked beside the classes.
  std::size_t weighted = withFactors ? classes.firstWeightedFrom(begin) : 0;
  for (std::size_t c = begin; c < end; ++c) {
    const std::uint64_t stamp = 2 * static_cast<std::uint64_t>(c) + (fill ? 2 : 1);
    const std::size_t pairsBefore = n.pairs;
    const std::size_t distinctBefore = n.distinct;
    // Factors are written where a class has them; the others' stay 0.
    ClassWeighting weighting = ClassWeighting::Equal;
    const PairFactor* factors = nullptr;
    if constexpr (withFactors) {
      if (weighted < classes.weightedCount() && classes.weightedClass(weighted) == c) {
        factors = classes.givenFactors(weighted);
        weighting = factors != nullptr ? ClassWeighting::ByFactor : ClassWeighting::ByCandidates;
        ++weighted;
      }
    }
    const std::size_t first = classes.begin(c);
    for (std::size_t i = first; i < classes.end(c); i += 2) {
      if (out.entryIndex[i].isNone()) continue;
      const std::uint32_t ca = out.entryIndex[i].value();
      const std::uint32_t cb = out.entryIndex[i + 1].value();
      if (fill) {
        out.pairFirst[at.pairs + n.pairs] = ca;
        out.pairSecond[at.pairs + n.pairs] = cb;
        if constexpr (withFactors) {
          if (factors != nullptr) out.factor[at.pairs + n.pairs] = factors[(i - first) / 2];
        }
      }
      ++n.pairs;
      for (const std::uint32_t r : {ca, cb}) {
        if (seen[r] == stamp) continue;
        seen[r] = stamp;
        if (fill) out.distinct[at.distinct + n.distinct] = r;
        ++n.distinct;
      }
    }
    if (n.pairs == pairsBefore) continue;
    if (fill) {
      out.pairBegin[at.kept + n.kept] = at.pairs + pairsBefore;
      out.distinctBegin[at.kept + n.kept] = at.distinct + distinctBefore;
      out.weight[at.kept + n.kept] = classes.weight(c);
      out.classIndex[at.kept + n.kept] = c;
      if constexpr (withFactors) out.weighting[at.kept + n.kept] = weighting;
    }
    ++n.kept;
  }
  return n;
}

// A pair with a haplotype that is no candidate adds exactly 0 to every sum it
// enters, and a class without pairs adds nothing: both are left out. Large
// inputs are compiled in chunks of classes on the threads: counted first,
// then written at their offsets, in class order either way.
CompiledClasses compile(const ClassEntries& classes, std::uint64_t count, const ThreadPool* threads,
                        EmWorkspace::Arrays* kept) {
  // Compact indices are 32-bit, the largest meaning none.
  constexpr std::size_t kLargest = std::numeric_limits<std::uint32_t>::max();
  if (classes.entryCount() / 2 >= kLargest) throw CapacityError("an EM with more than 2^32 pairs");
  CompiledClasses out;
  if (kept != nullptr) {
    out.entryIndex = std::move(kept->entryIndex);
    exchangeArrays(*kept, out);
  }
  const bool reused = kept != nullptr;
  resolvePositions(classes, count, out, threads, reused);
  if (out.position.size() >= kLargest) throw CapacityError("an EM with more than 2^32 candidates");

  const std::size_t nClass = classes.classCount();
  const std::size_t chunks = (nClass + kClassChunk - 1) / kClassChunk;
  const bool parallel = spreads(threads, classes.entryCount() / 2) && chunks > 1;
  const int workers = parallel ? threads->threads() : 1;
  std::vector<std::vector<std::uint64_t>> seen(static_cast<std::size_t>(workers));
  const auto eachChunk = [&](const std::function<void(std::size_t, std::vector<std::uint64_t>&)>& body) {
    const auto run = [&](std::size_t k, int thread) {
      std::vector<std::uint64_t>& marks = seen[static_cast<std::size_t>(thread)];
      if (marks.empty()) marks.assign(out.position.size(), 0);
      body(k, marks);
    };
    if (parallel) {
      threads->forEachOnThread(chunks, workers, run);
    } else {
      for (std::size_t k = 0; k < chunks; ++k) run(k, 0);
    }
  };
  const auto chunkEnd = [&](std::size_t k) { return std::min(nClass, (k + 1) * kClassChunk); };
  const auto fillChunk = [&](std::size_t begin, std::size_t end, const ChunkSizes& at, std::vector<std::uint64_t>& marks) {
    return classes.hasFactors() ? compileChunk<true>(classes, begin, end, at, true, marks, out)
                                : compileChunk<false>(classes, begin, end, at, true, marks, out);
  };

  const auto sizeTo = [&out, &classes, reused](const ChunkSizes& n) {
    sizeToWrite(out.pairFirst, n.pairs, reused);
    sizeToWrite(out.pairSecond, n.pairs, reused);
    if (classes.hasFactors()) out.weighting.resize(n.kept);
    if (classes.hasGivenFactors()) out.factor.resize(n.pairs);
    sizeToWrite(out.distinct, n.distinct, reused);
    sizeToWrite(out.pairBegin, n.kept + 1, reused);
    sizeToWrite(out.distinctBegin, n.kept + 1, reused);
    sizeToWrite(out.weight, n.kept, reused);
    sizeToWrite(out.classIndex, n.kept, reused);
  };
  if (!parallel) {
    // One pass into room for the most there can be, then cut to what came.
    const std::size_t pairs = classes.entryCount() / 2;
    sizeTo({pairs, std::min(2 * pairs, out.position.size() * nClass), nClass});
    seen[0].assign(out.position.size(), 0);
    const ChunkSizes n = fillChunk(0, nClass, {}, seen[0]);
    sizeTo(n);
    out.pairBegin[n.kept] = n.pairs;
    out.distinctBegin[n.kept] = n.distinct;
    return out;
  }
  std::vector<ChunkSizes> sizes(chunks + 1);
  eachChunk([&](std::size_t k, std::vector<std::uint64_t>& marks) {
    sizes[k + 1] = compileChunk<false>(classes, k * kClassChunk, chunkEnd(k), {}, false, marks, out);
  });
  for (std::size_t k = 0; k < chunks; ++k) {
    sizes[k + 1].pairs += sizes[k].pairs;
    sizes[k + 1].distinct += sizes[k].distinct;
    sizes[k + 1].kept += sizes[k].kept;
  }
  const ChunkSizes total = sizes[chunks];
  sizeTo(total);
  eachChunk([&](std::size_t k, std::vector<std::uint64_t>& marks) {
    fillChunk(k * kClassChunk, chunkEnd(k), sizes[k], marks);
  });
  out.pairBegin[total.kept] = total.pairs;
  out.distinctBegin[total.kept] = total.distinct;
  return out;
}

// The summed squared change of the first update, over every candidate in
// candidate order: the unlisted ones drop from their start value to 0.
double literalFirstChange(const CandidateSpace& space, const std::vector<Candidate>& position,
                          const std::vector<double>& next) {
  double sum = 0.0;
  std::size_t j = 0;
  for (std::uint64_t p = 0; p < space.count; ++p) {
    const double start = space.startOf(Candidate::of(p));
    double diff;
    if (j < position.size() && position[j].value() == p) {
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
double uniformFirstChange(const CandidateSpace& space, const std::vector<Candidate>& position,
                          const std::vector<double>& next) {
  const double start = space.startOf(Candidate::of(0));
  const double unlistedTerm = (0.0 - start) * (0.0 - start);
  double sum = 0.0;
  std::uint64_t p = 0;
  for (std::size_t j = 0; j < position.size(); ++j) {
    sum = addRepeated(sum, unlistedTerm, position[j].value() - p);
    const double diff = next[j] - start;
    sum += diff * diff;
    p = position[j].value() + 1;
  }
  return addRepeated(sum, unlistedTerm, space.count - p);
}

// Only the stop decision is taken from the first change. Out of line, as
// squaredChange below and for its reason: its sums stay in registers.
[[gnu::noinline]] double firstChange(const CandidateSpace& space, const std::vector<Candidate>& position,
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

// The summed squared change of an update over the listed candidates, in
// their order. A function of its own, kept out of line: inlined into the EM
// loop, whose locals outnumber the registers, the sum was kept in memory and
// each addition waited on the store and reload of the one before (a tenth of
// the run on a small input). Out of line it stays in a register; the
// additions and their order are the same, and so is the result.
[[gnu::noinline]] double squaredChange(const std::vector<double>& before, const std::vector<double>& after) {
  const double* const b = before.data();
  const double* const a = after.data();
  const std::size_t m = after.size();
  double sum = 0.0;
  for (std::size_t r = 0; r < m; ++r) {
    const double diff = a[r] - b[r];
    sum += diff * diff;
  }
  return sum;
}

// Per-thread space of the update: a sum per candidate, zero between
// classes, and the products of one class.
struct UpdateScratch {
  std::vector<double> partial;
  std::vector<double> product;
  UpdateScratch(std::size_t candidates, std::size_t largestClass) : partial(candidates, 0.0), product(largestClass) {}
};

std::size_t largestClassOf(const CompiledClasses& compiled) {
  std::size_t largest = 0;
  for (std::size_t c = 0; c + 1 < compiled.pairBegin.size(); ++c) {
    largest = std::max(largest, compiled.pairBegin[c + 1] - compiled.pairBegin[c]);
  }
  return largest;
}

// Adds each pair's product to the shares of its two candidates, the first's
// before the second's. A genotype with missing alleles pairs one candidate
// with many in a row; its share is kept in a register over the run rather
// than stored and reloaded for every pair (each addition would wait on the
// one before through memory). The additions and their order are those of
// adding pair by pair.
// `Value` is a double, or the two lanes of two updates side by side.
template <typename Value>
void addShares(const std::uint32_t* first, const std::uint32_t* second, const Value* product, std::size_t n,
               Value* partial) {
  if (n == 0) return;
  std::uint32_t held = first[0];
  Value share = partial[held];
  for (std::size_t p = 0; p < n; ++p) {
    if (first[p] != held) {
      partial[held] = share;
      held = first[p];
      share = partial[held];
    }
    share += product[p];
    if (second[p] == held) {
      share += product[p];
    } else {
      partial[second[p]] += product[p];
    }
  }
  partial[held] = share;
}

// The update's arithmetic for class c: the class's term w·(partial / likelihood)
// of each of its candidates, handed to add(d, r, term) in the class's
// candidate order (d indexes compiled.distinct, r is the candidate). A class
// none of whose pairs has weight left would make every term 0/0; it has no
// candidate to give weight to, so it is left out and false returned.
// `withFactors`: some class weights its pairs by multiplicity.
// Where `likelihoods` is given, the class's summed products go to
// likelihoods[c], whether or not the class is kept.
template <bool withFactors, typename Add>
bool classTerms(const CompiledClasses& compiled, std::size_t c, const std::vector<double>& f, UpdateScratch& scratch,
                double* likelihoods, Add add) {
  const std::size_t pb = compiled.pairBegin[c];
  const std::size_t n = compiled.pairBegin[c + 1] - pb;
  const std::uint32_t* first = compiled.pairFirst.data() + pb;
  const std::uint32_t* second = compiled.pairSecond.data() + pb;
  const double* freq = f.data();
  double* partial = scratch.partial.data();
  double* product = scratch.product.data();
  // The class's products, kept for the second pass; a class's worth stays
  // in the nearest cache.
  double likelihood = 0.0;
  const ClassWeighting weighting = withFactors ? compiled.weighting[c] : ClassWeighting::Equal;
  if (weighting == ClassWeighting::Equal) {
    for (std::size_t p = 0; p < n; ++p) {
      product[p] = freq[first[p]] * freq[second[p]];
      likelihood += product[p];
    }
  } else if (weighting == ClassWeighting::ByCandidates) {
    // A heterozygous pair of a partly typed class stands for both of its
    // orientations (a product times 1 or 2 is exact); its two candidates
    // differ just when its haplotypes do.
    constexpr double kTimes[2] = {1.0, 2.0};
    for (std::size_t p = 0; p < n; ++p) {
      product[p] = (freq[first[p]] * freq[second[p]]) * kTimes[first[p] != second[p]];
      likelihood += product[p];
    }
  } else {
    // The same, each pair saying whether its haplotypes differ.
    constexpr double kTimes[3] = {1.0, 1.0, 2.0};
    const PairFactor* factor = compiled.factor.data() + pb;
    for (std::size_t p = 0; p < n; ++p) {
      product[p] = (freq[first[p]] * freq[second[p]]) * kTimes[factor[p]];
      likelihood += product[p];
    }
  }
  if (likelihoods != nullptr) likelihoods[c] = likelihood;
  if (!(likelihood > 0.0)) return false;
  const double w = compiled.weight[c];
  const std::size_t db = compiled.distinctBegin[c];
  if (compiled.distinctBegin[c + 1] - db == 2 * n) {
    // Every candidate of the class stands in one pair (a complete
    // genotype's phasings each name two haplotypes no other phasing
    // names): a candidate's share is its pair's product, and both get the
    // same term. Its candidates come in pair order, first then second.
    for (std::size_t p = 0; p < n; ++p) {
      const double term = w * (product[p] / likelihood);
      add(db + 2 * p, first[p], term);
      add(db + 2 * p + 1, second[p], term);
    }
    return true;
  }
  addShares(first, second, product, n, partial);
  for (std::size_t d = db; d < compiled.distinctBegin[c + 1]; ++d) {
    const std::uint32_t r = compiled.distinct[d];
    add(d, r, w * (partial[r] / likelihood));
    partial[r] = 0.0;
  }
  return true;
}

// Two frequency vectors updated side by side, one in each half of a
// two-double register: every operation on a lane is the one the update
// makes on its own, so each lane's result is that update's to the bit,
// while the pairs' candidates, the loads and the loop overhead are shared.
using Two = double __attribute__((vector_size(16)));

inline Two bothAt(const double* a, const double* b, std::uint32_t r) { return Two{a[r], b[r]}; }
inline Two splat(double x) { return Two{x, x}; }

// Per-thread space of a two-lane update, as UpdateScratch.
struct TwoScratch {
  std::vector<Two> partial;
  std::vector<Two> product;
  std::vector<Two> sums;
  TwoScratch(std::size_t candidates, std::size_t largestClass)
      : partial(candidates, Two{0.0, 0.0}), product(largestClass), sums(candidates) {}
};

// classTerms for two lanes at once, adding each lane's terms to its half
// of `sums`; a lane whose class likelihood is not above 0 leaves the class
// out (its half of every sum is added 0, which leaves it as it is).
template <bool withFactors>
void classTermsTwo(const CompiledClasses& compiled, std::size_t c, const double* fa, const double* fb,
                   TwoScratch& scratch, Two* likelihoods, Two* sums) {
  const std::size_t pb = compiled.pairBegin[c];
  const std::size_t n = compiled.pairBegin[c + 1] - pb;
  const std::uint32_t* first = compiled.pairFirst.data() + pb;
  const std::uint32_t* second = compiled.pairSecond.data() + pb;
  Two* product = scratch.product.data();
  Two likelihood = {0.0, 0.0};
  const ClassWeighting weighting = withFactors ? compiled.weighting[c] : ClassWeighting::Equal;
  if (weighting == ClassWeighting::Equal) {
    for (std::size_t p = 0; p < n; ++p) {
      product[p] = bothAt(fa, fb, first[p]) * bothAt(fa, fb, second[p]);
      likelihood += product[p];
    }
  } else if (weighting == ClassWeighting::ByCandidates) {
    constexpr double kTimes[2] = {1.0, 2.0};
    for (std::size_t p = 0; p < n; ++p) {
      product[p] = (bothAt(fa, fb, first[p]) * bothAt(fa, fb, second[p])) * splat(kTimes[first[p] != second[p]]);
      likelihood += product[p];
    }
  } else {
    constexpr double kTimes[3] = {1.0, 1.0, 2.0};
    const PairFactor* factor = compiled.factor.data() + pb;
    for (std::size_t p = 0; p < n; ++p) {
      product[p] = (bothAt(fa, fb, first[p]) * bothAt(fa, fb, second[p])) * splat(kTimes[factor[p]]);
      likelihood += product[p];
    }
  }
  if (likelihoods != nullptr) likelihoods[c] = likelihood;
  const bool keepA = likelihood[0] > 0.0;
  const bool keepB = likelihood[1] > 0.0;
  if (!keepA && !keepB) return;
  // A lane that leaves the class out gets terms of 0 (its own would be 0/0).
  const Two kept = {keepA ? 1.0 : 0.0, keepB ? 1.0 : 0.0};
  const bool both = keepA && keepB;
  const Two w = splat(compiled.weight[c]);
  const auto termOf = [&](Two share) {
    const Two term = w * (share / likelihood);
    if (both) return term;
    const Two zero = {0.0, 0.0};
    return Two{kept[0] != 0.0 ? term[0] : zero[0], kept[1] != 0.0 ? term[1] : zero[1]};
  };
  const std::size_t db = compiled.distinctBegin[c];
  if (compiled.distinctBegin[c + 1] - db == 2 * n) {
    for (std::size_t p = 0; p < n; ++p) {
      const Two term = termOf(product[p]);
      sums[first[p]] = term + sums[first[p]];
      sums[second[p]] = term + sums[second[p]];
    }
    return;
  }
  Two* partial = scratch.partial.data();
  addShares(first, second, product, n, partial);
  for (std::size_t d = db; d < compiled.distinctBegin[c + 1]; ++d) {
    const std::uint32_t r = compiled.distinct[d];
    sums[r] = termOf(partial[r]) + sums[r];
    partial[r] = Two{0.0, 0.0};
  }
}

// One update: every class's terms added, in class order, to the sums of its
// candidates. On one thread each class's terms go straight into the sums.
// On several, the classes' terms are formed side by side and kept, and then
// each thread owns a range of candidates and adds the terms that fall in it
// in class order: every sum sees the same terms in the same order, so the
// result agrees to the bit. Terms are kept owner by owner, each owner's in
// class order, so that every thread adds its terms reading straight through
// memory.
class Update {
 public:
  Update(const CompiledClasses& compiled, const ThreadPool* threads, EmWorkspace::Arrays* kept)
      : compiled_(compiled), threads_(threads), kept_(kept), largestClass_(largestClassOf(compiled)) {
    scratch_.emplace_back(compiled.position.size(), largestClass_);
  }
  ~Update() {
    if (!schedule_ || kept_ == nullptr) return;
    kept_->term = std::move(schedule_->term);
    kept_->slotOf = std::move(schedule_->slotOf);
    kept_->candidateOfSlot = std::move(schedule_->candidateOfSlot);
  }
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // Spreads the next updates over the threads.
  void spreadOverThreads() {
    if (threads_ == nullptr || threads_->threads() == 1 || compiled_.pairFirst.size() < kParallelPairs) return;
    schedule_ = std::make_unique<Schedule>(compiled_, *threads_, kept_);
    // Each thread forming terms needs its own scratch. Their number is held
    // to what the pairs themselves take, so that threads never multiply the
    // memory an EM was allowed.
    const std::size_t perThread = sizeof(double) * (compiled_.position.size() + largestClass_) + 1;
    const std::size_t affordable = compiled_.pairFirst.size() * kBytesPerEmPair / perThread;
    termThreads_ = static_cast<int>(std::clamp<std::size_t>(affordable, 1, static_cast<std::size_t>(threads_->threads())));
    while (scratch_.size() < static_cast<std::size_t>(termThreads_)) {
      scratch_.emplace_back(compiled_.position.size(), largestClass_);
    }
  }

  // Whether two updates can go side by side on the calling thread.
  bool updatesTwo() const { return !schedule_; }

  // Two updates, from fa and fb, side by side (on one thread), each sum
  // halved as the update's are; `likelihoods`, where given, receives each
  // kept class's summed products of both.
  void two(const std::vector<double>& fa, const std::vector<double>& fb, std::vector<double>& nextA,
           std::vector<double>& nextB, Two* likelihoods) {
    if (!twoScratch_) twoScratch_ = std::make_unique<TwoScratch>(compiled_.position.size(), largestClass_);
    TwoScratch& scratch = *twoScratch_;
    std::fill(scratch.sums.begin(), scratch.sums.end(), Two{0.0, 0.0});
    for (std::size_t c = 0; c < compiled_.weight.size(); ++c) {
      if (compiled_.weighting.empty()) {
        classTermsTwo<false>(compiled_, c, fa.data(), fb.data(), scratch, likelihoods, scratch.sums.data());
      } else {
        classTermsTwo<true>(compiled_, c, fa.data(), fb.data(), scratch, likelihoods, scratch.sums.data());
      }
    }
    for (std::size_t r = 0; r < scratch.sums.size(); ++r) {
      const Two half = scratch.sums[r] / splat(2.0);
      nextA[r] = half[0];
      nextB[r] = half[1];
    }
  }

  // `likelihoods`, where given, receives each kept class's summed products.
  void operator()(const std::vector<double>& f, std::vector<double>& sums, double* likelihoods = nullptr) {
    if (compiled_.weighting.empty()) {
      update<false>(f, sums, likelihoods);
    } else {
      update<true>(f, sums, likelihoods);
    }
  }

 private:
  template <bool withFactors>
  void update(const std::vector<double>& f, std::vector<double>& sums, double* likelihoods) {
    if (!schedule_) {
      std::fill(sums.begin(), sums.end(), 0.0);
      for (std::size_t c = 0; c < compiled_.weight.size(); ++c) {
        classTerms<withFactors>(compiled_, c, f, scratch_[0], likelihoods, [&sums](std::size_t, std::uint32_t r, double term) {
          sums[r] = term + sums[r];
        });
      }
      return;
    }
    Schedule& s = *schedule_;
    threads_->forEachOnThread(s.classChunks.size() - 1, termThreads_, [&](std::size_t chunk, int thread) {
      UpdateScratch& scratch = scratch_[static_cast<std::size_t>(thread)];
      for (std::size_t c = s.classChunks[chunk]; c < s.classChunks[chunk + 1]; ++c) {
        const bool kept = classTerms<withFactors>(compiled_, c, f, scratch, likelihoods, [&s](std::size_t d, std::uint32_t, double term) {
          s.term[s.slotOf[d]] = term;
        });
        // A left-out class adds 0, which leaves every sum as it is.
        if (!kept) {
          for (std::size_t d = compiled_.distinctBegin[c]; d < compiled_.distinctBegin[c + 1]; ++d) s.term[s.slotOf[d]] = 0.0;
        }
      }
    });
    threads_->forEach(s.candidateBegin.size() - 1, [&](std::size_t owner) {
      std::fill(sums.begin() + static_cast<std::ptrdiff_t>(s.candidateBegin[owner]),
                sums.begin() + static_cast<std::ptrdiff_t>(s.candidateBegin[owner + 1]), 0.0);
      for (std::size_t slot = s.slotBegin[owner]; slot < s.slotBegin[owner + 1]; ++slot) {
        const std::uint32_t r = s.candidateOfSlot[slot];
        sums[r] = s.term[slot] + sums[r];
      }
    });
  }

  // Who does what when the update runs on several threads.
  // The three arrays the size of the terms are written whole before they
  // are read (the terms by every update, before the owners add them), so
  // they are not zeroed first.
  struct Schedule {
    OverwrittenVector<double> term;                    // per compiled.distinct entry, at its slot
    std::vector<std::size_t> candidateBegin;           // candidates owned by each thread
    OverwrittenVector<std::uint32_t> slotOf;           // where each compiled.distinct entry's term goes
    OverwrittenVector<std::uint32_t> candidateOfSlot;  // the candidate of the term in each slot
    std::vector<std::size_t> slotBegin;           // each owner's slots, in class order
    std::vector<std::size_t> classChunks;         // classes of about equal pair counts

    Schedule(const CompiledClasses& compiled, const ThreadPool& pool, EmWorkspace::Arrays* kept) {
      if (kept != nullptr) {
        term = std::move(kept->term);
        slotOf = std::move(kept->slotOf);
        candidateOfSlot = std::move(kept->candidateOfSlot);
      }
      sizeToWrite(term, compiled.distinct.size(), kept != nullptr);
      const std::size_t threads = static_cast<std::size_t>(pool.threads());
      const std::size_t m = compiled.position.size();
      // Candidate ranges holding about equal numbers of terms, as counted on
      // every 16th term: the ranges decide only who adds what, never the
      // order in which a sum sees its terms.
      constexpr std::size_t kSampleStride = 16;
      std::vector<std::size_t> termsOfCandidate(m, 0);
      for (std::size_t d = 0; d < compiled.distinct.size(); d += kSampleStride) ++termsOfCandidate[compiled.distinct[d]];
      std::vector<std::uint32_t> ownerOf(m);
      const std::size_t share = compiled.distinct.size() / kSampleStride / threads + 1;
      std::size_t owner = 0;
      std::size_t taken = 0;
      for (std::size_t r = 0; r < m; ++r) {
        if (taken >= share * (owner + 1) && owner + 1 < threads) ++owner;
        ownerOf[r] = static_cast<std::uint32_t>(owner);
        taken += termsOfCandidate[r];
      }
      candidateBegin.assign(threads + 1, m);
      for (std::size_t r = m; r-- > 0;) candidateBegin[ownerOf[r]] = r;
      for (std::size_t t = threads; t-- > 0;) candidateBegin[t] = std::min(candidateBegin[t], candidateBegin[t + 1]);
      ownTerms(compiled, ownerOf, threads, pool, kept != nullptr);
      // A few chunks per thread.
      const std::size_t classes = compiled.weight.size();
      const std::size_t target = compiled.pairFirst.size() / (8 * threads) + 1;
      classChunks.push_back(0);
      for (std::size_t c = 0; c < classes; ++c) {
        if (compiled.pairBegin[c + 1] - compiled.pairBegin[classChunks.back()] >= target) classChunks.push_back(c + 1);
      }
      if (classChunks.back() != classes) classChunks.push_back(classes);
    }

    // Slots owner by owner, each owner's in increasing position (class
    // order): chunks of terms counted per owner side by side, then placed.
    void ownTerms(const CompiledClasses& compiled, const std::vector<std::uint32_t>& ownerOf, std::size_t threads,
                  const ThreadPool& pool, bool reused) {
      constexpr std::size_t kTermChunk = std::size_t{1} << 18;
      const std::size_t n = compiled.distinct.size();
      const std::size_t chunks = (n + kTermChunk - 1) / kTermChunk;
      std::vector<std::size_t> next(chunks * threads, 0);  // [chunk][owner]: counts, then first slots
      // Each chunk counts and places in arrays of its own, written back
      // once: neighbouring chunks' counters share cache lines.
      forEachChunk(&pool, n, kTermChunk, [&](std::size_t begin, std::size_t end) {
        std::vector<std::size_t> mine(threads, 0);
        for (std::size_t d = begin; d < end; ++d) ++mine[ownerOf[compiled.distinct[d]]];
        std::copy(mine.begin(), mine.end(), next.begin() + static_cast<std::ptrdiff_t>((begin / kTermChunk) * threads));
      });
      slotBegin.assign(threads + 1, 0);
      std::size_t slot = 0;
      for (std::size_t o = 0; o < threads; ++o) {
        slotBegin[o] = slot;
        for (std::size_t k = 0; k < chunks; ++k) {
          const std::size_t count = next[k * threads + o];
          next[k * threads + o] = slot;
          slot += count;
        }
      }
      slotBegin[threads] = slot;
      sizeToWrite(slotOf, n, reused);
      sizeToWrite(candidateOfSlot, n, reused);
      forEachChunk(&pool, n, kTermChunk, [&](std::size_t begin, std::size_t end) {
        const auto first = next.begin() + static_cast<std::ptrdiff_t>((begin / kTermChunk) * threads);
        std::vector<std::size_t> at(first, first + static_cast<std::ptrdiff_t>(threads));
        for (std::size_t d = begin; d < end; ++d) {
          const std::uint32_t r = compiled.distinct[d];
          const std::size_t placed = at[ownerOf[r]]++;
          slotOf[d] = static_cast<std::uint32_t>(placed);
          candidateOfSlot[placed] = r;
        }
      });
    }
  };

  const CompiledClasses& compiled_;
  const ThreadPool* threads_;
  EmWorkspace::Arrays* kept_;  // where the schedule's arrays come from and go back to, if anywhere
  std::size_t largestClass_;
  std::vector<UpdateScratch> scratch_;
  std::unique_ptr<TwoScratch> twoScratch_;  // made on first use
  std::unique_ptr<Schedule> schedule_;
  int termThreads_ = 1;
};

}  // namespace

struct EmProblem::Compiled : CompiledClasses {
  explicit Compiled(CompiledClasses c) : CompiledClasses(std::move(c)) {}
};

EmProblem::EmProblem(const ClassEntries& classes, std::uint64_t candidateCount, const ThreadPool* threads,
                     EmWorkspace* workspace)
    : compiled_(std::make_unique<Compiled>(
          compile(classes, candidateCount, threads, workspace != nullptr ? &workspace->arrays() : nullptr))),
      workspace_(workspace) {}

void EmProblem::keepArrays() {
  if (workspace_ == nullptr) return;
  exchangeArrays(workspace_->arrays(), *compiled_);
}

EmProblem::~EmProblem() = default;

const std::vector<Candidate>& EmProblem::listed() const { return compiled_->position; }
const OverwrittenVector<Listed>& EmProblem::entryIndex() const { return compiled_->entryIndex; }
std::size_t EmProblem::pairCount() const { return compiled_->pairFirst.size(); }

namespace {

// The summed probability of class c's pairs (f(a)·f(b), twice for two
// different haplotypes), pair by pair.
double classProbability(const CompiledClasses& k, std::size_t c, const std::vector<double>& f) {
  double probability = 0.0;
  for (std::size_t p = k.pairBegin[c]; p < k.pairBegin[c + 1]; ++p) {
    const double product = f[k.pairFirst[p]] * f[k.pairSecond[p]];
    // A pair without a factor of its own is heterozygous just when its
    // candidates differ.
    const bool twice = k.factor.empty() || k.factor[p] == 0 ? k.pairFirst[p] != k.pairSecond[p] : k.factor[p] == 2;
    probability += twice ? 2.0 * product : product;
  }
  return probability;
}

}  // namespace

// What the update's summed products of a class are to its probability:
// the same sum where the class weights its pairs by multiplicity; half of
// it where every pair joins two different candidates (doubling each term
// of a sum of non-negative numbers doubles the sum exactly); the same where
// every pair is one candidate twice; neither where a class mixes the two.
std::vector<EmProblem::SumToProbability> EmProblem::sumsToProbabilities() const {
  const CompiledClasses& k = *compiled_;
  std::vector<SumToProbability> out(k.weight.size(), SumToProbability::Same);
  for (std::size_t c = 0; c < out.size(); ++c) {
    if (!k.weighting.empty() && k.weighting[c] != ClassWeighting::Equal) continue;
    bool anyTwice = false;
    bool anyOnce = false;
    for (std::size_t p = k.pairBegin[c]; p < k.pairBegin[c + 1]; ++p) {
      (k.pairFirst[p] != k.pairSecond[p] ? anyTwice : anyOnce) = true;
    }
    out[c] = anyTwice && anyOnce ? SumToProbability::Mixed : anyTwice ? SumToProbability::Doubled : SumToProbability::Same;
  }
  return out;
}

double EmProblem::logLikelihoodFromSums(const std::vector<double>& sums, const std::vector<SumToProbability>& kinds,
                                        const std::vector<double>& f, const std::vector<int>& classCount) const {
  const CompiledClasses& k = *compiled_;
  double total = 0.0;
  for (std::size_t c = 0; c < k.weight.size(); ++c) {
    const double probability = kinds[c] == SumToProbability::Same      ? sums[c]
                               : kinds[c] == SumToProbability::Doubled ? 2.0 * sums[c]
                                                                       : classProbability(k, c, f);
    total += classCount[k.classIndex[c]] * std::log(probability);
  }
  return total;
}

std::size_t EmProblem::classCount() const { return compiled_->weight.size(); }

double EmProblem::logLikelihood(const std::vector<double>& f, const std::vector<int>& classCount) const {
  const CompiledClasses& k = *compiled_;
  double total = 0.0;
  for (std::size_t c = 0; c < k.weight.size(); ++c) {
    total += classCount[k.classIndex[c]] * std::log(classProbability(k, c, f));
  }
  return total;
}

struct EmUpdater::Scheduled : Update {
  using Update::Update;
};

EmUpdater::EmUpdater(const EmProblem& problem, const ThreadPool* threads, bool spread, const RunControl* control,
                     EmWorkspace* workspace)
    : problem_(problem),
      update_(std::make_unique<Scheduled>(*problem.compiled_, threads,
                                          workspace != nullptr ? &workspace->arrays() : nullptr)),
      control_(control) {
  if (spread) update_->spreadOverThreads();
}

EmUpdater::~EmUpdater() = default;

void EmUpdater::spreadOverThreads() { update_->spreadOverThreads(); }

void EmUpdater::operator()(const std::vector<double>& f, std::vector<double>& next) {
  if (control_ != nullptr) control_->checkpoint();
  (*update_)(f, next);
  for (double& v : next) v = v / 2.0;
}

std::array<double, 2> EmUpdater::two(const UpdateFrom& a, const UpdateFrom& b, const std::vector<int>& classCount) {
  constexpr double kNotAsked = std::numeric_limits<double>::quiet_NaN();
  if (!update_->updatesTwo()) {
    const auto one = [&](const UpdateFrom& u) {
      if (u.withLogLikelihood) return withLogLikelihood(*u.from, *u.next, classCount);
      (*this)(*u.from, *u.next);
      return kNotAsked;
    };
    const double first = one(a);
    return {first, one(b)};
  }
  const bool logs = a.withLogLikelihood || b.withLogLikelihood;
  if (logs && !kinds_) {
    kinds_ = std::make_unique<std::vector<EmProblem::SumToProbability>>(problem_.sumsToProbabilities());
    classSums_.resize(problem_.classCount());
  }
  if (logs) twoClassSums_.resize(problem_.classCount());
  if (control_ != nullptr) control_->checkpoint();
  update_->two(*a.from, *b.from, *a.next, *b.next, logs ? twoClassSums_.data() : nullptr);
  std::array<double, 2> out{kNotAsked, kNotAsked};
  const UpdateFrom* lanes[2] = {&a, &b};
  for (std::size_t lane = 0; lane < 2; ++lane) {
    if (!lanes[lane]->withLogLikelihood) continue;
    for (std::size_t c = 0; c < classSums_.size(); ++c) classSums_[c] = twoClassSums_[c][lane];
    out[lane] = problem_.logLikelihoodFromSums(classSums_, *kinds_, *lanes[lane]->from, classCount);
  }
  return out;
}

double EmUpdater::withLogLikelihood(const std::vector<double>& f, std::vector<double>& next,
                                    const std::vector<int>& classCount) {
  if (!kinds_) {
    kinds_ = std::make_unique<std::vector<EmProblem::SumToProbability>>(problem_.sumsToProbabilities());
    classSums_.resize(problem_.classCount());
  }
  if (control_ != nullptr) control_->checkpoint();
  (*update_)(f, next, classSums_.data());
  for (double& v : next) v = v / 2.0;
  return problem_.logLikelihoodFromSums(classSums_, *kinds_, f, classCount);
}

EmResult runEm(const CandidateSpace& space, const ClassEntries& classes, const EmSettings& settings,
               const EmContext& context) {
  const auto started = std::chrono::steady_clock::now();
  EmProblem problem(classes, space.count, context.threads, context.workspace);
  const std::vector<Candidate>& position = problem.listed();
  const std::size_t m = position.size();

  std::vector<double> f(m);
  for (std::size_t r = 0; r < m; ++r) f[r] = space.startOf(position[r]);
  std::vector<double> next(m);
  // An EM of a series finds its arrays made: its updates are spread from
  // the first, where threads are free to take them. Where every thread is
  // at work already (the segments of a long panel side by side), a spread
  // update would run on its own thread alone, slower for storing its terms.
  const bool threadsFree = context.threads != nullptr && context.threads->idleWorkers() > 0;
  const int spreadFrom = context.workspace != nullptr && threadsFree ? 1 : kSpreadFromIteration;
  EmUpdater update(problem, context.threads, false, context.control, context.workspace);

  int iteration = 0;
  while (true) {
    ++iteration;
    // Setting the threads up with fresh arrays costs from one to eight
    // updates (its arrays are the size of the terms, each page zeroed by the
    // system on first touch), and a spread update is about 1.5 to 2.3 times
    // as fast on four threads where memory traffic bounds it: an EM on its
    // own that stops within a few iterations is left on one thread.
    if (iteration == spreadFrom) update.spreadOverThreads();
    update(f, next);

    // Unlisted candidates stay at 0 and add exactly 0 after the first update.
    const double change =
        iteration == 1 ? firstChange(space, position, next, settings.tolerance) : squaredChange(f, next);
    f.swap(next);
    if (iteration >= settings.maxIterations) break;
    if (!(std::sqrt(change) > settings.tolerance)) break;
  }
  // Capped: the last update was made because the cap was reached.
  if (context.stats != nullptr) {
    context.stats->record(iteration, problem.pairCount(), iteration >= settings.maxIterations,
                          std::chrono::steady_clock::now() - started);
  }
  EmResult result = problem.result(std::move(f), iteration);
  problem.keepArrays();
  return result;
}

EmResult EmProblem::result(std::vector<double> frequency, int iterations) {
  return EmResult{std::move(compiled_->position), std::move(frequency), std::move(compiled_->entryIndex), iterations};
}

}  // namespace hapfreq
