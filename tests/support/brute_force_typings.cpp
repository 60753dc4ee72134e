#include "brute_force_typings.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace hapfreq::brute {

namespace {

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts{""};
  for (const char c : text) {
    if (c == at) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

Unordered unordered(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

LocusTyping typingOf(const std::string& text) {
  LocusTyping typing;
  const std::vector<std::string> alternatives = split(text, '|');
  for (const std::string& alternative : alternatives) {
    const std::vector<std::string> sides = split(alternative, '+');
    if (sides.size() != 2) throw std::invalid_argument("not a locus typing: " + text);
    const std::vector<std::string> left = split(sides[0], '/');
    const std::vector<std::string> right = split(sides[1], '/');
    if (alternatives.size() == 1 && left.size() == 1 && right.size() == 1) {
      typing.first = std::stoi(left[0]);
      typing.second = std::stoi(right[0]);
      return typing;
    }
    for (const std::string& a : left) {
      for (const std::string& b : right) typing.pairs.emplace_back(std::stoi(a), std::stoi(b));
    }
  }
  return typing;
}

std::set<Unordered> allowedPairs(const LocusTyping& typing, int alleles) {
  std::set<Unordered> out;
  if (!typing.pairs.empty()) {
    for (const auto& [a, b] : typing.pairs) out.insert(unordered(a, b));
    return out;
  }
  // A missing allele is any allele of the locus.
  for (int a = 1; a <= alleles; ++a) {
    for (int b = 1; b <= alleles; ++b) {
      if ((typing.first == 0 || typing.first == a) && (typing.second == 0 || typing.second == b)) {
        out.insert(unordered(a, b));
      }
    }
  }
  return out;
}

std::set<Unordered> allowedGroupPairs(const LocusTyping& typing, int alleles, int groupSize) {
  std::set<Unordered> out;
  const auto group = [groupSize](int allele) { return (allele - 1) / groupSize + 1; };
  for (const auto& [a, b] : allowedPairs(typing, alleles)) out.insert(unordered(group(a), group(b)));
  return out;
}

AllelePair storedOf(const LocusTyping& typing, int locus, AmbiguousTypings& typings) {
  if (typing.pairs.empty()) return {typing.first, typing.second};
  std::vector<AllelePair> pairs;
  for (const auto& [a, b] : typing.pairs) pairs.push_back({a, b});
  return typings.codeOf(locus, pairs);
}

TupleSpace::TupleSpace(std::vector<int> counts) : counts_(std::move(counts)) {
  for (const int n : counts_) size_ *= static_cast<std::size_t>(n);
}

std::vector<int> TupleSpace::tuple(std::size_t index) const {
  std::vector<int> out(counts_.size());
  for (std::size_t l = counts_.size(); l-- > 0;) {
    out[l] = static_cast<int>(index % static_cast<std::size_t>(counts_[l])) + 1;
    index /= static_cast<std::size_t>(counts_[l]);
  }
  return out;
}

std::size_t TupleSpace::indexOf(const std::vector<int>& tuple) const {
  std::size_t index = 0;
  for (std::size_t l = 0; l < counts_.size(); ++l) {
    index = index * static_cast<std::size_t>(counts_[l]) + static_cast<std::size_t>(tuple[l] - 1);
  }
  return index;
}

std::set<std::pair<std::size_t, std::size_t>> fittingPairs(const Individual& individual,
                                                           const std::vector<int>& nAllele,
                                                           const std::vector<int>& groupSize,
                                                           const TupleSpace& space) {
  std::vector<std::set<Unordered>> allowed;
  for (std::size_t l = 0; l < individual.size(); ++l) {
    allowed.push_back(allowedGroupPairs(individual[l], nAllele[l], groupSize[l]));
  }
  std::set<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t x = 0; x < space.size(); ++x) {
    const std::vector<int> a = space.tuple(x);
    for (std::size_t y = x; y < space.size(); ++y) {
      const std::vector<int> b = space.tuple(y);
      bool fits = true;
      for (std::size_t l = 0; l < a.size() && fits; ++l) fits = allowed[l].count(unordered(a[l], b[l])) != 0;
      if (fits) out.insert({x, y});
    }
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> fittingPairsByLocus(const Individual& individual,
                                                                     const std::vector<int>& nAllele) {
  std::vector<std::pair<std::size_t, std::size_t>> out{{0, 0}};
  for (std::size_t l = 0; l < individual.size(); ++l) {
    const auto n = static_cast<std::size_t>(nAllele[l]);
    std::vector<std::pair<std::size_t, std::size_t>> longer;
    for (const auto& [a, b] : allowedPairs(individual[l], nAllele[l])) {
      for (const auto& [x, y] : out) {
        longer.emplace_back(x * n + static_cast<std::size_t>(a - 1), y * n + static_cast<std::size_t>(b - 1));
        if (a != b) longer.emplace_back(x * n + static_cast<std::size_t>(b - 1), y * n + static_cast<std::size_t>(a - 1));
      }
    }
    out.swap(longer);
  }
  for (auto& [x, y] : out) {
    if (x > y) std::swap(x, y);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

HaplotypeLikelihood::HaplotypeLikelihood(std::vector<int> nAllele, const std::vector<Individual>& individuals)
    : nAllele_(std::move(nAllele)), space_(nAllele_) {
  std::map<std::vector<std::pair<std::size_t, std::size_t>>, int> counts;
  for (const Individual& individual : individuals) {
    ++counts[fittingPairsByLocus(individual, nAllele_)];
    ++individuals_;
  }
  for (auto& [pairs, count] : counts) profiles_.push_back({pairs, count});
}

double HaplotypeLikelihood::logLikelihood(const std::vector<double>& p) const {
  double total = 0.0;
  for (const Profile& profile : profiles_) {
    double probability = 0.0;
    for (const auto& [x, y] : profile.pairs) probability += (x == y ? 1.0 : 2.0) * p[x] * p[y];
    total += profile.count * std::log(probability);
  }
  return total;
}

std::vector<double> HaplotypeLikelihood::uniform() const {
  return std::vector<double>(space_.size(), 1.0 / static_cast<double>(space_.size()));
}

std::vector<double> HaplotypeLikelihood::em(std::vector<double> p, int maxIterations, double tolerance) const {
  std::vector<double> expected(p.size());
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    std::fill(expected.begin(), expected.end(), 0.0);
    for (const Profile& profile : profiles_) {
      double probability = 0.0;
      for (const auto& [x, y] : profile.pairs) probability += (x == y ? 1.0 : 2.0) * p[x] * p[y];
      if (probability <= 0.0) continue;
      for (const auto& [x, y] : profile.pairs) {
        // Each pair carries two haplotypes: its share goes to both.
        const double share = profile.count * (x == y ? 1.0 : 2.0) * p[x] * p[y] / probability;
        expected[x] += share;
        expected[y] += share;
      }
    }
    double moved = 0.0;
    for (std::size_t h = 0; h < p.size(); ++h) {
      const double next = expected[h] / (2.0 * individuals_);
      moved = std::max(moved, std::fabs(next - p[h]));
      p[h] = next;
    }
    if (moved <= tolerance) break;
  }
  return p;
}

}  // namespace hapfreq::brute
