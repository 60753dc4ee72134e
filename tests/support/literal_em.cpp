#include "literal_em.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/random.hpp"
#include "shortcuts.hpp"

namespace hapfreq::literal {

namespace {

constexpr int kCap = 20;
constexpr double kTolerance = 0.0001;
constexpr double kSurvive = 0.00001;

int countOf(const Table& t) { return static_cast<int>(t[0][0]); }
int widthOf(const Table& t) { return static_cast<int>(t[0][1]); }

bool isTerminator(const Key& key) { return key[0] == -1; }

Key rowKey(const Table& t, int row) {
  Key key;
  for (int j = 0; j < widthOf(t); ++j) key.push_back(static_cast<HapIndex>(t[row][j]));
  return key;
}

// A genotype's probability is the sum of f(a)·f(b) over the unordered pairs
// its list holds, twice for a != b (both orientations).
double pairWeight(const Key& a, const Key& b) { return a == b ? 1.0 : 2.0; }

// The shared iteration over a candidate table whose keys the lists name by
// value. A class with likelihood 0 is left out of the update. Pairs are
// weighted by pairWeight, or (byMultiplicity false: a coarse level of group
// ligation, whose entries stand for finer pairs) all alike, or by
// (*given)[k][j] for pair j of list k where given.
void iterate(const std::vector<int>& classCount, int totalCount, Table& cand, const std::vector<List>& lists,
             bool byMultiplicity = true, const std::vector<std::vector<double>>* given = nullptr) {
  const auto coarseWeight = [given](std::size_t k, std::size_t pair) { return given ? (*given)[k][pair] : 1.0; };
  const int count = countOf(cand);
  const int w = widthOf(cand);
  for (int t = 1;; ++t) {
    std::vector<double> L(lists.size());
    for (std::size_t k = 0; k < lists.size(); ++k) {
      L[k] = 0.0;
      for (std::size_t m = 0; !isTerminator(lists[k][m]); m += 2) {
        const double weight = byMultiplicity ? pairWeight(lists[k][m], lists[k][m + 1]) : coarseWeight(k, m / 2);
        L[k] += weight * (lookupFrequency(cand, lists[k][m]) * lookupFrequency(cand, lists[k][m + 1]));
      }
    }
    std::vector<double> next(static_cast<std::size_t>(count) + 1);
    for (int r = 1; r <= count; ++r) {
      const Key key = rowKey(cand, r);
      double S = 0.0;
      for (std::size_t k = 0; k < lists.size(); ++k) {
        if (L[k] == 0.0) continue;
        double T = 0.0;
        for (std::size_t l = 0; !isTerminator(lists[k][l]); ++l) {
          if (lists[k][l] != key) continue;
          const Key& partner = lists[k][l % 2 == 0 ? l + 1 : l - 1];
          const double weight = byMultiplicity ? pairWeight(key, partner) : coarseWeight(k, l / 2);
          T += weight * (lookupFrequency(cand, partner) * cand[r][w]);
        }
        const double weight = static_cast<double>(classCount[k]) / static_cast<double>(totalCount);
        S = weight * (T / L[k]) + S;
      }
      next[r] = S / 2;
    }
    double D = 0.0;
    for (int r = 1; r <= count; ++r) D += (next[r] - cand[r][w]) * (next[r] - cand[r][w]);
    for (int r = 1; r <= count; ++r) cand[r][w] = next[r];
    if (t == kCap || !(std::sqrt(D) > kTolerance)) return;
  }
}

Table pruned(const Table& cand) {
  const int w = widthOf(cand);
  Table out{{0.0, static_cast<double>(w)}};
  for (int r = 1; r <= countOf(cand); ++r) {
    if (cand[r][w] > kSurvive) out.push_back(cand[r]);
  }
  out[0][0] = static_cast<double>(out.size() - 1);
  return out;
}

}  // namespace

Table toTable(const HapTable& table) {
  Table t{{static_cast<double>(table.rowCount()), static_cast<double>(table.width())}};
  for (const Row r : table.rows()) {
    std::vector<double> row;
    for (const HapIndex v : table.key(r)) row.push_back(static_cast<double>(v));
    row.push_back(table.frequency(r));
    t.push_back(row);
  }
  return t;
}

HapTable fromTable(const Table& t) {
  HapTable table(widthOf(t));
  for (int r = 1; r <= countOf(t); ++r) table.addRow(rowKey(t, r), t[r][widthOf(t)]);
  return table;
}

List toList(const PhaseList& list) {
  List out;
  for (std::size_t m = 0; m < list.entryCount(); ++m) out.emplace_back(list.entry(m).begin(), list.entry(m).end());
  Key terminator(static_cast<std::size_t>(list.width()), 0);
  terminator[0] = -1;
  out.push_back(terminator);
  return out;
}

std::vector<List> toLists(const BlockPhaseLists& lists) {
  std::vector<List> out;
  for (const PhaseList& l : lists) out.push_back(toList(l));
  return out;
}

int findRow(const Table& table, const Key& key) {
  for (int r = 1; r <= countOf(table); ++r) {
    bool equal = true;
    for (int j = 0; j < widthOf(table) && equal; ++j) equal = static_cast<double>(key[j]) == table[r][j];
    if (equal) return r;
  }
  return 0;
}

double lookupFrequency(const Table& table, const Key& key) {
  const int row = findRow(table, key);
  return row == 0 ? 0.0 : table[row][widthOf(table)];
}

Table estimateSegment(const std::vector<int>& classCount, int totalCount, int first, int last,
                      const std::vector<List>& lists, const Radix& radix) {
  std::int64_t n = 1;
  for (int l = first; l <= last; ++l) n *= radix[l];
  std::vector<double> p(static_cast<std::size_t>(n), 1.0 / static_cast<double>(n));
  std::vector<double> next(p);
  for (int t = 1;; ++t) {
    std::vector<double> L(lists.size(), 0.0);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      for (std::size_t m = 0; !isTerminator(lists[i][m]); m += 2) {
        L[i] += pairWeight(lists[i][m], lists[i][m + 1]) * (p[lists[i][m][0]] * p[lists[i][m + 1][0]]);
      }
    }
    for (std::int64_t k = 0; k < n; ++k) {
      double S = 0.0;
      for (std::size_t i = 0; i < lists.size(); ++i) {
        double T = 0.0;
        for (std::size_t e = 0; !isTerminator(lists[i][e]); ++e) {
          if (lists[i][e][0] != k) continue;
          const std::size_t j = e / 2;
          T += pairWeight(lists[i][2 * j], lists[i][2 * j + 1]) * (p[lists[i][2 * j][0]] * p[lists[i][2 * j + 1][0]]);
        }
        if (L[i] == 0.0) continue;
        S = (static_cast<double>(classCount[i]) / static_cast<double>(totalCount)) * (T / L[i]) + S;
      }
      next[k] = S / 2;
    }
    double D = 0.0;
    for (std::int64_t k = 0; k < n; ++k) D += (next[k] - p[k]) * (next[k] - p[k]);
    p = next;
    if (t == kCap || !(std::sqrt(D) > kTolerance)) break;
  }
  Table out{{0.0, 1.0}};
  for (std::int64_t k = 0; k < n; ++k) {
    if (p[k] > kSurvive) out.push_back({static_cast<double>(k), p[k]});
  }
  out[0][0] = static_cast<double>(out.size() - 1);
  return out;
}

