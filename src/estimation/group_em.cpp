#include "estimation/group_em.hpp"

#include "estimation/candidate_em.hpp"
#include "base/capacity.hpp"

namespace hapfreq {

namespace {

int ceilDiv(int a, int b) { return a / b + (a % b != 0 ? 1 : 0); }

struct Bucketing {
  std::vector<int> rows;
  std::vector<int> size;
  std::vector<int> count;

  bool singleRows() const {
    for (const int s : size) {
      if (s != 1) return false;
    }
    return true;
  }
  void recount() {
    for (std::size_t j = 0; j < size.size(); ++j) count[j] = ceilDiv(rows[j], size[j]);
  }
};

// What one level leaves for the next: the surviving bucket tuples, and for
// every row tuple of the expansion the surviving tuple it falls in (0 when
// that tuple was dropped or its pair left out). The level's EM input is let
// go as soon as this is known.
struct Level {
  HapTable survivors;
  std::vector<int> survivorOfEntry;
};

Level runLevel(int width, const ClassEntries& classes, const CandidateSpace& space, const EmSettings& settings,
               const EmContext& context, auto keyOf) {
  const EmResult result = runEm(space, classes, settings, context);
  Level level{prunedTable(width, result, settings.minFrequency, keyOf), {}};
  const std::vector<int> rowOf = survivorRows(result, settings.minFrequency);
  level.survivorOfEntry.assign(result.entryIndex.size(), 0);
  for (std::size_t i = 0; i < level.survivorOfEntry.size(); ++i) {
    const std::uint32_t r = result.entryIndex[i];
    if (r != EmResult::kUnlisted) level.survivorOfEntry[i] = rowOf[r];
  }
  return level;
}

// The expansion's row tuples, every one mapped to a candidate position.
ClassEntries entriesOf(const ClassCounts& counts, const GroupExpansion& expansion, auto positionOfEntry) {
  ClassEntries classes;
  std::size_t pairs = 0;
  for (const GroupPhaseList& list : expansion) pairs += list.pairCount();
  classes.reserve(pairs);
  std::size_t entry = 0;
  for (int c = 0; c < counts.nClass(); ++c) {
    classes.beginClass(classWeight(counts.classCount[c], counts.totalCount));
    const GroupPhaseList& list = expansion[c];
    for (std::size_t t = 0; t < list.pairCount(); ++t, entry += 2) {
      classes.addPair(positionOfEntry(list.rowKey(2 * t), entry), positionOfEntry(list.rowKey(2 * t + 1), entry + 1));
    }
  }
  return classes;
}

// First level: every tuple of buckets, the last block fastest, uniform start.
Level firstLevel(const ClassCounts& counts, const GroupExpansion& expansion, const Bucketing& buckets,
                 const EmSettings& settings, const EmContext& context) {
  const std::size_t n = buckets.count.size();
  std::uint64_t tuples = 1;
  for (const int c : buckets.count) tuples = checkedProduct(tuples, static_cast<std::uint64_t>(c), "group ligation");
  const double start = 1.0 / static_cast<double>(tuples);
  const CandidateSpace space{tuples, [start](std::uint64_t) { return start; }, true};
  const ClassEntries classes = entriesOf(counts, expansion, [&](std::span<const int> rowKey, std::size_t) {
    std::uint64_t position = 0;
    for (std::size_t j = 0; j < n; ++j) {
      position = position * static_cast<std::uint64_t>(buckets.count[j]) +
                 static_cast<std::uint64_t>((rowKey[j] - 1) / buckets.size[j]);
    }
    return position;
  });
  std::vector<HapIndex> key(n);
  return runLevel(static_cast<int>(n), classes, space, settings, context, [&](std::uint64_t p) {
    for (std::size_t j = n; j-- > 0;) {
      key[j] = static_cast<HapIndex>(p % static_cast<std::uint64_t>(buckets.count[j])) + 1;
      p /= static_cast<std::uint64_t>(buckets.count[j]);
    }
    return KeyView(key);
  });
}

// Halves every bucket above one row; returns the split (1 or 2) per block.
std::vector<int> halveBuckets(Bucketing& buckets) {
  std::vector<int> split(buckets.size.size(), 1);
  for (std::size_t j = 0; j < split.size(); ++j) {
    if (buckets.size[j] > 1) {
      buckets.size[j] /= 2;
      split[j] = 2;
    }
  }
  buckets.recount();
  return split;
}

// Children of every parent tuple, in parent order then pattern order (the
// last split block fastest); each shares its parent's frequency equally.
// `slot` gives the candidate (from 0) of parent r's pattern p at
// (r-1)·patterns + p, or -1 when that child does not exist.
struct Children {
  HapTable candidates;
  std::vector<int> slot;
  int patterns = 1;
};

Children childCandidates(const HapTable& parents, const Bucketing& buckets, const std::vector<int>& split) {
  const std::size_t n = split.size();
  Children out{HapTable(static_cast<int>(n)), {}, 1};
  for (const int s : split) out.patterns *= s;
  std::vector<std::vector<int>> digits(static_cast<std::size_t>(out.patterns), std::vector<int>(n, 1));
  for (int p = 0; p < out.patterns; ++p) {
    int v = p;
    for (std::size_t j = n; j-- > 0;) {
      if (split[j] == 2) {
        digits[p][j] = v % 2 + 1;
        v /= 2;
      }
    }
  }
  out.candidates.reserve(static_cast<std::size_t>(parents.rowCount()) * static_cast<std::size_t>(out.patterns));
  out.slot.assign(static_cast<std::size_t>(parents.rowCount()) * static_cast<std::size_t>(out.patterns), -1);
  std::vector<HapIndex> children;
  std::vector<int> childPattern;
  std::vector<HapIndex> child(n);
  for (int r = 1; r <= parents.rowCount(); ++r) {
    const KeyView parent = parents.key(r);
    children.clear();
    childPattern.clear();
    for (int p = 0; p < out.patterns; ++p) {
      bool exists = true;
      for (std::size_t j = 0; j < n && exists; ++j) {
        child[j] = (parent[j] - 1) * split[j] + digits[p][j];
        exists = child[j] <= buckets.count[j];
      }
      if (!exists) continue;
      children.insert(children.end(), child.begin(), child.end());
      childPattern.push_back(p);
    }
    const std::size_t m = childPattern.size();
    const double share = parents.frequency(r) / static_cast<double>(m);
    for (std::size_t c = 0; c < m; ++c) {
      out.slot[static_cast<std::size_t>(r - 1) * out.patterns + childPattern[c]] = out.candidates.rowCount();
      out.candidates.addRow(KeyView(children).subspan(c * n, n), share);
    }
  }
  return out;
}

// The next level: each row tuple's bucket is a child of the surviving
// bucket it fell in, so its candidate follows from that parent and from
// which half of each split bucket its rows lie in.
Level refinedLevel(const ClassCounts& counts, const GroupExpansion& expansion, const Bucketing& buckets,
                   const std::vector<int>& split, const Level& previous, const EmSettings& settings,
                   const EmContext& context) {
  const std::size_t n = split.size();
  const Children children = childCandidates(previous.survivors, buckets, split);
  const HapTable& candidates = children.candidates;
  const CandidateSpace space{
      static_cast<std::uint64_t>(candidates.rowCount()),
      [&candidates](std::uint64_t p) { return candidates.frequency(static_cast<int>(p) + 1); }, false};
  const ClassEntries classes = entriesOf(counts, expansion, [&](std::span<const int> rowKey, std::size_t entry) {
    const int parent = previous.survivorOfEntry[entry];
    if (parent == 0) return ClassEntries::kAbsent;
    int pattern = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (split[j] == 2) pattern = 2 * pattern + ((rowKey[j] - 1) / buckets.size[j]) % 2;
    }
    const int slot = children.slot[static_cast<std::size_t>(parent - 1) * children.patterns +
                                   static_cast<std::size_t>(pattern)];
    return slot < 0 ? ClassEntries::kAbsent : static_cast<std::uint64_t>(slot);
  });
  return runLevel(candidates.width(), classes, space, settings, context,
                  [&candidates](std::uint64_t p) { return candidates.key(static_cast<int>(p) + 1); });
}

}  // namespace

