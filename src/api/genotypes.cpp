// Genotypes from a file or from memory, as the library's callers hand them.
#include <algorithm>
#include <string>

#include "api/access.hpp"
#include "base/thread_pool.hpp"
#include "io/genotype_reader.hpp"
#include "pipeline/memory_plan.hpp"
#include "pipeline/resources.hpp"

namespace hapfreq {

namespace {

// The alleles locus l has in the matrix: as given, as labelled, or the
// largest one present (at least 1).
std::vector<int> matrixAlleleCounts(const GenotypeMatrix& m) {
  const auto loci = static_cast<std::size_t>(m.loci);
  if (!m.alleleCounts.empty()) return m.alleleCounts;
  std::vector<int> counts(loci, 1);
  if (!m.alleleLabels.empty()) {
    for (std::size_t l = 0; l < loci; ++l) counts[l] = std::max<int>(1, static_cast<int>(m.alleleLabels[l].size()));
    return counts;
  }
  for (std::size_t i = 0; i < m.alleles.size(); ++i) {
    const std::size_t l = (i / 2) % loci;
    counts[l] = std::max(counts[l], m.alleles[i]);
  }
  return counts;
}

void checkMatrixShape(const GenotypeMatrix& m) {
  if (m.individuals < 0 || m.loci < 1) {
    throw UsageError("a genotype matrix needs at least one locus and no negative count of individuals");
  }
  const auto cells = static_cast<std::uint64_t>(m.individuals) * static_cast<std::uint64_t>(m.loci) * 2;
  if (m.alleles.size() != cells) {
    throw UsageError("a genotype matrix of " + std::to_string(m.individuals) + " individuals and " +
                     std::to_string(m.loci) + " loci holds " + std::to_string(cells) + " alleles, not " +
                     std::to_string(m.alleles.size()));
  }
  const auto loci = static_cast<std::size_t>(m.loci);
  const auto sized = [&](std::size_t size, std::size_t wanted, const char* what) {
    if (size != 0 && size != wanted) {
      throw UsageError(std::string("a genotype matrix's ") + what + " number " + std::to_string(size) + ", not " +
                       std::to_string(wanted));
    }
  };
  sized(m.locusNames.size(), loci, "locus names");
  sized(m.alleleLabels.size(), loci, "allele label lists");
  sized(m.alleleCounts.size(), loci, "allele counts");
  sized(m.sampleIds.size(), static_cast<std::size_t>(m.individuals), "sample ids");
  for (std::size_t l = 0; l < m.alleleCounts.size(); ++l) {
    if (m.alleleCounts[l] < 1) {
      throw UsageError("locus " + std::to_string(l + 1) + " of a genotype matrix has " +
                       std::to_string(m.alleleCounts[l]) + " alleles; every locus needs at least 1");
    }
    if (!m.alleleLabels.empty() && m.alleleLabels[l].size() != static_cast<std::size_t>(m.alleleCounts[l])) {
      throw UsageError("locus " + std::to_string(l + 1) + " of a genotype matrix has " +
                       std::to_string(m.alleleCounts[l]) + " alleles but " +
                       std::to_string(m.alleleLabels[l].size()) + " labels");
    }
  }
}

}  // namespace

Genotypes::Genotypes(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

const Genotypes::Data& dataOf(const Genotypes& genotypes) { return *genotypes.data_; }

Genotypes genotypesOf(std::shared_ptr<const Genotypes::Data> data) { return Genotypes(std::move(data)); }

Genotypes Genotypes::read(const std::string& path, const ReadOptions& options, const Callbacks& callbacks) {
  options.validate();
  auto data = std::make_shared<Data>();
  data->readAs = options.missing;
  data->source = path;
  const ThreadPool threads(resolveThreadCount(options.threads));
  const InputSource source{path, options.format, options.region, options.missing, options.typing};
  if (!options.locusNames.empty() && formatOf(source) != InputFormat::Geno) {
    throw UsageError("--locus-names names the loci of genotype-format input only; " +
                     std::string(formatName(formatOf(source))) + " input names its own loci (--loci selects those of GL and HLA tables)");
  }
  data->input = loadInput(source, options.keepGenoText, &threads, MemoryPlan(memoryLimitOf(options.maxMemory)).budget());
  if (!options.locusNames.empty()) {
    const auto loci = static_cast<std::size_t>(data->input.data.nloci);
    if (options.locusNames.size() != loci) {
      throw UsageError("--locus-names gives " + std::to_string(options.locusNames.size()) + " names for the " +
                       std::to_string(loci) + " loci of " + (isStandardInput(path) ? std::string("standard input") : path));
    }
    data->input.locusNames = options.locusNames;
  }
  if (callbacks.warning) {
    for (const std::string& w : data->input.warnings) callbacks.warning(w);
  }
  return Genotypes(std::move(data));
}

std::vector<std::string> Genotypes::filesRead(const std::string& path, const ReadOptions& options) {
  return hapfreq::filesRead(InputSource{path, options.format, options.region, options.missing, options.typing});
}

Genotypes Genotypes::fromMatrix(const GenotypeMatrix& m) {
  checkMatrixShape(m);
  auto data = std::make_shared<Data>();
  data->readAs = MissingAlleles::Use;
  data->source = "genotype matrix";
  const std::vector<int> counts = matrixAlleleCounts(m);
  const auto loci = static_cast<std::size_t>(m.loci);
  ReadingMemory memory(MemoryBudget{}, "holding the genotype matrix");
  GenotypeClassBuilder builder(m.loci, MissingAlleles::Use, false, static_cast<std::size_t>(m.individuals), memory);
  std::vector<AllelePair> row(loci);
  for (std::size_t i = 0; i < static_cast<std::size_t>(m.individuals); ++i) {
    for (std::size_t l = 0; l < loci; ++l) {
      const std::size_t at = (i * loci + l) * 2;
      row[l] = AllelePair{m.alleles[at], m.alleles[at + 1]};
      for (int side = 0; side < 2; ++side) {
        const int allele = m.alleles[at + static_cast<std::size_t>(side)];
        if (allele < 0 || allele > counts[l]) {
          throw InputError(data->source, "individual " + std::to_string(i + 1),
                           alleleOutOfRange(static_cast<int>(l), side, allele, counts[l]));
        }
      }
    }
    builder.add(row);
  }
  LoadedInput& input = data->input;
  input.format = InputFormat::Geno;
  input.data = builder.finish(counts);
  input.sampleIds = m.sampleIds;
  input.alleleLabels = m.alleleLabels;
  input.locusNames = m.locusNames;
  if (input.locusNames.empty()) {
    for (std::size_t l = 0; l < loci; ++l) input.locusNames.push_back("L" + std::to_string(l + 1));
  }
  return Genotypes(std::move(data));
}

int Genotypes::individuals() const { return data_->input.data.nSample; }
int Genotypes::loci() const { return data_->input.data.nloci; }
int Genotypes::alleleCount(int locus) const { return data_->input.data.nAllele.at(static_cast<std::size_t>(locus)); }
const std::vector<std::string>& Genotypes::locusNames() const { return data_->input.locusNames; }
std::string Genotypes::alleleLabel(int locus, int allele) const {
  const auto& labels = data_->input.alleleLabels;
  if (labels.empty()) return std::to_string(allele);
  return labels.at(static_cast<std::size_t>(locus)).at(static_cast<std::size_t>(allele) - 1);
}
const std::vector<std::string>& Genotypes::sampleIds() const { return data_->input.sampleIds; }
int Genotypes::classCount() const { return data_->input.data.nClass(); }
InputFormat Genotypes::format() const { return data_->input.format; }
const std::vector<std::string>& Genotypes::warnings() const { return data_->input.warnings; }
const std::string& Genotypes::genoText() const { return data_->input.genoText; }

Genotypes Genotypes::subset(std::span<const std::size_t> individuals) const {
  const LoadedInput& from = data_->input;
  const auto n = static_cast<std::size_t>(from.data.nSample);
  std::vector<bool> listed(n, false);
  for (const std::size_t i : individuals) {
    if (i >= n) {
      throw UsageError("individual " + std::to_string(i) + " of a subset is not among the " + std::to_string(n) +
                       " individuals");
    }
    if (listed[i]) throw UsageError("individual " + std::to_string(i) + " is listed twice in a subset");
    listed[i] = true;
  }
  auto data = std::make_shared<Data>();
  data->readAs = data_->readAs;
  data->source = data_->source;
  LoadedInput& input = data->input;
  input.format = from.format;
  input.data = subsetOf(from.data, individuals);
  input.locusNames = from.locusNames;
  input.alleleLabels = from.alleleLabels;
  input.typing = from.typing;
  input.sampleIds.reserve(individuals.size());
  for (const std::size_t i : individuals) {
    input.sampleIds.push_back(from.sampleIds.empty() ? std::to_string(i + 1) : from.sampleIds[i]);
  }
  return Genotypes(std::move(data));
}

}  // namespace hapfreq