Table refineSegment(const std::vector<int>& classCount, int totalCount, const Table& coarse,
                    const std::vector<List>& lists, const Radix& prevGroupCount,
                    const Radix& groupCount, int first, int last, const std::vector<int>& splitFactor) {
  const int n = last - first + 1;
  int nChild = 1;
  for (const int s : splitFactor) nChild *= s;
  Table cand{{0.0, 1.0}};
  for (int p = 1; p <= countOf(coarse); ++p) {
    const std::vector<int> g =
        decodeHaplotype(static_cast<HapIndex>(coarse[p][0]), std::span(prevGroupCount).subspan(first, n));
    std::vector<HapIndex> children;
    for (int c = 0; c < nChild; ++c) {
      std::vector<int> v(static_cast<std::size_t>(n), 1);
      int t = c;
      for (int l = n - 1; l >= 0; --l) {
        if (splitFactor[l] == 2) {
          v[l] = t % 2 + 1;
          t /= 2;
        }
      }
      std::vector<int> finer(static_cast<std::size_t>(n));
      bool exists = true;
      for (int l = 0; l < n; ++l) {
        finer[l] = (g[l] - 1) * splitFactor[l] + v[l];
        if (finer[l] > groupCount[first + l]) exists = false;
      }
      if (exists) children.push_back(encodeHaplotype(finer, std::span(groupCount).subspan(first, n)));
    }
    for (const HapIndex child : children) {
      cand.push_back({static_cast<double>(child), coarse[p][1] / static_cast<double>(children.size())});
    }
  }
  cand[0][0] = static_cast<double>(cand.size() - 1);
  iterate(classCount, totalCount, cand, lists);
  return pruned(cand);
}

