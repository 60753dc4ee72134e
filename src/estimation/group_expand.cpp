#include "estimation/group_expand.hpp"

#include <cstdint>
#include <utility>

#include "base/thread_pool.hpp"
#include "base/capacity.hpp"

namespace hapfreq {

namespace {

struct Shape {
  std::vector<int> phaseFlag;
  std::uint64_t choices = 1;
  std::uint64_t orientations = 1;
};

// Pair choices and orientation patterns of one class over the group. A block
// whose only pair is homozygous has no orientation to choose; the first
// block that has one keeps its own, so no combination reappears swapped.
Shape shapeOf(const std::vector<Block>& blocks, int begin, int end, std::size_t cls) {
  Shape shape;
  int flagged = 0;
  for (int j = begin; j < end; ++j) {
    const PairSpan p = blocks[j].lists[cls];
    const int flag = p.size() == 1 && p[0].first == p[0].second ? 0 : 1;
    shape.phaseFlag.push_back(flag);
    flagged += flag;
    shape.choices = checkedProduct(shape.choices, p.size(), "a group phase expansion");
  }
  shape.orientations = flagged == 0 ? 1 : std::uint64_t{1} << (flagged - 1);
  return shape;
}

GroupPhaseList expandClass(const std::vector<Block>& blocks, int begin, int end, std::size_t cls) {
  const int n = end - begin;
  const Shape shape = shapeOf(blocks, begin, end, cls);
  const std::vector<int>& phaseFlag = shape.phaseFlag;
  const std::uint64_t choices = shape.choices;
  const std::uint64_t combinations = checkedProduct(shape.orientations, choices, "a group phase expansion");
  std::vector<PairSpan> pairs(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) pairs[j] = blocks[begin + j].lists[cls];

  GroupPhaseList out(n);
  out.reserveKeys(2 * combinations);
  std::vector<Row> a(static_cast<std::size_t>(n));
  std::vector<Row> b(static_cast<std::size_t>(n));
  for (std::uint64_t t = 0; t < combinations; ++t) {
    std::uint64_t o = t / choices;
    std::uint64_t m = t % choices;
    for (int j = n - 1; j >= 0; --j) {
      const PairSpan p = pairs[j];
      const RowPair& pair = p[m % p.size()];
      m /= p.size();
      int bit = 0;
      if (phaseFlag[j] == 1) {
        bit = static_cast<int>(o % 2);
        o /= 2;
      }
      a[j] = bit == 0 ? pair.first : pair.second;
      b[j] = bit == 0 ? pair.second : pair.first;
    }
    out.appendRowKey(a);
    out.appendRowKey(b);
  }
  return out;
}

// The combinations of a class whose blocks may hold homozygous pairs beside
// heterozygous ones: flipping a homozygous pair changes nothing, so only the
// blocks whose chosen pair is heterozygous have an orientation, and the
// first of them keeps its own.
GroupPhaseList expandEachOnce(const std::vector<Block>& blocks, int begin, int end, std::size_t cls) {
  const int n = end - begin;
  std::vector<PairSpan> pairs(static_cast<std::size_t>(n));
  std::uint64_t choices = 1;
  for (int j = 0; j < n; ++j) {
    pairs[j] = blocks[begin + j].lists[cls];
    choices = checkedProduct(choices, pairs[j].size(), "a group phase expansion");
  }
  GroupPhaseList out(n);
  std::vector<const RowPair*> chosen(static_cast<std::size_t>(n));
  std::vector<int> heterozygous;
  std::vector<Row> a(static_cast<std::size_t>(n));
  std::vector<Row> b(static_cast<std::size_t>(n));
  for (std::uint64_t t = 0; t < choices; ++t) {
    std::uint64_t m = t;
    for (int j = n - 1; j >= 0; --j) {
      chosen[j] = &pairs[j][m % pairs[j].size()];
      m /= pairs[j].size();
    }
    heterozygous.clear();
    for (int j = 0; j < n; ++j) {
      if (chosen[j]->first != chosen[j]->second) heterozygous.push_back(j);
    }
    const std::size_t flips = heterozygous.empty() ? 0 : heterozygous.size() - 1;
    for (std::uint64_t o = 0; o < (std::uint64_t{1} << flips); ++o) {
      for (int j = 0; j < n; ++j) {
        a[j] = chosen[j]->first;
        b[j] = chosen[j]->second;
      }
      // Later heterozygous blocks flip by the bits of o, the last fastest.
      for (std::size_t k = 1; k < heterozygous.size(); ++k) {
        if (((o >> (heterozygous.size() - 1 - k)) & 1) != 0) std::swap(a[heterozygous[k]], b[heterozygous[k]]);
      }
      out.appendRowKey(a);
      out.appendRowKey(b);
    }
  }
  return out;
}

}  // namespace

GroupExpansion expandGroupPhases(const std::vector<Block>& blocks, ItemRange members, const ThreadPool* threads,
                                 const std::vector<bool>& listsFreely) {
  const std::size_t classes = blocks[members.begin].lists.size();
  GroupExpansion expansion(classes, GroupPhaseList(members.size()));
  const auto expand = [&](std::size_t c) {
    expansion[c] = c < listsFreely.size() && listsFreely[c] ? expandEachOnce(blocks, members.begin, members.end, c)
                                                        : expandClass(blocks, members.begin, members.end, c);
  };
  if (threads == nullptr) {
    for (std::size_t c = 0; c < classes; ++c) expand(c);
  } else {
    threads->forEach(classes, expand);
  }
  return expansion;
}

std::uint64_t classCombinations(const std::vector<Block>& blocks, ItemRange members, std::size_t cls) {
  const Shape shape = shapeOf(blocks, members.begin, members.end, cls);
  return checkedProduct(shape.orientations, shape.choices, "a group phase expansion");
}

std::uint64_t groupCombinations(const std::vector<Block>& blocks, ItemRange members) {
  std::uint64_t total = 0;
  for (std::size_t c = 0; c < blocks[members.begin].lists.size(); ++c) {
    total += classCombinations(blocks, members, c);
    if (total > kMaxElements) throw CapacityError("a group phase expansion needs more than 2^40 entries");
  }
  return total;
}

void appendTupleKey(const std::vector<Block>& blocks, int begin, std::span<const Row> rows,
                    std::vector<HapIndex>& out) {
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const KeyView key = blocks[begin + j].table.key(rows[j]);
    out.insert(out.end(), key.begin(), key.end());
  }
}

}  // namespace hapfreq
