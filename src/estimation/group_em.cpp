#include "estimation/group_em.hpp"

#include <algorithm>

#include "base/capacity.hpp"
#include "estimation/candidate_em.hpp"
#include "estimation/coarse_to_fine_em.hpp"
#include "model/coarse_to_fine.hpp"

namespace hapfreq {

namespace {

// The expansion's row tuples, every one resolved by `candidateOf(rows, entry)`;
// `kinds` says how a partly typed class tells its homozygous pairs.
ClassEntries entriesOf(const ClassCounts& counts, const GroupExpansion& expansion, PairKinds kinds, auto candidateOf) {
  ClassEntries classes;
  std::size_t pairs = 0;
  for (const GroupPhaseList& list : expansion) pairs += list.pairCount();
  classes.reserve(pairs);
  std::size_t entry = 0;
  for (int c = 0; c < counts.nClass(); ++c) {
    // A partly typed class weights each entry by its own haplotypes, which
    // a coarse level's groups may merge.
    const PairWeights weights = counts.pairWeights(c);
    classes.beginClass(classWeight(counts.classCount[c], counts.totalCount), weights, kinds);
    const GroupPhaseList& list = expansion[c];
    const bool given = weights == PairWeights::ByMultiplicity && kinds == PairKinds::Given;
    for (std::size_t t = 0; t < list.pairCount(); ++t, entry += 2) {
      const Candidate a = candidateOf(list.rowKey(2 * t), entry);
      const Candidate b = candidateOf(list.rowKey(2 * t + 1), entry + 1);
      if (given) {
        classes.addPair(a, b, !std::ranges::equal(list.rowKey(2 * t), list.rowKey(2 * t + 1)));
      } else {
        classes.addPair(a, b);
      }
    }
  }
  return classes;
}

}  // namespace

Block estimateGroup(const ClassCounts& counts, const std::vector<Block>& blocks, const GroupExpansion& expansion,
                    ItemRange members, const EmSettings& settings, const EmContext& context) {
  const int begin = members.begin;
  const int n = members.size();
  std::vector<int> rows(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) rows[j] = blocks[begin + j].table.rowCount();
  CoarseToFine ladder(rows, kRowBuckets, ChildLookup::ByParent);
  std::uint64_t tuples = 1;
  for (const int c : ladder.groupCount()) tuples = checkedProduct(tuples, static_cast<std::uint64_t>(c), "group ligation");

  // The entries stay the same from level to level, so each one's parent is
  // the survivor it fell in at the level before.
  std::vector<HapIndex> groups(static_cast<std::size_t>(n));
  const LevelEntries levelEntries = [&](const CoarseToFine& level, const LevelOutcome& previous) {
    // At the last level every group is one row, and distinct row tuples are
    // distinct candidates.
    const PairKinds kinds = level.finest() ? PairKinds::ByCandidates : PairKinds::Given;
    return entriesOf(counts, expansion, kinds, [&](std::span<const Row> rowKey, std::size_t entry) {
      const Row parent = level.firstLevel() ? Row::none() : previous.survivorOfEntry[entry];
      // An entry whose tuple was dropped at the level before has no parent.
      if (!level.firstLevel() && parent.isNone()) return Candidate::none();
      for (int j = 0; j < n; ++j) groups[j] = level.groupOf(j, rowKey[j].value());
      return level.firstLevel() ? level.candidateOf(level.indexOf(groups)) : level.childOf(parent, groups);
    });
  };
  const LevelOutcome last = estimateCoarseToFine(std::move(ladder), levelEntries, settings, context);

  // Every bucket is one row now: the surviving tuples are the group's rows.
  int width = 0;
  for (int j = begin; j < members.end; ++j) width += blocks[j].table.width();
  Block group{HapTable(width),
              survivingPairLists(expansion.size(), [&expansion](std::size_t c) { return expansion[c].pairCount(); },
                                 last.survivorOfEntry)};
  group.table.reserve(static_cast<std::size_t>(last.survivors.rowCount()));
  std::vector<HapIndex> key;
  std::vector<Row> tupleRows(static_cast<std::size_t>(n));
  for (const Row r : last.survivors.rows()) {
    HapIndex index = last.survivors.key(r)[0];
    for (int j = n; j-- > 0;) {
      tupleRows[j] = Row::of(index % rows[j]);
      index /= rows[j];
    }
    key.clear();
    appendTupleKey(blocks, begin, tupleRows, key);
    group.table.addRow(key, last.survivors.frequency(r));
  }
  return group;
}

}  // namespace hapfreq