Table estimateRefinedSegment(const std::vector<int>& classCount, int totalCount, int first, int last,
                             const std::vector<int>& nAllele, const Enumerate& enumerate) {
  const std::size_t loci = nAllele.size();
  std::vector<int> groupSize(loci, 1);
  Radix groupCount(loci);
  for (std::size_t l = 0; l < loci; ++l) {
    while (static_cast<double>(nAllele[l]) / groupSize[l] > 3.0 && groupSize[l] != 8) groupSize[l] *= 2;
    groupCount[l] = (nAllele[l] + groupSize[l] - 1) / groupSize[l];
  }
  Table table = estimateSegment(classCount, totalCount, first, last, enumerate(groupSize, groupCount), groupCount);
  while (true) {
    bool grouped = false;
    for (int l = first; l <= last; ++l) grouped = grouped || groupSize[l] != 1;
    if (!grouped) return table;
    const Radix prevGroupCount = groupCount;
    std::vector<int> split;
    for (int l = first; l <= last; ++l) {
      split.push_back(groupSize[l] > 1 ? 2 : 1);
      if (groupSize[l] > 1) groupSize[l] /= 2;
      groupCount[l] = (nAllele[l] + groupSize[l] - 1) / groupSize[l];
    }
    table = refineSegment(classCount, totalCount, table, enumerate(groupSize, groupCount), prevGroupCount, groupCount,
                          first, last, split);
  }
}

std::vector<List> joinPhaseLists(const Table& left, const std::vector<List>& leftLists,
                                 const Table& right, const std::vector<List>& rightLists) {
  const int wL = widthOf(left);
  const int wR = widthOf(right);
  std::vector<List> out;
  for (std::size_t cls = 0; cls < leftLists.size(); ++cls) {
    const List& ll = leftLists[cls];
    const List& rl = rightLists[cls];
    List joined;
    const auto join = [](const Key& a, const Key& b, int wa, int wb) {
      Key k(a.begin(), a.begin() + wa);
      k.insert(k.end(), b.begin(), b.begin() + wb);
      return k;
    };
    for (std::size_t m = 0; !isTerminator(ll[m]); m += 2) {
      const Key& a = ll[m];
      const Key& b = ll[m + 1];
      if (lookupFrequency(left, a) == 0.0) continue;
      if (lookupFrequency(left, b) == 0.0) continue;
      std::size_t c = 0;
      while (c < rl.size() && !isTerminator(rl[c])) {
        const Key& x = rl[c];
        const Key& y = rl[c % 2 == 0 ? c + 1 : c - 1];
        if (lookupFrequency(right, x) == 0.0 || lookupFrequency(right, y) == 0.0) {
          ++c;
          continue;
        }
        joined.push_back(join(a, x, wL, wR));
        joined.push_back(join(b, y, wL, wR));
        // A homozygous side makes the mirrored orientation the same phase:
        // it is skipped. A complete genotype's list has no pair beside a
        // homozygous one; a partly typed or ambiguous one's may, and those
        // pairs are joined too.
        if (findRow(left, a) == findRow(left, b) || findRow(right, x) == findRow(right, y)) ++c;
        ++c;
      }
    }
    Key terminator(static_cast<std::size_t>(wL + wR), 0);
    terminator[0] = -1;
    joined.push_back(terminator);
    out.push_back(joined);
  }
  return out;
}

Table estimateJoined(const std::vector<int>& classCount, int totalCount, const Table& left,
                     const Table& right, const std::vector<List>& joined) {
  const int wL = widthOf(left);
  const int wR = widthOf(right);
  Table cand{{static_cast<double>(countOf(left) * countOf(right)), static_cast<double>(wL + wR)}};
  for (int i = 1; i <= countOf(left); ++i) {
    for (int j = 1; j <= countOf(right); ++j) {
      std::vector<double> row(left[i].begin(), left[i].begin() + wL);
      row.insert(row.end(), right[j].begin(), right[j].begin() + wR);
      row.push_back(left[i][wL] * right[j][wR]);
      cand.push_back(row);
    }
  }
  iterate(classCount, totalCount, cand, joined);
  return pruned(cand);
}

