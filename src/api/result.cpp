// What a caller reads of an estimate: its haplotypes decoded to the input's
// alleles, every individual's pairs with their shares, the linkage between
// loci and bootstrap replicates of the whole estimation.
#include "api/access.hpp"
#include "api/caller_thread.hpp"
#include "base/thread_pool.hpp"
#include "estimation/posterior_shares.hpp"

namespace hapfreq {

namespace {

// A haplotype's number is its row in the table. The check sits here so that alleles() and
// frequency() refuse a bad number alike, with std::out_of_range.
Row rowOf(const Result::Data& r, std::size_t h) {
  if (h >= static_cast<std::size_t>(r.estimate.block.table.rowCount())) {
    throw std::out_of_range("haplotype " + std::to_string(h) + " of " +
                            std::to_string(r.estimate.block.table.rowCount()));
  }
  return Row::of(h);
}

// Must come before classOfSample is indexed, which has no check of its own.
void checkIndividual(const Result::Data& r, std::size_t i) {
  if (i >= r.data().classOfSample.size()) {
    throw std::out_of_range("individual " + std::to_string(i) + " of " + std::to_string(r.data().classOfSample.size()));
  }
}

}  // namespace

std::size_t Result::haplotypeCount() const { return static_cast<std::size_t>(data_->estimate.block.table.rowCount()); }

std::vector<int> Result::alleles(std::size_t h) const {
  const HapTable& table = data_->estimate.block.table;
  return data_->decoder().alleles(table.key(rowOf(*data_, h)));
}

std::vector<std::string> Result::alleleLabels(std::size_t h) const {
  const std::vector<int> numbers = alleles(h);
  std::vector<std::string> labels;
  labels.reserve(numbers.size());
  for (std::size_t l = 0; l < numbers.size(); ++l) {
    // An allele's label depends on its locus, so the position l is passed along with the number.
    labels.push_back(data_->genotypes.alleleLabel(static_cast<int>(l), numbers[l]));
  }
  return labels;
}

double Result::frequency(std::size_t h) const { return data_->estimate.block.table.frequency(rowOf(*data_, h)); }

std::vector<Haplotype> Result::haplotypes() const {
  std::vector<Haplotype> out;
  out.reserve(haplotypeCount());
  for (std::size_t h = 0; h < haplotypeCount(); ++h) out.push_back({alleles(h), frequency(h)});
  return out;
}

int Result::individuals() const { return static_cast<int>(data_->data().classOfSample.size()); }

// An individual without a class has no part in the estimate, though it still counts in
// individuals().
bool Result::used(std::size_t individual) const {
  checkIndividual(*data_, individual);
  return !data_->data().classOfSample[individual].isNone();
}

// An unused individual gives an empty list, not an error; one out of range throws.
std::vector<HaplotypePair> Result::pairs(std::size_t individual) const {
  checkIndividual(*data_, individual);
  // Pairs are stored by class, not by individual, so all individuals of a class get the same list.
  // The shares are worked out from the table at each call.
  const ClassId id = data_->data().classOfSample[individual];
  std::vector<HaplotypePair> out;
  if (id.isNone()) return out;
  const Block& block = data_->estimate.block;
  const PairSpan list = block.lists[id.at()];
  const std::vector<double> shares = posteriorShares(block.table, list);
  out.reserve(list.size());
  // shares[k] belongs to list[k], so the two must be walked together.
  for (std::size_t k = 0; k < list.size(); ++k) out.push_back({list[k].first.at(), list[k].second.at(), shares[k]});
  return out;
}

double Result::logLikelihood() const { return data_->statistics.logLikelihood; }
const RunStatistics& Result::statistics() const { return data_->statistics; }
const Settings& Result::settings() const { return data_->settings; }
const Genotypes& Result::genotypes() const { return data_->genotypes; }
const std::vector<std::string>& Result::warnings() const { return data_->warnings; }

std::vector<LocusPairLinkage> Result::linkage() const {
  // Qualified because the member's own name would otherwise hide the free function.
  return hapfreq::linkage(data_->estimate.block.table, data_->decoder(), data_->data().nloci);
}

// Arguments and the kind of result are checked first, so a wrong request fails before any thread
// is started.
Bootstrap Result::bootstrap(int replicates, const BootstrapParts& parts, const Callbacks& callbacks) const {
  if (replicates < 1 || replicates > 1000000000) {
    throw UsageError("--bootstrap needs a whole number of at least 1, not '" + std::to_string(replicates) + "'");
  }
  const Result::Data& r = *data_;
  // Fixed frequencies did not come from this sample, so resampling it could not show how they
  // vary.
  if (r.statistics.fixedFrequencies) {
    throw UsageError("the frequencies of this result were fixed to " + r.statistics.frequencySource +
                     ", not estimated: there is no estimation to repeat on bootstrap replicates");
  }
  return Bootstrap(runServedFor<std::shared_ptr<const Bootstrap::Data>>(callbacks, [&](const RunControl* control) {
    // The caller is asked once before any replicate: the pool's threads may
    // take every replicate and finish before this thread makes an EM
    // update of its own, and a stop asked for must still be heard.
    if (control != nullptr) control->checkpoint();
    auto out = std::make_shared<Bootstrap::Data>();
    out->rowsKept = parts.haplotypes;
    // The result's table for linkage is made before the replicates, so
    // that their share of the budget leaves room for it.
    if (parts.linkage) out->point.emplace(r.estimate.block.table, r.decoder(), r.data().nloci);
    const ThreadPool threads(resolveThreadCount(r.settings.threads), control);
    // Stays empty unless the caller wants progress, and an empty function counts as false in the
    // test below.
    ProgressSink progress;
    if (control != nullptr && control->wantsProgress()) {
      progress = [control](const std::string& line) { control->progress(line); };
    }
    if (progress) progress("bootstrap: " + std::to_string(replicates) + " replicates");
    // A local copy, so that this call's control replaces the one in the options without changing
    // the result, which is const and may be shared.
    EstimationOptions options = r.options();
    options.control = control;
    // The last argument points into the Data held by `out`, which lives on the heap and outlasts
    // the call; null stands for no linkage asked for.
    out->summary = hapfreq::bootstrap(r.data(), options, replicates, r.estimate, r.decoder(), threads, progress,
                                      parts.haplotypes, out->point ? &*out->point : nullptr);
    // From here on the data is reached only through a pointer to const, so copies of a Bootstrap
    // can share it.
    return std::shared_ptr<const Bootstrap::Data>(std::move(out));
  }));
}

Bootstrap::Bootstrap(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

const Bootstrap::Data& dataOf(const Bootstrap& bootstrap) { return *bootstrap.data_; }

int Bootstrap::replicates() const { return data_->summary.replicates; }
bool Bootstrap::hasHaplotypeIntervals() const { return data_->rowsKept; }

Interval Bootstrap::frequencyInterval(std::size_t h) const {
  // at() throws std::out_of_range for a haplotype without an entry, where plain indexing would
  // read past the end.
  return {data_->summary.rows.low.at(h), data_->summary.rows.high.at(h)};
}

double Bootstrap::support(std::size_t h) const { return data_->summary.rows.support.at(h); }

// True exactly when linkage was among the parts asked for, since only then is the point table
// made.
bool Bootstrap::hasLinkageIntervals() const { return data_->point.has_value(); }

std::vector<std::pair<Interval, Interval>> Bootstrap::linkageIntervals() const {
  std::vector<std::pair<Interval, Interval>> out;
  // Without linkage the answer is an empty list, not an error.
  if (!data_->point) return out;
  const ThreadPool threads(1);
  const LinkageLines next = linkageLines(*data_->point, &data_->summary, threads);
  std::vector<LinkageLine> lines;
  // Lines arrive in batches: each call refills `lines` until it returns false. In every entry the
  // interval of D' comes first, that of r2 second.
  while (next(lines)) {
    for (const LinkageLine& l : lines) out.push_back({{l.dPrimeLow, l.dPrimeHigh}, {l.r2Low, l.r2High}});
  }
  return out;
}

}  // namespace hapfreq
