#include "model/ambiguous_typings.hpp"

#include <algorithm>
#include <stdexcept>

namespace hapfreq {

void AmbiguousTypings::normalise(std::vector<AllelePair>& pairs) {
  for (AllelePair& p : pairs) {
    if (p.first > p.second) std::swap(p.first, p.second);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

void AmbiguousTypings::store(int locus, std::vector<AllelePair> pairs) {
  const int k = static_cast<int>(locus_.size());
  pairs_.insert(pairs_.end(), pairs.begin(), pairs.end());
  begin_.push_back(pairs_.size());
  locus_.push_back(locus);
  codes_.emplace(std::make_pair(locus, std::move(pairs)), k);
}

AllelePair AmbiguousTypings::codeOf(int locus, std::vector<AllelePair> pairs) {
  // A typing that allows nothing is the reader's to refuse or take as untyped.
  if (pairs.empty()) throw std::invalid_argument("a typing must allow at least one allele pair");
  if (pairs.size() == 1) return pairs.front();
  normalise(pairs);
  if (pairs.size() == 1) return pairs.front();
  auto key = std::make_pair(locus, std::move(pairs));
  if (const auto found = codes_.find(key); found != codes_.end()) return {-(found->second + 1), -(found->second + 1)};
  const int k = static_cast<int>(locus_.size());
  store(locus, std::move(key.second));
  return {-(k + 1), -(k + 1)};
}

std::uint64_t AmbiguousTypings::bytes() const {
  // A map node holds its key's pairs again, beside its links.
  constexpr std::uint64_t kNodeBytes = 80;
  return 2 * pairs_.size() * sizeof(AllelePair) + begin_.size() * sizeof(std::size_t) +
         locus_.size() * (sizeof(int) + kNodeBytes);
}

}  // namespace hapfreq
