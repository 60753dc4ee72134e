// VCF and BCF input through htslib: the GT field of every sample at every
// site, alleles numbered by their index in the site (REF = 1), a missing
// call as missing. Phase marks are ignored: the estimator works on unphased
// genotypes.
//
// A VCF holds its calls site by site, and a sample's genotype is complete
// only at the last site: the calls are kept compactly (two bytes each) per
// block of samples, and each block becomes genotype classes, and is freed,
// once every site is read.
#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "hapfreq/errors.hpp"
#include "io/input.hpp"

namespace hapfreq {

namespace {

struct SyncedReaderCloser {
  void operator()(bcf_srs_t* r) const { bcf_sr_destroy(r); }
};
using SyncedReader = std::unique_ptr<bcf_srs_t, SyncedReaderCloser>;

// The genotype array htslib reallocates as it needs.
struct GenotypeBuffer {
  int32_t* data = nullptr;
  int size = 0;
  GenotypeBuffer() = default;
  GenotypeBuffer(const GenotypeBuffer&) = delete;
  GenotypeBuffer& operator=(const GenotypeBuffer&) = delete;
  ~GenotypeBuffer() { std::free(data); }
};

std::string siteName(const bcf_hdr_t* header, const bcf1_t* record) {
  return std::string(bcf_hdr_id2name(header, record->rid)) + ":" + std::to_string(record->pos + 1);
}

[[noreturn]] void cannotOpen(const std::string& path, const std::string& region, int error) {
  // Reading by region needs a bgzip-compressed file and its index; both
  // ways of lacking them are the same problem for the user.
  if (!region.empty() && (error == idx_load_failed || error == not_bgzf)) {
    throw FileError("cannot read '" + path + "' by region: it needs a bgzip-compressed file with a .tbi or .csi "
                    "index beside it (bgzip the file, then bcftools index)");
  }
  if (error == open_failed) throw FileError("cannot open '" + path + "': " + bcf_sr_strerror(error));
  throw InputError(path, 1, std::string("cannot be read as VCF or BCF: ") + bcf_sr_strerror(error));
}

// Whether the data ran out after a BGZF block other than the empty block
// that ends every complete BGZF file (what a writer killed part way
// leaves). A file's last 28 bytes are checked when the reader opens it; a
// pipe cannot seek to them, so for it the answer is what the block reader
// saw as the data ran out, once every record has been read.
bool endsWithoutEofBlock(const bcf_sr_t& file) {
  const BGZF* bgzf = file.file != nullptr ? hts_get_bgzfp(file.file) : nullptr;
  return bgzf != nullptr && bgzf->no_eof_block;
}

// A reader of the file; with a region, one that needs the file's index and
// reads the sites of `regions` (an htslib regions source) when given.
SyncedReader openReader(const std::string& path, const std::string& region, const std::string& regions) {
  SyncedReader reader(bcf_sr_init());
  if (!reader) throw std::bad_alloc();
  if (!region.empty()) {
    bcf_sr_set_opt(reader.get(), BCF_SR_REQUIRE_IDX);
    // A region's sites are those whose POS lies in it: a deletion starting
    // before the region belongs to the region before, so that neighbouring
    // regions share no site.
    bcf_sr_set_opt(reader.get(), BCF_SR_REGIONS_OVERLAP, 0);
  }
  if (!regions.empty() && bcf_sr_set_regions(reader.get(), regions.c_str(), 1) < 0) {
    throw UsageError("--region '" + region + "' is not a region such as chr6:29000000-33000000");
  }
  if (bcf_sr_add_reader(reader.get(), path.c_str()) == 0) cannotOpen(path, region, reader->errnum);
  return reader;
}

// The contigs the file's index knows (empty when it lists none).
std::vector<std::string> indexedContigs(const bcf_srs_t& reader) {
  const bcf_sr_t& file = reader.readers[0];
  int n = 0;
  const char** names = file.tbx_idx != nullptr ? tbx_seqnames(file.tbx_idx, &n)
                       : file.bcf_idx != nullptr ? bcf_index_seqnames(file.bcf_idx, file.header, &n)
                                                 : nullptr;
  if (names == nullptr) return {};
  std::vector<std::string> contigs(names, names + n);
  std::free(names);
  return contigs;
}

// The region as the file's contigs read it. A contig the index does not
// know would read no sites: say so, with the file's contig names, and with
// the name it may have meant (chr20 for 20 or the reverse), which is never
// taken silently.
RegionReading resolveRegion(const std::string& path, const std::string& region,
                            const std::vector<std::string>& contigs) {
  const std::vector<RegionReading> readings = regionReadings(region);
  // An index that lists no contig cannot tell: the range, where one is written.
  if (contigs.empty()) return readings.back();
  const auto known = [&contigs](const std::string& name) {
    return std::find(contigs.begin(), contigs.end(), name) != contigs.end();
  };
  std::vector<RegionReading> fits;
  for (const RegionReading& r : readings) {
    if (known(r.contig)) fits.push_back(r);
  }
  if (fits.size() > 1) {
    throw UsageError("--region '" + region + "' is ambiguous: the file has the contigs '" + fits[0].contig +
                     "' and '" + fits[1].contig + "'; write {" + fits[0].contig + "} for the whole contig or {" +
                     fits[1].contig + "}" + region.substr(fits[1].contig.size()) + " for the range");
  }
  if (fits.size() == 1) return fits[0];
  // The reading meant: the contig before a range where there is one.
  const RegionReading& meant = readings.back();
  const std::string& contig = meant.contig;
  const bool braced = region.front() == '{';
  const std::string rest = region.substr(contig.size() + (braced ? 2 : 0));
  const std::string other = contig.rfind("chr", 0) == 0 ? contig.substr(3) : "chr" + contig;
  std::string message = "--region '" + region + "': the file '" + path + "' has no contig '" + contig + "'";
  if (std::find(contigs.begin(), contigs.end(), other) != contigs.end()) {
    message += "; it names that contig '" + other + "': use --region " + (braced ? "{" + other + "}" : other) + rest;
  } else {
    message += "; its contigs are";
    for (std::size_t i = 0; i < contigs.size() && i < 10; ++i) message += (i ? ", " : " ") + contigs[i];
    if (contigs.size() > 10) message += " and " + std::to_string(contigs.size() - 10) + " more";
  }
  throw UsageError(message);
}

// The region as a one-line regions source for htslib (contig, start, end),
// which takes any contig name, colons included. A data: URL is
// percent-decoded, so a '%' in the name is written as %25.
std::string regionsSource(const RegionReading& region) {
  // The largest position an index can hold (2^44 - 1), as the end of "to the contig's end".
  constexpr long long kLastPosition = (1LL << 44) - 2;
  std::string source = "data:,";
  for (const char c : region.contig) source += c == '%' ? std::string("%25") : std::string(1, c);
  const long long end = !region.ranged || region.end == 0 ? kLastPosition : std::min(region.end, kLastPosition);
  return source + "\t" + std::to_string(region.begin) + "\t" + std::to_string(end) + "\n";
}

// The calls of every site, two per sample (0 for missing, else the allele's
// index plus one), kept per block of samples in storage that grows without
// moving what it holds; each block can be freed on its own.
class SiteCalls {
 public:
  static constexpr std::size_t kBlockSamples = 64;

