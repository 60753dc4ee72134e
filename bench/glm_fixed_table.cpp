// The haplotype regression with the frequencies of a table given from
// elsewhere (the peer's haplo.em table, say) rather than estimated: each
// individual's pairs are every pair of the table's haplotypes its genotype
// allows (a missing allele allowing any), as the table's frequencies weigh
// them.
//
//   glm_fixed_table GENO TABLE.tsv TRAIT.tsv COLUMN gaussian|binomial MINFREQ [COVARIATE...]
//
// TABLE.tsv: a header, then per haplotype its alleles (numbers, one column
// a locus) and its frequency last. GLM_EFFECT=dominant|recessive codes the
// haplotypes so (additive otherwise); GLM_PAIRS=FILE takes each
// individual's pairs from FILE (a header, then individual, haplotype,
// haplotype, numbered from 1) instead. Prints each term's coefficient and
// se and the time of the fit.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "io/sample_table.hpp"
#include "stats/haplotype_regression.hpp"
#include "stats/trait_data.hpp"

namespace {

std::vector<std::vector<int>> readGeno(const std::string& path, int& loci) {
  std::ifstream in(path);
  int n = 0;
  in >> loci;
  for (int l = 0; l < loci; ++l) {
    int count = 0;
    in >> count;
  }
  in >> n;
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(n), std::vector<int>(static_cast<std::size_t>(2 * loci)));
  for (auto& r : rows) {
    for (int& a : r) in >> a;
  }
  return rows;
}

bool allows(const std::vector<int>& g, const std::vector<int>& h, const std::vector<int>& k) {
  for (std::size_t l = 0; l < h.size(); ++l) {
    const int a = g[2 * l], b = g[2 * l + 1];
    if (a && b) {
      if (!((h[l] == a && k[l] == b) || (h[l] == b && k[l] == a))) return false;
    } else if (a || b) {
      const int known = a ? a : b;
      if (h[l] != known && k[l] != known) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: glm_fixed_table GENO TABLE.tsv TRAIT.tsv COLUMN gaussian|binomial MINFREQ [COVARIATE...]\n";
    return 2;
  }
  int loci = 0;
  const auto geno = readGeno(argv[1], loci);
  std::vector<std::vector<int>> haps;
  std::vector<double> freq;
  {
    std::ifstream in(argv[2]);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<int> h(static_cast<std::size_t>(loci));
      for (int& a : h) fields >> a;
      double f = 0;
      fields >> f;
      haps.push_back(h);
      freq.push_back(f);
    }
  }
  const std::string type = argv[5];
  std::vector<std::string> covariates(argv + 7, argv + argc);
  const hapfreq::TraitType traitType = type == "binomial" ? hapfreq::TraitType::Binomial : hapfreq::TraitType::Gaussian;
  const hapfreq::TraitData trait =
      hapfreq::traitDataOf(hapfreq::readSampleTable(argv[3]), argv[4], covariates, traitType, {}, geno.size());
  const auto started = std::chrono::steady_clock::now();
  hapfreq::RegressionData data;
  data.traitName = argv[4];
  data.frequencies = freq;
  data.covariateNames = covariates;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> given(geno.size());
  if (const char* path = std::getenv("GLM_PAIRS")) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    double i = 0, a = 0, b = 0;
    while (in >> i >> a >> b) {
      std::getline(in, line);
      given[static_cast<std::size_t>(i) - 1].emplace_back(static_cast<std::size_t>(a) - 1, static_cast<std::size_t>(b) - 1);
    }
  }
  for (std::size_t i = 0; i < geno.size(); ++i) {
    if (!trait.usable[i]) continue;
    std::vector<std::pair<std::size_t, std::size_t>> pairs = given[i];
    for (std::size_t h = 0; h < haps.size() && given[i].empty(); ++h) {
      for (std::size_t k = h; k < haps.size(); ++k) {
        if (allows(geno[i], haps[h], haps[k])) pairs.emplace_back(h, k);
      }
    }
    if (pairs.empty()) continue;
    data.value.push_back(trait.value[i]);
    for (std::size_t j = 0; j < covariates.size(); ++j) data.covariates.push_back(trait.covariate(i, j));
    data.pairs.push_back(std::move(pairs));
  }
  hapfreq::RegressionOptions options;
  options.type = traitType;
  options.minFrequency = std::stod(argv[6]);
  if (const char* effect = std::getenv("GLM_EFFECT")) {
    const std::string e = effect;
    options.coding = e == "dominant" ? hapfreq::HaploEffect::Dominant
                     : e == "recessive" ? hapfreq::HaploEffect::Recessive
                                        : hapfreq::HaploEffect::Additive;
  }
  const hapfreq::RegressionFit fit = hapfreq::fitHaplotypeRegression(data, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto alleles = [&](std::size_t h) {
    std::string s;
    for (std::size_t l = 0; l < haps[h].size(); ++l) s += (l ? "-" : "") + std::to_string(haps[h][l]);
    return s;
  };
  std::printf("base\t%s\t%.6f\n", alleles(fit.base).c_str(), fit.baseFrequency);
  for (const auto& t : fit.terms) {
    const std::string name = t.kind == hapfreq::TermKind::Intercept ? "intercept"
                             : t.kind == hapfreq::TermKind::Covariate ? t.name
                             : t.kind == hapfreq::TermKind::Rare     ? "rare"
                                                                     : alleles(t.haplotype);
    std::printf("%s\t%.6f\t%.8f\t%.8f\n", name.c_str(), t.frequency, t.coefficient, t.se);
  }
  std::printf("loglik\t%.8f\titerations\t%d\tconverged\t%d\tdispersion\t%.8f\tseconds\t%.4f\trows\t%zu\n", fit.logLikelihood,
              fit.iterations, fit.converged ? 1 : 0, fit.dispersion, seconds, fit.rows);
  return 0;
}