std::vector<GroupList> expandGroupPhases(const std::vector<Table>& tables,
                                         std::vector<std::vector<List>>& lists, int first, int last) {
  const int n = last - first + 1;
  std::vector<GroupList> out;
  for (std::size_t cls = 0; cls < lists[first].size(); ++cls) {
    std::vector<int> pairCount(static_cast<std::size_t>(n));
    std::vector<int> phaseFlag(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      const Table& T = tables[first + j];
      List& L = lists[first + j][cls];
      const int w = widthOf(T);
      int p = 0;
      for (std::size_t m = 0; !isTerminator(L[m]); m += 2) {
        if (lookupFrequency(T, L[m]) != 0.0 && lookupFrequency(T, L[m + 1]) != 0.0) {
          const Key a = L[m];
          const Key b = L[m + 1];
          for (int e = 0; e < w; ++e) {
            L[2 * p][e] = a[e];
            L[2 * p + 1][e] = b[e];
          }
          ++p;
        }
      }
      L[2 * p][0] = -1;
      pairCount[j] = p;
      phaseFlag[j] = 1;
      if (p == 1 && findRow(T, L[0]) > 0 && findRow(T, L[0]) == findRow(T, L[1])) phaseFlag[j] = 0;
    }
    int F = 0;
    long M = 1;
    for (int j = 0; j < n; ++j) {
      F += phaseFlag[j];
      M *= pairCount[j];
    }
    const long O = F == 0 ? 1 : static_cast<long>(std::pow(2.0, F - 1));
    GroupList g;
    for (long t = 0; t < O * M; ++t) {
      const long o = t / M;
      const long m = t % M;
      std::vector<int> bit(static_cast<std::size_t>(n)), index(static_cast<std::size_t>(n));
      long v = o;
      for (int j = n - 1; j >= 0; --j) {
        if (phaseFlag[j] == 0) {
          bit[j] = 0;
        } else {
          bit[j] = static_cast<int>(v % 2);
          v /= 2;
        }
      }
      v = m;
      for (int j = n - 1; j >= 0; --j) {
        index[j] = static_cast<int>(v % pairCount[j]);
        v /= pairCount[j];
      }
      std::vector<int> A(static_cast<std::size_t>(n)), B(static_cast<std::size_t>(n));
      for (int j = 0; j < n; ++j) {
        const int posA = 2 * index[j] + bit[j];
        const int posB = posA % 2 == 0 ? posA + 1 : posA - 1;
        A[j] = findRow(tables[first + j], lists[first + j][cls][posA]);
        B[j] = findRow(tables[first + j], lists[first + j][cls][posB]);
      }
      g.push_back(A);
      g.push_back(B);
    }
    std::vector<int> terminator(static_cast<std::size_t>(n), 0);
    terminator[0] = -1;
    g.push_back(terminator);
    out.push_back(g);
  }
  return out;
}

std::vector<List> flattenGroupKeys(const std::vector<Table>& tables, const std::vector<GroupList>& expansion,
                                   int first, int last) {
  int W = 0;
  for (int j = first; j <= last; ++j) W += widthOf(tables[j]);
  std::vector<List> out;
  for (const GroupList& g : expansion) {
    List list;
    for (std::size_t k = 0; g[k][0] != -1; ++k) {
      Key key;
      for (int j = 0; j <= last - first; ++j) {
        const Table& T = tables[first + j];
        for (int e = 0; e < widthOf(T); ++e) key.push_back(static_cast<HapIndex>(T[g[k][j]][e]));
      }
      list.push_back(key);
    }
    Key terminator(static_cast<std::size_t>(W), 0);
    terminator[0] = -1;
    list.push_back(terminator);
    out.push_back(list);
  }
  return out;
}

