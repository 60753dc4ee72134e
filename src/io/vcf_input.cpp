// VCF and BCF input through htslib: the GT field of every sample at every
// site, alleles numbered by their index in the site (REF = 1), a missing
// call as missing. Phase marks are ignored: the estimator works on unphased
// genotypes.
#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include <memory>

#include "base/errors.hpp"
#include "io/input.hpp"

namespace hapfreq {

namespace {

struct SyncedReaderCloser {
  void operator()(bcf_srs_t* r) const { bcf_sr_destroy(r); }
};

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

}  // namespace

// A region whose contig the index does not know would read no sites: say
// so, with the file's contig names, and with the name it may have meant
// (chr20 for 20 or the reverse), which is never taken silently.
void checkRegionContig(const std::string& path, const std::string& region, const bcf_sr_t& file,
                       const bcf_hdr_t* header) {
  int n = 0;
  const char** names = file.tbx_idx != nullptr ? tbx_seqnames(file.tbx_idx, &n)
                       : file.bcf_idx != nullptr ? bcf_index_seqnames(file.bcf_idx, const_cast<bcf_hdr_t*>(header), &n)
                                                 : nullptr;
  if (names == nullptr) return;
  std::vector<std::string> contigs(names, names + n);
  std::free(names);
  const std::string contig = region.substr(0, region.find(':'));
  if (std::find(contigs.begin(), contigs.end(), contig) != contigs.end()) return;
  const std::string other = contig.rfind("chr", 0) == 0 ? contig.substr(3) : "chr" + contig;
  std::string message = "--region '" + region + "': the file '" + path + "' has no contig '" + contig + "'";
  if (std::find(contigs.begin(), contigs.end(), other) != contigs.end()) {
    message += "; it names that contig '" + other + "': use --region " + other + region.substr(contig.size());
  } else {
    message += "; its contigs are";
    for (std::size_t i = 0; i < contigs.size() && i < 10; ++i) message += (i ? ", " : " ") + contigs[i];
    if (contigs.size() > 10) message += " and " + std::to_string(contigs.size() - 10) + " more";
  }
  throw UsageError(message);
}

ConvertedGenotypes convertVcf(const std::string& path, const std::string& region) {
  // Every problem is reported once, in hapfreq's words.
  hts_set_log_level(HTS_LOG_OFF);
  std::unique_ptr<bcf_srs_t, SyncedReaderCloser> reader(bcf_sr_init());
  if (!reader) throw std::bad_alloc();
  if (!region.empty()) {
    bcf_sr_set_opt(reader.get(), BCF_SR_REQUIRE_IDX);
    // A region's sites are those whose POS lies in it: a deletion starting
    // before the region belongs to the region before, so that neighbouring
    // regions share no site.
    bcf_sr_set_opt(reader.get(), BCF_SR_REGIONS_OVERLAP, 0);
    if (bcf_sr_set_regions(reader.get(), region.c_str(), 0) < 0) {
      throw UsageError("--region '" + region + "' is not a region such as chr6:29000000-33000000");
    }
  }
  if (bcf_sr_add_reader(reader.get(), path.c_str()) == 0) cannotOpen(path, region, reader->errnum);
  const bcf_hdr_t* header = bcf_sr_get_header(reader.get(), 0);
  if (!region.empty()) checkRegionContig(path, region, reader->readers[0], header);
  const int samples = bcf_hdr_nsamples(header);

  ConvertedGenotypes out;
  for (int s = 0; s < samples; ++s) out.sampleIds.emplace_back(header->samples[s]);
  std::vector<int> nAllele;
  std::vector<int> calls;  // site by site, two per sample
  GenotypeBuffer gt;

  while (bcf_sr_next_line(reader.get()) > 0) {
    bcf1_t* record = bcf_sr_get_line(reader.get(), 0);
    bcf_unpack(record, BCF_UN_STR | BCF_UN_FMT);
    const std::string site = "site " + siteName(header, record);
    const int n = bcf_get_genotypes(header, record, &gt.data, &gt.size);
    if (samples > 0 && n <= 0) throw InputError(path, site, "has no GT field");
    if (samples > 0 && n != 2 * samples) {
      throw InputError(path, site, "has " + std::to_string(n / samples) + " alleles per genotype; only diploid calls can be estimated");
    }
    for (int s = 0; s < samples; ++s) {
      const int32_t first = gt.data[2 * s];
      const int32_t second = gt.data[2 * s + 1];
      // A lone "." among diploid calls is a missing genotype, not a haploid one.
      if (bcf_gt_is_missing(first) && second == bcf_int32_vector_end) {
        calls.insert(calls.end(), {0, 0});
        continue;
      }
      for (const int32_t v : {first, second}) {
        if (v == bcf_int32_vector_end) {
          throw InputError(path, site, "sample " + out.sampleIds[s] + " has a haploid call; only diploid calls can be estimated");
        }
        if (bcf_gt_is_missing(v)) {
          calls.push_back(0);
          continue;
        }
        const int allele = bcf_gt_allele(v);
        if (allele >= record->n_allele) {
          throw InputError(path, site, "sample " + out.sampleIds[s] + " calls allele " + std::to_string(allele) +
                                           ", but the site has only " + std::to_string(record->n_allele - 1) +
                                           " ALT allele(s)");
        }
        calls.push_back(allele + 1);
      }
    }
    nAllele.push_back(record->n_allele);
    const std::string id = record->d.id;
    out.locusNames.push_back(id.empty() || id == "." ? siteName(header, record) : id);
    std::vector<std::string> labels;
    for (int a = 0; a < record->n_allele; ++a) labels.emplace_back(record->d.allele[a]);
    out.alleleLabels.push_back(std::move(labels));
  }
  if (reader->errnum == 0 && endsWithoutEofBlock(reader->readers[0])) reader->errnum = no_eof;
  if (reader->errnum != 0) throw InputError(path, "after " + std::to_string(nAllele.size()) + " sites",
                                            std::string("cannot be read: ") + bcf_sr_strerror(reader->errnum));
  if (nAllele.empty()) {
    throw InputError(path, region.empty() ? std::string("records") : "region " + region, "holds no sites to estimate");
  }
  out.genoText = genotypeTextOfSites(nAllele, calls, static_cast<std::size_t>(samples));
  return out;
}

}  // namespace hapfreq
