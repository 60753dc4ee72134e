#include "estimation/group_em.hpp"

#include "estimation/candidate_em.hpp"
#include "model/capacity.hpp"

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
  // Bucket tuple of a row tuple.
  void bucketKey(std::span<const int> rowKey, std::vector<HapIndex>& out) const {
    for (std::size_t j = 0; j < rowKey.size(); ++j) out[j] = (rowKey[j] - 1) / size[j] + 1;
  }
};

ClassEntries entriesOf(const ClassCounts& counts, const GroupExpansion& expansion,
                       const Bucketing& buckets, auto positionOfBucketKey) {
  ClassEntries classes;
  std::vector<HapIndex> keyA(buckets.size.size());
  std::vector<HapIndex> keyB(buckets.size.size());
  for (int c = 0; c < counts.nClass(); ++c) {
    classes.beginClass(classWeight(counts.classCount[c], counts.totalCount));
    const GroupPhaseList& list = expansion[c];
    for (std::size_t t = 0; t < list.pairCount(); ++t) {
      buckets.bucketKey(list.rowKey(2 * t), keyA);
      buckets.bucketKey(list.rowKey(2 * t + 1), keyB);
      classes.addPair(positionOfBucketKey(keyA), positionOfBucketKey(keyB));
    }
  }
  return classes;
}

// First level: every tuple of buckets, the last block fastest, uniform start.
HapTable firstLevel(const ClassCounts& counts, const GroupExpansion& expansion,
                    const Bucketing& buckets, const EmSettings& settings) {
  const std::size_t n = buckets.count.size();
  std::uint64_t tuples = 1;
  for (const int c : buckets.count) tuples = checkedProduct(tuples, static_cast<std::uint64_t>(c), "group ligation");
  const double start = 1.0 / static_cast<double>(tuples);
  const CandidateSpace space{tuples, [start](std::uint64_t) { return start; }, true};
  const ClassEntries classes = entriesOf(counts, expansion, buckets, [&](const std::vector<HapIndex>& key) {
    std::uint64_t position = 0;
    for (std::size_t j = 0; j < n; ++j) {
      position = position * static_cast<std::uint64_t>(buckets.count[j]) + static_cast<std::uint64_t>(key[j] - 1);
    }
    return position;
  });
  const EmResult result = runEm(space, classes, settings);
  std::vector<HapIndex> key(n);
  return prunedTable(static_cast<int>(n), result, settings.minFrequency, [&](int row) {
    std::uint64_t v = static_cast<std::uint64_t>(row - 1);
    for (std::size_t j = n; j-- > 0;) {
      key[j] = static_cast<HapIndex>(v % static_cast<std::uint64_t>(buckets.count[j])) + 1;
      v /= static_cast<std::uint64_t>(buckets.count[j]);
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
HapTable childCandidates(const HapTable& parents, const Bucketing& buckets,
                         const std::vector<int>& split) {
  const std::size_t n = split.size();
  int patterns = 1;
  for (const int s : split) patterns *= s;
  std::vector<std::vector<int>> digits(static_cast<std::size_t>(patterns), std::vector<int>(n, 1));
  for (int p = 0; p < patterns; ++p) {
    int v = p;
    for (std::size_t j = n; j-- > 0;) {
      if (split[j] == 2) {
        digits[p][j] = v % 2 + 1;
        v /= 2;
      }
    }
  }
  HapTable candidates(static_cast<int>(n));
  std::vector<HapIndex> children;
  std::vector<HapIndex> child(n);
  for (int r = 1; r <= parents.rowCount(); ++r) {
    const KeyView parent = parents.key(r);
    children.clear();
    for (const std::vector<int>& d : digits) {
      bool exists = true;
      for (std::size_t j = 0; j < n && exists; ++j) {
        child[j] = (parent[j] - 1) * split[j] + d[j];
        exists = child[j] <= buckets.count[j];
      }
      if (exists) children.insert(children.end(), child.begin(), child.end());
    }
    const std::size_t m = children.size() / n;
    const double share = parents.frequency(r) / static_cast<double>(m);
    for (std::size_t c = 0; c < m; ++c) candidates.addRow(KeyView(children).subspan(c * n, n), share);
  }
  return candidates;
}

HapTable refinedLevel(const ClassCounts& counts, const GroupExpansion& expansion,
                      const Bucketing& buckets, const HapTable& candidates,
                      const EmSettings& settings) {
  const CandidateSpace space{
      static_cast<std::uint64_t>(candidates.rowCount()),
      [&candidates](std::uint64_t p) { return candidates.frequency(static_cast<int>(p) + 1); }, false};
  const ClassEntries classes = entriesOf(counts, expansion, buckets, [&](const std::vector<HapIndex>& key) {
    const int row = candidates.findRow(key);
    return row == 0 ? ClassEntries::kAbsent : static_cast<std::uint64_t>(row - 1);
  });
  const EmResult result = runEm(space, classes, settings);
  return prunedTable(candidates.width(), result, settings.minFrequency,
                     [&candidates](int row) { return candidates.key(row); });
}

}  // namespace

int initialBucketSize(int rows) {
  int size = 1;
  while (static_cast<double>(rows) / size > 4.0 && size != 32) size *= 2;
  return size;
}

HapTable estimateGroup(const ClassCounts& counts, const std::vector<HapTable>& tables,
                       const GroupExpansion& expansion, int first, int last,
                       const EmSettings& settings) {
  const int n = last - first + 1;
  Bucketing buckets{std::vector<int>(n), std::vector<int>(n), std::vector<int>(n)};
  for (int j = 0; j < n; ++j) {
    buckets.rows[j] = tables[first + j].rowCount();
    buckets.size[j] = initialBucketSize(buckets.rows[j]);
  }
  buckets.recount();

  HapTable level = firstLevel(counts, expansion, buckets, settings);
  while (!buckets.singleRows()) {
    const std::vector<int> split = halveBuckets(buckets);
    const HapTable candidates = childCandidates(level, buckets, split);
    level = refinedLevel(counts, expansion, buckets, candidates, settings);
  }

  int width = 0;
  for (int j = first; j <= last; ++j) width += tables[j].width();
  HapTable out(width);
  std::vector<HapIndex> key;
  std::vector<int> rows(static_cast<std::size_t>(n));
  for (int r = 1; r <= level.rowCount(); ++r) {
    const KeyView tuple = level.key(r);
    for (int j = 0; j < n; ++j) rows[j] = static_cast<int>(tuple[j]);
    key.clear();
    appendTupleKey(tables, first, rows, key);
    out.addRow(key, level.frequency(r));
  }
  return out;
}

}  // namespace hapfreq