Table estimateGroup(const std::vector<int>& classCount, int totalCount, const std::vector<Table>& tables,
                    const std::vector<GroupList>& expansion, int first, int last, const std::vector<bool>& partlyTyped) {
  const int n = last - first + 1;
  std::vector<int> R(static_cast<std::size_t>(n)), size(static_cast<std::size_t>(n)), count(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    R[j] = countOf(tables[first + j]);
    size[j] = 1;
    while (static_cast<double>(R[j]) / size[j] > 4.0 && size[j] != 32) size[j] *= 2;
    count[j] = static_cast<int>(std::ceil(static_cast<double>(R[j]) / size[j]));
  }
  // Lists of bucket keys for the current bucket sizes.
  const auto bucketLists = [&]() {
    std::vector<List> lists;
    for (const GroupList& g : expansion) {
      List list;
      for (const std::vector<int>& x : g) {
        if (x[0] == -1) break;
        Key key;
        for (int j = 0; j < n; ++j) key.push_back((x[j] - 1) / size[j] + 1);
        list.push_back(key);
      }
      Key terminator(static_cast<std::size_t>(n), 0);
      terminator[0] = -1;
      list.push_back(terminator);
      lists.push_back(list);
    }
    return lists;
  };
  // A partly typed class's pair of row tuples counts twice where the tuples
  // differ, at every level: a bucket pair stands for the row pairs in it.
  std::vector<std::vector<double>> weights;
  for (std::size_t k = 0; k < expansion.size(); ++k) {
    std::vector<double> w;
    const GroupList& g = expansion[k];
    for (std::size_t m = 0; g[m][0] != -1; m += 2) {
      const bool partly = k < partlyTyped.size() && partlyTyped[k];
      w.push_back(partly && g[m] != g[m + 1] ? 2.0 : 1.0);
    }
    weights.push_back(w);
  }
  long K = 1;
  for (int j = 0; j < n; ++j) K *= count[j];
  Table cand{{static_cast<double>(K), static_cast<double>(n)}};
  for (long r = 1; r <= K; ++r) {
    std::vector<double> row(static_cast<std::size_t>(n) + 1);
    long v = r - 1;
    for (int j = n - 1; j >= 0; --j) {
      row[j] = static_cast<double>(v % count[j] + 1);
      v /= count[j];
    }
    row[n] = 1.0 / static_cast<double>(K);
    cand.push_back(row);
  }
  iterate(classCount, totalCount, cand, bucketLists(), false, &weights);
  Table level = pruned(cand);
  const auto G = [&]() {
    long g = 1;
    for (int j = 0; j < n; ++j) g *= size[j];
    return g;
  };
  while (G() != 1) {
    std::vector<int> split(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      split[j] = size[j] > 1 ? 2 : 1;
      if (size[j] > 1) size[j] /= 2;
      count[j] = static_cast<int>(std::ceil(static_cast<double>(R[j]) / size[j]));
    }
    int P = 1;
    for (int j = 0; j < n; ++j) P *= split[j];
    Table next{{0.0, static_cast<double>(n)}};
    for (int r = 1; r <= countOf(level); ++r) {
      std::vector<std::vector<double>> children;
      for (int p = 0; p < P; ++p) {
        std::vector<int> digit(static_cast<std::size_t>(n), 1);
        int v = p;
        for (int j = n - 1; j >= 0; --j) {
          if (split[j] == 2) {
            digit[j] = v % 2 + 1;
            v /= 2;
          }
        }
        std::vector<double> child(static_cast<std::size_t>(n) + 1);
        bool exists = true;
        for (int j = 0; j < n; ++j) {
          child[j] = (level[r][j] - 1) * split[j] + digit[j];
          if (child[j] > count[j]) exists = false;
        }
        if (exists) children.push_back(child);
      }
      for (std::vector<double>& child : children) {
        child[n] = level[r][n] / static_cast<double>(children.size());
        next.push_back(child);
      }
    }
    next[0][0] = static_cast<double>(next.size() - 1);
    iterate(classCount, totalCount, next, bucketLists(), false, &weights);
    level = pruned(next);
  }
  int W = 0;
  for (int j = first; j <= last; ++j) W += widthOf(tables[j]);
  Table out{{static_cast<double>(countOf(level)), static_cast<double>(W)}};
  for (int r = 1; r <= countOf(level); ++r) {
    std::vector<double> row;
    for (int j = 0; j < n; ++j) {
      const Table& T = tables[first + j];
      const int x = static_cast<int>(level[r][j]);
      for (int e = 0; e < widthOf(T); ++e) row.push_back(T[x][e]);
    }
    row.push_back(level[r][n]);
    out.push_back(row);
  }
  return out;
}

List enumeratePhases(const GenotypeClass& genotype, int first, int last, const std::vector<int>& groupSize,
                     const Radix& groupCount) {
  std::vector<int> lower, upper;
  int h = 0;
  for (int l = first; l <= last; ++l) {
    const int a = (genotype[l].first - 1) / groupSize[l - first] + 1;
    const int b = (genotype[l].second - 1) / groupSize[l - first] + 1;
    lower.push_back(std::min(a, b));
    upper.push_back(std::max(a, b));
    if (a != b) ++h;
  }
  List list;
  const long configurations = h == 0 ? 1 : 1L << (h - 1);
  for (long q = 0; q < configurations; ++q) {
    Key x{0}, y{0};
    int k = 0;
    for (std::size_t i = 0; i < lower.size(); ++i) {
      int a = lower[i], b = upper[i];
      if (a != b) {
        if ((q >> (h - 1 - k)) & 1) std::swap(a, b);
        ++k;
      }
      x[0] = x[0] * groupCount[i] + (a - 1);
      y[0] = y[0] * groupCount[i] + (b - 1);
    }
    list.push_back(x);
    list.push_back(y);
  }
  list.push_back(Key{-1});
  return list;
}

List compatiblePairs(const GenotypeClass& genotype, int first, int last, const std::vector<int>& groupSize,
                     const Radix& groupCount) {
  const int n = last - first + 1;
  HapIndex space = 1;
  for (int i = 0; i < n; ++i) space *= groupCount[i];
  // Group (from 1) of each chromosome's allele at locus i, 0 for missing.
  const auto typed = [&](int i, int allele) { return allele == 0 ? 0 : (allele - 1) / groupSize[i] + 1; };
  const auto digits = [&](HapIndex h) {
    std::vector<int> d(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i) {
      d[i] = static_cast<int>(h % groupCount[i]) + 1;
      h /= groupCount[i];
    }
    return d;
  };
  const auto sideFits = [](int wanted, int group) { return wanted == 0 || wanted == group; };
  List list;
  for (HapIndex x = 0; x < space; ++x) {
    const std::vector<int> dx = digits(x);
    // A haplotype no chromosome can carry pairs with nothing.
    bool carried = true;
    for (int i = 0; i < n && carried; ++i) {
      const AllelePair p = genotype[first + i];
      carried = sideFits(typed(i, p.first), dx[i]) || sideFits(typed(i, p.second), dx[i]);
    }
    if (!carried) continue;
    for (HapIndex y = x; y < space; ++y) {
      const std::vector<int> dy = digits(y);
      bool fits = true;
      for (int i = 0; i < n && fits; ++i) {
        const int a = typed(i, genotype[first + i].first);
        const int b = typed(i, genotype[first + i].second);
        fits = (sideFits(a, dx[i]) && sideFits(b, dy[i])) || (sideFits(a, dy[i]) && sideFits(b, dx[i]));
      }
      if (!fits) continue;
      list.push_back(Key{x});
      list.push_back(Key{y});
    }
  }
  list.push_back(Key{-1});
  return list;
}

}  // namespace hapfreq::literal