int initialBucketSize(int rows) {
  int size = 1;
  while (static_cast<double>(rows) / size > 4.0 && size != 32) size *= 2;
  return size;
}

Block estimateGroup(const ClassCounts& counts, const std::vector<Block>& blocks, const GroupExpansion& expansion,
                    int first, int last, const EmSettings& settings,
                    const EmContext& context) {
  const int n = last - first + 1;
  Bucketing buckets{std::vector<int>(n), std::vector<int>(n), std::vector<int>(n)};
  for (int j = 0; j < n; ++j) {
    buckets.rows[j] = blocks[first + j].table.rowCount();
    buckets.size[j] = initialBucketSize(buckets.rows[j]);
  }
  buckets.recount();

  Level level = firstLevel(counts, expansion, buckets, settings, context);
  while (!buckets.singleRows()) {
    const std::vector<int> split = halveBuckets(buckets);
    level = refinedLevel(counts, expansion, buckets, split, level, settings, context);
  }

  // Every bucket is one row now: the surviving tuples are the group's rows.
  int width = 0;
  for (int j = first; j <= last; ++j) width += blocks[j].table.width();
  Block group{HapTable(width), std::vector<PairList>(expansion.size())};
  std::size_t entry = 0;
  for (std::size_t c = 0; c < expansion.size(); ++c) {
    for (std::size_t t = 0; t < expansion[c].pairCount(); ++t, entry += 2) {
      const int a = level.survivorOfEntry[entry];
      const int b = level.survivorOfEntry[entry + 1];
      if (a != 0 && b != 0) group.lists[c].push_back({a, b});
    }
  }
  group.table.reserve(static_cast<std::size_t>(level.survivors.rowCount()));
  std::vector<HapIndex> key;
  std::vector<int> rows(static_cast<std::size_t>(n));
  for (int r = 1; r <= level.survivors.rowCount(); ++r) {
    const KeyView tuple = level.survivors.key(r);
    for (int j = 0; j < n; ++j) rows[j] = static_cast<int>(tuple[j]);
    key.clear();
    appendTupleKey(blocks, first, rows, key);
    group.table.addRow(key, level.survivors.frequency(r));
  }
  return group;
}

}  // namespace hapfreq