  SiteCalls(std::size_t samples, ReadingMemory& memory)
      : samples_(samples), memory_(memory), blocks_((samples + kBlockSamples - 1) / kBlockSamples) {
    // The first chunk of each block's storage, and its index.
    memory_.hold(blocks_.size() * (sizeof(std::deque<std::uint16_t>) + kChunkBytes + 64));
  }

  void addSite(const std::vector<std::uint16_t>& calls) {
    // Two bytes a call and the storage's chunk index, counted a site at a
    // time; a last chunk per block was counted up front.
    memory_.hold(calls.size() * sizeof(std::uint16_t) + blocks_.size() * kIndexBytesPerSite);
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t first = 2 * b * kBlockSamples;
      const std::size_t last = std::min(first + 2 * kBlockSamples, calls.size());
      blocks_[b].insert(blocks_[b].end(), calls.begin() + static_cast<std::ptrdiff_t>(first),
                        calls.begin() + static_cast<std::ptrdiff_t>(last));
    }
    ++sites_;
  }

  std::size_t sites() const { return sites_; }
  std::size_t blocks() const { return blocks_.size(); }
  std::size_t samplesOf(std::size_t block) const {
    return std::min(kBlockSamples, samples_ - block * kBlockSamples);
  }
  const std::deque<std::uint16_t>& block(std::size_t b) const { return blocks_[b]; }