namespace hapfreq::literal {

namespace {

Key keyOfAlleles(const std::vector<int>& alleles, const std::vector<int>& bounds, const std::vector<int>& nAllele) {
  Key key;
  for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
    HapIndex index = 0;
    for (int l = bounds[s]; l < bounds[s + 1]; ++l) index = index * nAllele[l] + (alleles[l] - 1);
    key.push_back(index);
  }
  return key;
}

std::vector<int> allelesOfKey(const Key& key, const std::vector<int>& bounds, const std::vector<int>& nAllele) {
  std::vector<int> alleles(nAllele.size());
  for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
    HapIndex index = key[s];
    for (int l = bounds[s + 1] - 1; l >= bounds[s]; --l) {
      alleles[l] = static_cast<int>(index % nAllele[l]) + 1;
      index /= nAllele[l];
    }
  }
  return alleles;
}

struct FinalProblem {
  std::vector<Key> candidates;            // every candidate, in order
  std::vector<double> ligationFrequency;  // 0 for new ones
  std::vector<std::vector<std::pair<int, int>>> pairs;  // per class, candidate numbers
};

int candidateNumber(FinalProblem& p, const Key& key) {
  for (std::size_t i = 0; i < p.candidates.size(); ++i) {
    if (p.candidates[i] == key) return static_cast<int>(i);
  }
  p.candidates.push_back(key);
  p.ligationFrequency.push_back(0.0);
  return static_cast<int>(p.candidates.size()) - 1;
}

// f over the listed candidates (those in some pair), by candidate number.
using Freq = std::vector<double>;

double likelihoodOf(const FinalProblem& p, std::size_t k, const Freq& f) {
  double L = 0.0;
  for (const auto& [a, b] : p.pairs[k]) L += (a == b ? 1.0 : 2.0) * (f[a] * f[b]);
  return L;
}

Freq update(const FinalProblem& p, const std::vector<int>& listed, const std::vector<int>& classCount, int totalCount,
            const Freq& f) {
  Freq next(f.size(), 0.0);
  std::vector<double> L(p.pairs.size());
  for (std::size_t k = 0; k < p.pairs.size(); ++k) L[k] = likelihoodOf(p, k, f);
  for (const int r : listed) {
    double S = 0.0;
    for (std::size_t k = 0; k < p.pairs.size(); ++k) {
      if (p.pairs[k].empty() || !(L[k] > 0.0)) continue;
      double T = 0.0;
      for (const auto& [a, b] : p.pairs[k]) {
        const double weight = a == b ? 1.0 : 2.0;
        if (a == r) T += weight * (f[b] * f[a]);
        if (b == r) T += weight * (f[a] * f[b]);
      }
      const double weight = static_cast<double>(classCount[k]) / static_cast<double>(totalCount);
      S = weight * (T / L[k]) + S;
    }
    next[r] = S / 2.0;
  }
  return next;
}

double logLikelihood(const FinalProblem& p, const std::vector<int>& classCount, const Freq& f) {
  double total = 0.0;
  for (std::size_t k = 0; k < p.pairs.size(); ++k) {
    if (p.pairs[k].empty()) continue;
    double probability = 0.0;
    for (const auto& [a, b] : p.pairs[k]) probability += a == b ? f[a] * f[b] : 2.0 * (f[a] * f[b]);
    total += classCount[k] * std::log(probability);
  }
  return total;
}

}  // namespace

