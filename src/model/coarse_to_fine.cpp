#include <algorithm>
#include "model/coarse_to_fine.hpp"

#include "base/capacity.hpp"

namespace hapfreq {

namespace {

constexpr std::uint64_t kLargestSpace = std::uint64_t{1} << 62;

int groupCountOf(int items, int size) { return items / size + (items % size != 0 ? 1 : 0); }

}  // namespace

int initialGroupSize(int items, GroupingRule rule) {
  int size = 1;
  while (static_cast<double>(items) / size > rule.mostGroups && size != rule.largestSize) size *= 2;
  return size;
}

CoarseToFine::CoarseToFine(std::vector<int> items, GroupingRule rule, ChildLookup lookup)
    : items_(std::move(items)),
      lookup_(lookup),
      size_(items_.size()),
      shift_(items_.size(), 0),
      count_(items_.size()),
      split_(items_.size(), 1),
      children_(1) {
  for (std::size_t d = 0; d < items_.size(); ++d) {
    size_[d] = initialGroupSize(items_[d], rule);
    while ((1 << shift_[d]) < size_[d]) ++shift_[d];
    count_[d] = groupCountOf(items_[d], size_[d]);
    // Callers bound the space before (segments to 2^62 haplotypes, groups
    // to 2^40 tuples); this only keeps the product from wrapping.
    const auto groups = static_cast<std::uint64_t>(count_[d]);
    if (groups != 0 && firstCount_ > kLargestSpace / groups) {
      throw CapacityError("more than 2^62 haplotypes in one estimation");
    }
    firstCount_ *= groups;
  }
}

bool CoarseToFine::finest() const {
  for (const int s : size_) {
    if (s != 1) return false;
  }
  return true;
}

HapIndex CoarseToFine::indexOf(GroupTuple groups) const {
  HapIndex index = 0;
  for (std::size_t d = 0; d < count_.size(); ++d) index = index * count_[d] + groups[d];
  return index;
}

std::vector<HapIndex> CoarseToFine::tupleOf(HapIndex index) const {
  std::vector<HapIndex> groups(count_.size());
  for (std::size_t d = count_.size(); d-- > 0;) {
    groups[d] = index % count_[d];
    index /= count_[d];
  }
  return groups;
}

std::uint64_t CoarseToFine::candidateCount() const {
  return first_ ? firstCount_ : static_cast<std::uint64_t>(children_.rowCount());
}

double CoarseToFine::startOf(Candidate c) const {
  return first_ ? 1.0 / static_cast<double>(firstCount_) : children_.frequency(Row::of(c.value()));
}

HapIndex CoarseToFine::indexOf(Candidate c) const {
  return first_ ? static_cast<HapIndex>(c.value()) : children_.key(Row::of(c.value()))[0];
}

Candidate CoarseToFine::candidateOf(HapIndex tupleIndex) const {
  if (first_) return Candidate::of(tupleIndex);
  if (!rowOfTuple_.empty()) {
    const std::uint32_t row = rowOfTuple_[static_cast<std::size_t>(tupleIndex)];
    return row == kNoRow ? Candidate::none() : Candidate::of(row);
  }
  const Row row = children_.findRow(KeyView(&tupleIndex, 1));
  return row.isNone() ? Candidate::none() : Candidate::of(row.value());
}

void CoarseToFine::refine(const HapTable& survivors) {
  const std::size_t n = items_.size();
  const Radix parentCount = count_;
  patterns_ = 1;
  splitDimensions_.clear();
  for (std::size_t d = 0; d < n; ++d) {
    split_[d] = size_[d] > 1 ? 2 : 1;
    if (size_[d] > 1) {
      size_[d] /= 2;
      --shift_[d];
      splitDimensions_.push_back(d);
    }
    count_[d] = groupCountOf(items_[d], size_[d]);
    patterns_ *= split_[d];
  }
  first_ = false;

  // Half of each split group per pattern bit, the last split dimension
  // taking the lowest bit.
  std::vector<std::vector<int>> halves(static_cast<std::size_t>(patterns_), std::vector<int>(n, 0));
  for (int p = 0; p < patterns_; ++p) {
    int bits = p;
    for (std::size_t d = n; d-- > 0;) {
      if (split_[d] == 2) {
        halves[static_cast<std::size_t>(p)][d] = bits % 2;
        bits /= 2;
      }
    }
  }
  // One slot per parent and pattern where the lookup by parent is asked
  // for (its users have few dimensions, so few patterns).
  const bool byParent = lookup_ == ChildLookup::ByParent;
  const std::size_t patterns = static_cast<std::size_t>(patterns_);
  children_ = HapTable(1);
  children_.reserve(static_cast<std::size_t>(survivors.rowCount()) * patterns);
  childSlot_.assign(byParent ? static_cast<std::size_t>(survivors.rowCount()) * patterns : 0, Candidate::none());
  std::vector<HapIndex> parent(n);
  std::vector<HapIndex> kept;
  std::vector<int> keptPattern;
  for (const Row r : survivors.rows()) {
    HapIndex index = survivors.key(r)[0];
    for (std::size_t d = n; d-- > 0;) {
      parent[d] = index % parentCount[d];
      index /= parentCount[d];
    }
    kept.clear();
    keptPattern.clear();
    for (int p = 0; p < patterns_; ++p) {
      bool exists = true;
      HapIndex child = 0;
      for (std::size_t d = 0; d < n && exists; ++d) {
        const HapIndex group = parent[d] * split_[d] + halves[static_cast<std::size_t>(p)][d];
        exists = group < count_[d];
        child = child * count_[d] + group;
      }
      if (!exists) continue;
      kept.push_back(child);
      keptPattern.push_back(p);
    }
    const double share = survivors.frequency(r) / static_cast<double>(kept.size());
    for (std::size_t c = 0; c < kept.size(); ++c) {
      if (byParent) childSlot_[r.at() * patterns + static_cast<std::size_t>(keptPattern[c])] = Candidate::of(children_.rowCount());
      children_.addRow(KeyView(&kept[c], 1), share);
    }
  }
  indexTuples();
}

// Where the level's tuples are few enough, each tuple's row is kept in a
// table indexed by the tuple itself, so that the lookup of every phase-list
// entry is one read instead of a hash and its probes. The table takes no
// more bytes than the hash table's own slots.
void CoarseToFine::indexTuples() {
  rowOfTuple_.clear();
  const std::uint64_t rows = static_cast<std::uint64_t>(children_.rowCount());
  if (rows >= kNoRow) return;
  std::uint64_t space = 1;
  for (const HapIndex c : count_) {
    if (space > (std::uint64_t{1} << 40) / static_cast<std::uint64_t>(std::max<HapIndex>(c, 1))) return;
    space *= static_cast<std::uint64_t>(c);
  }
  if (space * sizeof(std::uint32_t) > children_.slotBytes()) return;
  rowOfTuple_.assign(static_cast<std::size_t>(space), kNoRow);
  for (const Row r : children_.rows()) {
    std::uint32_t& slot = rowOfTuple_[static_cast<std::size_t>(children_.key(r)[0])];
    // A tuple listed twice keeps its first row, as the hash lookup does.
    if (slot == kNoRow) slot = static_cast<std::uint32_t>(r.value());
  }
}

}  // namespace hapfreq