  void release(std::size_t b) {
    memory_.release(blocks_[b].size() * sizeof(std::uint16_t) + sites_ * kIndexBytesPerSite);
    blocks_[b] = {};
  }

 private:
  static constexpr std::uint64_t kChunkBytes = 512;
  // A chunk of 512 bytes holds two sites of a block: its pointer in the
  // index, with the index's room to grow.
  static constexpr std::uint64_t kIndexBytesPerSite = 8;

  std::size_t samples_;
  ReadingMemory& memory_;
  std::vector<std::deque<std::uint16_t>> blocks_;
  std::size_t sites_ = 0;
};

// A call htslib gives that is no allele (only a damaged BCF holds one): kept
// aside with its value, to be judged as the genotype text of its sample
// would be.
struct OddCall {
  std::size_t sample;
  std::size_t token;  // 2 · site + side
  int value;
  auto operator<=>(const OddCall&) const = default;
};

// A sample's alleles as a line of its genotype text would read them: with
// Drop the first missing allele ends the reading; a value outside its
// locus's range is malformed.
void checkOddRow(std::span<const AllelePair> row, const std::vector<int>& nAllele, MissingAlleles missing,
                 const std::string& converted, long line) {
  for (std::size_t t = 0; t < 2 * row.size(); ++t) {
    const int allele = t % 2 == 0 ? row[t / 2].first : row[t / 2].second;
    if (allele == 0 && missing == MissingAlleles::Drop) return;
    if (allele < 0 || allele > nAllele[t / 2]) {
      throw InputError(converted, line,
                       alleleOutOfRange(static_cast<int>(t / 2), static_cast<int>(t % 2), allele, nAllele[t / 2]));
    }
  }
}

// Locus names that stand for more than one site, such as the records of a
// split multi-allelic site (bcftools norm -m-), which keep its ID and
// position: one warning naming them and the first site that repeats a name.
std::vector<std::string> duplicateNameWarnings(const std::string& path, const std::vector<std::string>& names,
                                               const std::vector<std::string>& sites) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<std::size_t> repeatedFirst;  // first index of each repeated name
  std::size_t firstRepeat = names.size();
  for (std::size_t i = 0; i + 1 < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && names[order[j]] == names[order[i]]) ++j;
    if (j > i + 1) {
      repeatedFirst.push_back(order[i]);
      firstRepeat = std::min(firstRepeat, order[i + 1]);
    }
    i = j;
  }
  if (repeatedFirst.empty()) return {};
  std::sort(repeatedFirst.begin(), repeatedFirst.end());
  std::string listed;
  for (std::size_t k = 0; k < repeatedFirst.size() && k < 5; ++k) listed += (k ? ", " : "") + names[repeatedFirst[k]];
  if (repeatedFirst.size() > 5) listed += " and " + std::to_string(repeatedFirst.size() - 5) + " more";
  return {"'" + path + "': " + std::to_string(repeatedFirst.size()) +
          (repeatedFirst.size() == 1 ? " locus name stands" : " locus names stand") + " for more than one site (" +
          listed + "), first repeated at site " + sites[firstRepeat] +
          "; the tables cannot tell such loci apart by name (split multi-allelic records keep their ID and "
          "position: bcftools annotate --set-id gives them their own)"};
}

}  // namespace