Table finalEm(const std::vector<int>& classCount, int totalCount, const std::vector<GenotypeClass>& classes,
              const std::vector<int>& bounds, const std::vector<int>& nAllele, const Table& ligated, int starts,
              std::uint64_t seed, double tolerance, int maxIterations, double minFrequency, double pruneLoss,
              bool stopWhenSettled, int* startsRun) {
  FinalProblem p;
  const int survivors = countOf(ligated);
  for (int r = 1; r <= survivors; ++r) {
    p.candidates.push_back(rowKey(ligated, r));
    p.ligationFrequency.push_back(ligated[r][widthOf(ligated)]);
  }
  for (const GenotypeClass& g : classes) {
    std::vector<std::pair<int, int>> pairs;
    std::vector<std::size_t> het;
    for (std::size_t l = 0; l < g.size(); ++l) {
      if (g[l].first != g[l].second) het.push_back(l);
    }
    const auto lower = [&](std::size_t l) { return std::min(g[l].first, g[l].second); };
    const auto upper = [&](std::size_t l) { return std::max(g[l].first, g[l].second); };
    if (het.size() <= 11) {
      const std::uint64_t configurations = het.empty() ? 1 : std::uint64_t{1} << (het.size() - 1);
      for (std::uint64_t q = 0; q < configurations; ++q) {
        std::vector<int> a(g.size());
        std::vector<int> b(g.size());
        for (std::size_t l = 0; l < g.size(); ++l) a[l] = b[l] = lower(l);
        for (std::size_t k = 0; k < het.size(); ++k) {
          const bool flip = ((q >> (het.size() - 1 - k)) & 1) != 0;
          a[het[k]] = flip ? upper(het[k]) : lower(het[k]);
          b[het[k]] = flip ? lower(het[k]) : upper(het[k]);
        }
        const int ka = candidateNumber(p, keyOfAlleles(a, bounds, nAllele));
        const int kb = candidateNumber(p, keyOfAlleles(b, bounds, nAllele));
        pairs.emplace_back(ka, kb);
      }
    } else {
      for (int r = 1; r <= survivors; ++r) {
        const std::vector<int> mine = allelesOfKey(rowKey(ligated, r), bounds, nAllele);
        bool compatible = true;
        std::vector<int> rest(mine.size());
        for (std::size_t l = 0; l < mine.size(); ++l) {
          compatible = compatible && (mine[l] == g[l].first || mine[l] == g[l].second);
          rest[l] = mine[l] == g[l].first ? g[l].second : g[l].first;
        }
        if (!compatible) continue;
        const int partner = findRow(ligated, keyOfAlleles(rest, bounds, nAllele));
        if (partner != 0 && partner < r) continue;
        const Key mineKey = rowKey(ligated, r);
        const Key restKey = keyOfAlleles(rest, bounds, nAllele);
        if (mine[het[0]] == lower(het[0])) {
          const int ka = candidateNumber(p, mineKey);
          pairs.emplace_back(ka, candidateNumber(p, restKey));
        } else {
          const int ka = candidateNumber(p, restKey);
          pairs.emplace_back(ka, candidateNumber(p, mineKey));
        }
      }
    }
    p.pairs.push_back(pairs);
  }
  // The listed candidates: those in some pair, in candidate order.
  std::vector<bool> inPair(p.candidates.size(), false);
  for (const auto& pairs : p.pairs) {
    for (const auto& [a, b] : pairs) inPair[a] = inPair[b] = true;
  }
  std::vector<int> listed;
  int fresh = 0;
  for (std::size_t i = 0; i < p.candidates.size(); ++i) {
    if (!inPair[i]) continue;
    listed.push_back(static_cast<int>(i));
    if (static_cast<int>(i) >= survivors) ++fresh;
  }
  const double freshStart = fresh == 0 ? 0.0 : std::min(minFrequency, 0.01 / fresh);
  const auto normalised = [&](Freq f) {
    double total = 0.0;
    for (const int r : listed) total += f[r];
    for (const int r : listed) f[r] = f[r] / total;
    return f;
  };
  Freq ligation(p.candidates.size(), 0.0);
  for (const int r : listed) ligation[r] = r < survivors ? p.ligationFrequency[r] : freshStart;
  ligation = normalised(ligation);

  // SQUAREM from x to convergence over the listed candidates.
  const auto converge = [&](Freq x, double& likelihood) {
    likelihood = logLikelihood(p, classCount, x);
    for (int iteration = 1;; ++iteration) {
      const Freq x1 = update(p, listed, classCount, totalCount, x);
      const Freq x2 = update(p, listed, classCount, totalCount, x1);
      double rr = 0.0;
      double vv = 0.0;
      for (const int r : listed) {
        rr += (x1[r] - x[r]) * (x1[r] - x[r]);
        vv += (x2[r] - x1[r] - (x1[r] - x[r])) * (x2[r] - x1[r] - (x1[r] - x[r]));
      }
      double alpha = vv > 0.0 ? -std::sqrt(rr / vv) : -1.0;
      if (alpha > -1.0) alpha = -1.0;
      Freq jump(x.size(), 0.0);
      while (true) {
        bool feasible = true;
        for (const int r : listed) {
          const double step = x1[r] - x[r];
          jump[r] = x[r] - 2.0 * alpha * step + alpha * alpha * (x2[r] - x1[r] - step);
          if (!(jump[r] >= 0.0)) {
            feasible = false;
            break;
          }
        }
        if (feasible) break;
        if (alpha == -1.0) {
          jump = x2;
          break;
        }
        alpha = (alpha - 1.0) / 2.0;
        if (alpha > -1.0 - 1e-9) alpha = -1.0;
      }
      Freq next = update(p, listed, classCount, totalCount, jump);
      double nextLikelihood = logLikelihood(p, classCount, next);
      if (!(nextLikelihood >= likelihood)) {
        next = x2;
        nextLikelihood = logLikelihood(p, classCount, next);
      }
      const double gain = nextLikelihood - likelihood;
      x = next;
      likelihood = nextLikelihood;
      if (!(std::fabs(gain) > tolerance) || iteration >= maxIterations) break;
    }
    return x;
  };

  // Starts in rounds of 50 where there are 20 or more; from the second
  // round on they perturb the best result so far, by smaller allowances.
  // When settling stops the search, a round begins only where the one
  // before raised the best log-likelihood by more than 0.01.
  Freq best;
  double bestLikelihood = 0.0;
  const int perRound = starts >= 20 ? 50 : starts;
  Freq around = ligation;
  bool nearBest = false;
  double bestAtRound = -std::numeric_limits<double>::infinity();
  int k = 0;
  for (; k < starts; ++k) {
    if (k > 0 && k % perRound == 0) {
      if (stopWhenSettled && !(bestLikelihood - bestAtRound > 0.01)) break;
      bestAtRound = bestLikelihood;
      around = best;
      nearBest = true;
    }
    Freq x = around;
    if (k > 0) {
      const double wide[] = {2.5, 25.0, 250.0};
      const double near[] = {1.0, 2.5, 6.0};
      const double* scale = nearBest ? near : wide;
      const double allowance = scale[(k - 1) % 3] / static_cast<double>(listed.size());
      SeededStream stream(seed, RandomUse::FinalEmStarts, static_cast<std::uint64_t>(k));
      for (const int r : listed) x[r] = (around[r] + allowance) * stream.exponential();
      x = normalised(x);
    }
    double likelihood = 0.0;
    x = converge(x, likelihood);
    if (k == 0 || likelihood > bestLikelihood) {
      best = x;
      bestLikelihood = likelihood;
    }
  }
  if (startsRun != nullptr) *startsRun = k;

  // Pruning by likelihood: a candidate goes when the log-likelihood would
  // lose less than pruneLoss without it, each class keeping its other
  // pairs' probabilities; where every pair of a class would lose one, its
  // most probable pair stays whole. Then the EM converges again.
  while (pruneLoss > 0.0) {
    std::vector<double> loss(p.candidates.size(), 0.0);
    for (std::size_t k = 0; k < p.pairs.size(); ++k) {
      const double L = likelihoodOf(p, k, best);
      if (p.pairs[k].empty() || !(L > 0.0)) continue;
      for (const int r : listed) {
        double T = 0.0;
        for (const auto& [a, b] : p.pairs[k]) {
          if (a == r || b == r) T += (a == b ? 1.0 : 2.0) * (best[a] * best[b]);
        }
        if (T == 0.0) continue;
        const double rest = 1.0 - T / L;
        loss[r] += rest > 0.0 ? classCount[k] * -std::log(rest) : 1e300;
      }
    }
    std::vector<bool> drop(p.candidates.size(), false);
    bool any = false;
    for (const int r : listed) {
      if (best[r] > 0.0 && loss[r] < pruneLoss) drop[r] = any = true;
    }
    if (!any) break;
    for (std::size_t k = 0; k < p.pairs.size(); ++k) {
      bool kept = false;
      double heaviest = 0.0;
      int at = -1;
      for (std::size_t j = 0; j < p.pairs[k].size(); ++j) {
        const auto [a, b] = p.pairs[k][j];
        if (!drop[a] && !drop[b] && best[a] > 0.0 && best[b] > 0.0) kept = true;
        if (best[a] * best[b] > heaviest) {
          heaviest = best[a] * best[b];
          at = static_cast<int>(j);
        }
      }
      if (kept || at < 0) continue;
      drop[p.pairs[k][at].first] = drop[p.pairs[k][at].second] = false;
    }
    any = false;
    for (const int r : listed) {
      if (!drop[r]) continue;
      best[r] = 0.0;
      any = true;
    }
    if (!any) break;
    double likelihood = 0.0;
    best = converge(best, likelihood);
  }
  if (pruneLoss > 0.0) minFrequency = 0.0;
  const int width = static_cast<int>(bounds.size()) - 1;
  Table out{{0.0, static_cast<double>(width)}};
  for (const int r : listed) {
    if (!(best[r] > minFrequency)) continue;
    std::vector<double> row(p.candidates[r].begin(), p.candidates[r].end());
    row.push_back(best[r]);
    out.push_back(row);
  }
  out[0][0] = static_cast<double>(out.size() - 1);
  return out;
}

}  // namespace hapfreq::literal
