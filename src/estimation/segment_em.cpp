#include "estimation/segment_em.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/thread_pool.hpp"
#include "estimation/candidate_em.hpp"
#include "estimation/coarse_to_fine_em.hpp"
#include "model/coarse_to_fine.hpp"
#include "model/phases.hpp"

namespace hapfreq {

namespace {

// Beyond this many assignments, a genotype with missing alleles is paired
// among the level's candidates: a pair with a haplotype that is no
// candidate adds exactly nothing to any EM, so leaving it out changes no
// result, and the work follows the candidates instead of the product.
constexpr std::uint64_t kFullAssignments = 4096;

// The group tuples of a level's candidates, in candidate order.
using Tuples = std::vector<std::vector<HapIndex>>;

Tuples tuplesOf(const CoarseToFine& level) {
  Tuples tuples;
  tuples.reserve(static_cast<std::size_t>(level.candidateCount()));
  for (std::uint64_t k = 0; k < level.candidateCount(); ++k) {
    tuples.push_back(level.tupleOf(level.indexOf(Candidate::of(k))));
  }
  return tuples;
}

// The candidates of a level as group tuples, and for each locus the
// candidates that hold each group there: a genotype looks for the
// haplotypes it may carry among the few candidates that hold one of its
// groups at its most telling locus, not among them all.
class CandidateTuples {
 public:
  CandidateTuples() = default;
  explicit CandidateTuples(const CoarseToFine& level) : tuples_(tuplesOf(level)) {
    const std::size_t loci = level.groupCount().size();
    holding_.resize(loci);
    for (std::size_t l = 0; l < loci; ++l) holding_[l].resize(static_cast<std::size_t>(level.groupCount()[l]));
    for (std::size_t c = 0; c < tuples_.size(); ++c) {
      for (std::size_t l = 0; l < loci; ++l) {
        holding_[l][static_cast<std::size_t>(tuples_[c][l])].push_back(static_cast<std::uint32_t>(c));
      }
    }
  }

  bool empty() const { return tuples_.empty(); }
  const Tuples& tuples() const { return tuples_; }
  // What the tuples and the index hold, for the level's count.
  std::uint64_t bytes() const {
    if (tuples_.empty()) return 0;
    const std::uint64_t loci = tuples_[0].size();
    return static_cast<std::uint64_t>(tuples_.size()) *
           (sizeof(std::vector<HapIndex>) + 16 + loci * (sizeof(HapIndex) + sizeof(std::uint32_t)));
  }

  // The candidates (increasing) the genotype may carry, as
  // GenotypeConstraint::mayCarry finds them: at each locus it types on both
  // sides, a haplotype it carries holds one of the groups of the alleles it
  // allows there. Only the candidates holding those groups at the locus
  // where they are fewest are looked at.
  template <typename GroupOf>
  std::vector<std::size_t> carried(const GenotypeConstraint& genotype, GroupOf groupOf) const {
    std::vector<HapIndex> groups;
    // Per locus typed on both sides: which groups it allows, one flag each.
    std::vector<std::pair<std::size_t, std::vector<char>>> allowed;
    std::size_t best = SIZE_MAX;
    std::uint64_t fewest = UINT64_MAX;
    for (std::size_t l = 0; l < genotype.loci(); ++l) {
      if (!allowedGroups(genotype.locus(l), [&](int allele) { return groupOf(l, allele); }, groups)) continue;
      std::vector<char> flags(holding_[l].size(), 0);
      std::uint64_t count = 0;
      for (const HapIndex g : groups) {
        flags[static_cast<std::size_t>(g)] = 1;
        count += holding_[l][static_cast<std::size_t>(g)].size();
      }
      if (count < fewest) {
        fewest = count;
        best = allowed.size();
      }
      allowed.emplace_back(l, std::move(flags));
    }
    std::vector<std::size_t> out;
    if (best == SIZE_MAX) {
      out.resize(tuples_.size());
      for (std::size_t c = 0; c < out.size(); ++c) out[c] = c;
      return out;
    }
    // Each group's candidates are increasing and no candidate holds two:
    // merged, they are in candidate order.
    const auto& [bestLocus, bestFlags] = allowed[best];
    out.reserve(static_cast<std::size_t>(fewest));
    for (std::size_t g = 0; g < bestFlags.size(); ++g) {
      if (bestFlags[g] == 0) continue;
      const std::vector<std::uint32_t>& those = holding_[bestLocus][g];
      const auto middle = static_cast<std::ptrdiff_t>(out.size());
      out.insert(out.end(), those.begin(), those.end());
      std::inplace_merge(out.begin(), out.begin() + middle, out.end());
    }
    const auto holdsAllowed = [&](std::size_t c) {
      for (const auto& [l, flags] : allowed) {
        if (flags[static_cast<std::size_t>(tuples_[c][l])] == 0) return false;
      }
      return true;
    };
    out.erase(std::remove_if(out.begin(), out.end(), [&](std::size_t c) { return !holdsAllowed(c); }), out.end());
    return out;
  }