LoadedInput readVcf(const std::string& path, const std::string& region, MissingAlleles missing, bool keepGenoText,
                    const MemoryBudget& budget) {
  // Every problem is reported once, in hapfreq's words.
  hts_set_log_level(HTS_LOG_OFF);
  std::string regions;
  if (!region.empty()) {
    // The index's contigs decide how the region reads, before the reader
    // that uses it is made.
    const SyncedReader probe = openReader(path, region, "");
    regions = regionsSource(resolveRegion(path, region, indexedContigs(*probe)));
  }
  const SyncedReader reader = openReader(path, region, regions);
  const bcf_hdr_t* header = bcf_sr_get_header(reader.get(), 0);
  const int samples = bcf_hdr_nsamples(header);

  ReadingMemory memory(budget, "reading " + path);
  LoadedInput out;
  out.format = InputFormat::Vcf;
  // What htslib holds per sample (its header's names and dictionary, a
  // record's line and calls: measured at 150 bytes with names of 7 bytes),
  // and the sample's ID here.
  constexpr std::uint64_t kHtslibBytesPerSample = 140;
  for (int s = 0; s < samples; ++s) {
    const std::size_t length = std::strlen(header->samples[s]);
    memory.hold(kHtslibBytesPerSample + 2 * length + ReadingMemory::stringBytes(length));
    out.sampleIds.emplace_back(header->samples[s]);
  }
  std::vector<int> nAllele;
  std::vector<std::string> siteNames;  // CHROM:POS of every site, for the warning about repeated names
  SiteCalls calls(static_cast<std::size_t>(samples), memory);
  std::vector<std::uint16_t> siteCalls(2 * static_cast<std::size_t>(samples));
  std::vector<OddCall> oddCalls;
  GenotypeBuffer gt;

  while (bcf_sr_next_line(reader.get()) > 0) {
    bcf1_t* record = bcf_sr_get_line(reader.get(), 0);
    bcf_unpack(record, BCF_UN_STR | BCF_UN_FMT);
    const std::size_t siteIndex = calls.sites();
    const auto site = [&] { return "site " + siteName(header, record); };
    const int n = bcf_get_genotypes(header, record, &gt.data, &gt.size);
    if (samples > 0 && n <= 0) throw InputError(path, site(), "has no GT field");
    if (samples > 0 && n != 2 * samples) {
      throw InputError(path, site(), "has " + std::to_string(n / samples) + " alleles per genotype; only diploid calls can be estimated");
    }
    for (int s = 0; s < samples; ++s) {
      const int32_t first = gt.data[2 * s];
      const int32_t second = gt.data[2 * s + 1];
      std::uint16_t* const pair = siteCalls.data() + 2 * s;
      // A lone "." among diploid calls is a missing genotype, not a haploid one.
      if (bcf_gt_is_missing(first) && second == bcf_int32_vector_end) {
        pair[0] = pair[1] = 0;
        continue;
      }
      for (int side = 0; side < 2; ++side) {
        const int32_t v = side == 0 ? first : second;
        if (v == bcf_int32_vector_end) {
          throw InputError(path, site(), "sample " + out.sampleIds[s] + " has a haploid call; only diploid calls can be estimated");
        }
        pair[side] = 0;
        if (bcf_gt_is_missing(v)) continue;
        const int allele = bcf_gt_allele(v);
        if (allele >= record->n_allele) {
          throw InputError(path, site(), "sample " + out.sampleIds[s] + " calls allele " + std::to_string(allele) +
                                             ", but the site has only " + std::to_string(record->n_allele - 1) +
                                             " ALT allele(s)");
        }
        if (allele < 0) {
          memory.hold(sizeof(OddCall) * 2);
          oddCalls.push_back({static_cast<std::size_t>(s), 2 * siteIndex + static_cast<std::size_t>(side), allele + 1});
          continue;
        }
        // n_allele has 16 bits: allele + 1 fits in two bytes.
        pair[side] = static_cast<std::uint16_t>(allele + 1);
      }
    }
    calls.addSite(siteCalls);
    nAllele.push_back(record->n_allele);
    const std::string id = record->d.id;
    std::string name = id.empty() || id == "." ? siteName(header, record) : id;
    std::vector<std::string> labels;
    std::uint64_t bytes = 2 * (sizeof(int) + sizeof(std::vector<std::string>) + ReadingMemory::stringBytes(name.size())) +
                          2 * sizeof(long long);
    for (int a = 0; a < record->n_allele; ++a) {
      labels.emplace_back(record->d.allele[a]);
      bytes += ReadingMemory::stringBytes(labels.back().size());
    }
    std::string where = siteName(header, record);
    bytes += 2 * ReadingMemory::stringBytes(where.size());
    memory.hold(bytes);
    out.locusNames.push_back(std::move(name));
    out.positions.push_back(static_cast<long long>(record->pos) + 1);
    siteNames.push_back(std::move(where));
    out.alleleLabels.push_back(std::move(labels));
  }
  if (reader->errnum == 0 && endsWithoutEofBlock(reader->readers[0])) reader->errnum = no_eof;
  if (reader->errnum != 0) throw InputError(path, "after " + std::to_string(nAllele.size()) + " sites",
                                            std::string("cannot be read: ") + bcf_sr_strerror(reader->errnum));
  if (nAllele.empty()) {
    throw InputError(path, region.empty() ? std::string("records") : "region " + region, "holds no sites to estimate");
  }
  out.warnings = duplicateNameWarnings(path, out.locusNames, siteNames);
  siteNames = {};

  // What reading the conversion would refuse, in its words: a site without
  // alleles (at the allele counts' line), an allele that is none (at its
  // sample's line).
  const std::string converted = path + " (converted)";
  for (std::size_t l = 0; l < nAllele.size(); ++l) {
    if (nAllele[l] < 1) {
      throw InputError(converted, 2, "locus " + std::to_string(l + 1) + " has " + std::to_string(nAllele[l]) +
                                         " alleles; every locus needs at least 1");
    }
  }
  std::sort(oddCalls.begin(), oddCalls.end());

  // Each block of samples becomes rows, a few samples at a time read along
  // the block's sites, and is freed.
  const std::size_t sites = calls.sites();
  GenotypeClassBuilder builder(static_cast<int>(sites), missing, keepGenoText, static_cast<std::size_t>(samples),
                               memory);
  constexpr std::uint64_t kRowsBytes = std::uint64_t{4} << 20;
  const std::size_t together = std::clamp<std::size_t>(kRowsBytes / (sites * sizeof(AllelePair)), 1, SiteCalls::kBlockSamples);
  memory.hold(together * sites * sizeof(AllelePair));
  std::vector<AllelePair> rows(together * sites);
  auto odd = oddCalls.begin();
  for (std::size_t b = 0; b < calls.blocks(); ++b) {
    const std::deque<std::uint16_t>& block = calls.block(b);
    const std::size_t width = calls.samplesOf(b);
    for (std::size_t first = 0; first < width; first += together) {
      const std::size_t count = std::min(together, width - first);
      auto it = block.begin();
      for (std::size_t site = 0; site < sites; ++site) {
        it += static_cast<std::ptrdiff_t>(2 * first);
        for (std::size_t k = 0; k < count; ++k) {
          AllelePair& p = rows[k * sites + site];
          p.first = *it++;
          p.second = *it++;
        }
        it += static_cast<std::ptrdiff_t>(2 * (width - first - count));
      }
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t sample = b * SiteCalls::kBlockSamples + first + k;
        const std::span<AllelePair> row(rows.data() + k * sites, sites);
        if (odd != oddCalls.end() && odd->sample == sample) {
          for (; odd != oddCalls.end() && odd->sample == sample; ++odd) {
            (odd->token % 2 == 0 ? row[odd->token / 2].first : row[odd->token / 2].second) = odd->value;
          }
          // The sample's line in the conversion: after the three lines of counts.
          checkOddRow(row, nAllele, missing, converted, static_cast<long>(sample) + 4);
        }
        builder.add(row);
      }
    }
    calls.release(b);
  }
  rows = {};
  memory.release(together * sites * sizeof(AllelePair));
  if (keepGenoText) out.genoText = builder.text(nAllele);
  out.data = builder.finish(std::move(nAllele));
  return out;
}

}  // namespace hapfreq