 private:
  // The distinct groups a locus typed on both sides allows on one
  // chromosome; false for a locus with a missing allele (any group).
  template <typename GroupAt>
  static bool allowedGroups(const LocusConstraint& locus, GroupAt groupAt, std::vector<HapIndex>& groups) {
    groups.clear();
    if (locus.ambiguous()) {
      for (const AllelePair& p : locus.pairs()) {
        groups.push_back(groupAt(p.first - 1));
        groups.push_back(groupAt(p.second - 1));
      }
    } else if (locus.complete()) {
      groups.push_back(groupAt(locus.lower() - 1));
      groups.push_back(groupAt(locus.upper() - 1));
    } else {
      return false;
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return true;
  }

  Tuples tuples_;
  std::vector<std::vector<std::vector<std::uint32_t>>> holding_;  // [locus][group]: candidates
};

// A genotype with missing alleles is paired among the candidates at the
// finer levels where it has too many assignments to enumerate.
bool pairedAmongCandidates(const GenotypeConstraint& genotype, const CoarseToFine& level) {
  return !level.firstLevel() && !genotype.complete() && genotype.orderedAssignments(level.groupSize(), level.groupCount()) > kFullAssignments;
}

// The group of an allele (from 0) of a segment's locus at the level.
auto groupsAt(const CoarseToFine& level) {
  return [&level](std::size_t l, int allele) { return level.groupOf(static_cast<int>(l), allele); };
}

// Every pair of candidates (as numbers) that together fit the genotype,
// each once, handed to visit(first, second) in candidate order of the first
// then the second. At a complete locus a haplotype's partner holds the
// group of the other allele, and at an ambiguous one one of the few groups
// its typing pairs with the haplotype's own: the possible haplotypes are
// filed by their groups at those loci (a mixed-radix index), and each looks
// up only the entries its partners can be filed under.
template <typename Visit>
void forEachPairAmongCandidates(const GenotypeConstraint& genotype, const CoarseToFine& level,
                                const CandidateTuples& candidates, Visit visit) {
  const auto groupOf = groupsAt(level);
  const Tuples& tuples = candidates.tuples();
  const std::vector<std::size_t> possible = candidates.carried(genotype, groupOf);
  struct Filed {
    std::size_t locus;
    HapIndex place;
    // Partner groups of each group (from 0) at the locus.
    std::vector<std::vector<HapIndex>> partners;
  };
  std::vector<Filed> filedLoci;
  HapIndex place = 1;
  std::vector<std::pair<int, int>> groupPairs;
  for (std::size_t l = 0; l < genotype.loci(); ++l) {
    const LocusConstraint at = genotype.locus(l);
    if (!at.complete() && !at.ambiguous()) continue;
    const int count = level.groupCount()[l];
    Filed filed{l, place, std::vector<std::vector<HapIndex>>(static_cast<std::size_t>(count))};
    at.orderedGroupPairs(level.groupSize()[l], count, groupPairs);
    for (const auto& [x, y] : groupPairs) filed.partners[static_cast<std::size_t>(x - 1)].push_back(y - 1);
    for (std::vector<HapIndex>& p : filed.partners) {
      std::sort(p.begin(), p.end());
      p.erase(std::unique(p.begin(), p.end()), p.end());
    }
    filedLoci.push_back(std::move(filed));
    place *= count;
  }
  std::unordered_map<HapIndex, std::vector<std::size_t>> filed;
  for (std::size_t i = 0; i < possible.size(); ++i) {
    HapIndex key = 0;
    for (const Filed& f : filedLoci) key += tuples[possible[i]][f.locus] * f.place;
    filed[key].push_back(i);
  }
  std::vector<std::size_t> choice(filedLoci.size());
  std::vector<std::size_t> partners;
  for (std::size_t i = 0; i < possible.size(); ++i) {
    const std::vector<HapIndex>& mine = tuples[possible[i]];
    // Every key a partner may be filed under: one partner group a locus.
    partners.clear();
    std::fill(choice.begin(), choice.end(), 0);
    bool none = false;
    for (const Filed& f : filedLoci) none = none || f.partners[static_cast<std::size_t>(mine[f.locus])].empty();
    while (!none) {
      HapIndex key = 0;
      for (std::size_t k = 0; k < filedLoci.size(); ++k) {
        key += filedLoci[k].partners[static_cast<std::size_t>(mine[filedLoci[k].locus])][choice[k]] * filedLoci[k].place;
      }
      if (const auto found = filed.find(key); found != filed.end()) {
        const std::vector<std::size_t>& those = found->second;
        partners.insert(partners.end(), std::lower_bound(those.begin(), those.end(), i), those.end());
      }
      std::size_t k = filedLoci.size();
      while (k > 0) {
        const Filed& f = filedLoci[k - 1];
        if (++choice[k - 1] < f.partners[static_cast<std::size_t>(mine[f.locus])].size()) break;
        choice[--k] = 0;
      }
      if (k == 0) break;
    }
    // Each candidate is filed under one key: no partner comes twice.
    std::sort(partners.begin(), partners.end());
    for (const std::size_t j : partners) {
      if (genotype.fits(mine, tuples[possible[j]], groupOf)) visit(possible[i], possible[j]);
    }
  }
}

// The pairs of candidates (as tuple indices) that together fit the
// genotype, each once, in candidate order of the first then the second.
PhaseList pairsAmongCandidates(const GenotypeConstraint& genotype, const CoarseToFine& level,
                               const CandidateTuples& candidates) {
  PhaseList list(1);
  forEachPairAmongCandidates(genotype, level, candidates, [&](std::size_t first, std::size_t second) {
    const HapIndex a = level.indexOf(Candidate::of(first));
    const HapIndex b = level.indexOf(Candidate::of(second));
    list.addPair(KeyView(&a, 1), KeyView(&b, 1));
  });
  return list;
}

// How many pairs pairsAmongCandidates would list: counted by signature
// where no locus is ambiguous, by the same search otherwise.
std::uint64_t pairCountAmongCandidates(const GenotypeConstraint& genotype, const CoarseToFine& level,
                                       const CandidateTuples& candidates) {
  if (!genotype.ambiguous()) {
    return genotype.fittingPairsAmong(candidates.tuples(), candidates.carried(genotype, groupsAt(level)), groupsAt(level));
  }
  std::uint64_t pairs = 0;
  forEachPairAmongCandidates(genotype, level, candidates, [&pairs](std::size_t, std::size_t) { ++pairs; });
  return pairs;
}

// What a finer level is about to hold, found before its entries are made.
LevelSize levelSize(const SegmentGenotypes& classes, const CoarseToFine& level, const CandidateTuples& candidates) {
  LevelSize size;
  size.candidates = level.candidateCount();
  size.workingBytes = candidates.bytes();
  for (std::size_t c = 0; c < classes.classCount(); ++c) {
    const GenotypeConstraint genotype(classes.of(c), classes.typings());
    if (genotype.complete()) {
      const int h = genotype.heterozygousLoci(groupsAt(level));
      size.pairs += h == 0 ? 1 : std::uint64_t{1} << (h - 1);
      continue;
    }
    const bool among = pairedAmongCandidates(genotype, level);
    const std::uint64_t pairs =
        among ? pairCountAmongCandidates(genotype, level, candidates)
              : genotype.orderedAssignments(level.groupSize(), level.groupCount());
    size.pairs += pairs;
    if (among) size.pairsAmongCandidates += pairs;
    if (pairs > size.largestMissingPairs) {
      size.largestMissingPairs = pairs;
      size.largestMissing = c;
    }
  }
  return size;
}

// The phase lists of classes begin .. end-1 at the level's grouping,
// resolved to the level's candidates; `pairCount` receives the number of
// pairs of each class.
ClassEntries levelEntries(const ClassCounts& counts, const SegmentGenotypes& classes, const CoarseToFine& level,
                          const CandidateTuples& tuples, std::size_t begin, std::size_t end,
                          std::vector<std::size_t>& pairCount) {
  ClassEntries entries;
  std::size_t before = 0;
  for (std::size_t c = begin; c < end; ++c) before += pairCount[c];
  entries.reserve(before);
  PhaseEnumerator enumerator;
  PhaseList amongCandidates;
  for (std::size_t c = begin; c < end; ++c) {
    const GenotypeConstraint genotype(classes.of(c), classes.typings());
    entries.beginClass(classWeight(counts.classCount[c], counts.totalCount), counts.pairWeights(c));
    std::span<const HapIndex> keys;
    if (pairedAmongCandidates(genotype, level)) {
      amongCandidates = pairsAmongCandidates(genotype, level, tuples);
      keys = amongCandidates.keys();
    } else {
      keys = enumerator.keys(genotype, level.groupSize(), level.groupCount());
    }
    // Distinct tuples are distinct candidates: a partly typed class's
    // candidates tell its homozygous pairs.
    for (std::size_t e = 0; e < keys.size(); e += 2) {
      entries.addPair(level.candidateOf(keys[e]), level.candidateOf(keys[e + 1]));
    }
    pairCount[c] = keys.size() / 2;
  }
  return entries;
}

// Every class's entries, chunks of classes resolved side by side on the
// threads and laid end to end in class order. A finer level is shown to
// `check` before anything of it is made.
ClassEntries levelEntries(const ClassCounts& counts, const SegmentGenotypes& classes, const CoarseToFine& level,
                          std::vector<std::size_t>& pairCount, const ThreadPool* threads, const LevelCheck& check) {
  constexpr std::size_t kChunk = 16384;
  const std::size_t n = classes.classCount();
  // The candidates' tuples, once, where some class is paired among them.
  CandidateTuples tuples;
  for (std::size_t c = 0; c < n && tuples.empty(); ++c) {
    if (pairedAmongCandidates(GenotypeConstraint(classes.of(c), classes.typings()), level)) tuples = CandidateTuples(level);
  }
  if (check && !level.firstLevel()) {
    LevelSize size = levelSize(classes, level, tuples);
    // Chunks side by side each make one such list at a time (of two keys a
    // pair, up to twice that as it grows).
    const std::uint64_t others = threads == nullptr || n <= kChunk ? 0 : static_cast<std::uint64_t>(threads->threads() - 1);
    size.workingBytes += others * size.largestMissingPairs * 4 * sizeof(HapIndex);
    check(size);
  }
  if (threads == nullptr || threads->threads() == 1 || n <= kChunk) {
    return levelEntries(counts, classes, level, tuples, 0, n, pairCount);
  }
  std::vector<ClassEntries> chunks((n + kChunk - 1) / kChunk);
  forEachChunk(threads, n, kChunk, [&](std::size_t begin, std::size_t end) {
    chunks[begin / kChunk] = levelEntries(counts, classes, level, tuples, begin, end, pairCount);
  });
  return ClassEntries::concatenated(chunks, threads);
}

}  // namespace

std::uint64_t candidatePairsFitting(GenotypeLoci genotype, const AmbiguousTypings* typings, const CoarseToFine& level) {
  return GenotypeConstraint(genotype, typings).fittingPairsAmong(tuplesOf(level), groupsAt(level));
}

Block estimateSegment(const ClassCounts& counts, const SegmentGenotypes& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings, const EmContext& context,
                      const LevelCheck& check) {
  const std::vector<int> alleles(nAllele.begin() + range.begin, nAllele.begin() + range.end);
  std::vector<std::size_t> pairCount(classes.classCount(), 0);
  // Phase-list keys are indices of group tuples at the level's grouping.
  const LevelEntries entriesOf = [&](const CoarseToFine& level, const LevelOutcome&) {
    return levelEntries(counts, classes, level, pairCount, context.threads, check);
  };
  const LevelOutcome last = estimateCoarseToFine(CoarseToFine(alleles, kAlleleGrouping), entriesOf, settings, context);

  // Every group is one allele now: tuple indices are haplotype indices.
  return Block{last.survivors,
               survivingPairLists(classes.classCount(), [&pairCount](std::size_t c) { return pairCount[c]; },
                                  last.survivorOfEntry)};
}

}  // namespace hapfreq
