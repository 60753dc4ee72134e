#include "driver/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/errors.hpp"
#include "estimation/estimation_input.hpp"
#include "estimation/group_em.hpp"
#include "estimation/group_expand.hpp"
#include "estimation/pairwise_em.hpp"
#include "estimation/pairwise_join.hpp"
#include "estimation/refine_em.hpp"
#include "estimation/segment_em.hpp"
#include "model/grouping.hpp"
#include "model/partition.hpp"
#include "model/phases.hpp"
#include "report/report.hpp"

namespace hapfreq {

namespace {

// Haplotype indices are 64-bit; a segment whose full haplotype space would
// pass 2^62 cannot be indexed.
void checkSegmentSpaces(const GenotypeData& data, const SegmentBounds& bounds, const std::string& file) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 62;
  for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
    std::uint64_t n = 1;
    for (int l = bounds[s] + 1; l <= bounds[s + 1]; ++l) {
      const auto alleles = static_cast<std::uint64_t>(data.nAllele[l]);
      if (n > kLimit / alleles) {
        throw InputError(file, data.allelesLine,
                         "loci " + std::to_string(bounds[s] + 2) + " to " + std::to_string(bounds[s + 1] + 1) +
                             " have more than 2^62 haplotypes together; too many alleles to estimate");
      }
      n *= alleles;
    }
  }
}

class Driver {
 public:
  Driver(const GenotypeData& data, const RunOptions& options)
      : data_(data), options_(options), counts_{data.classCount, data.totalCount}, grouping_(data.nAllele) {}

  Estimate run(SegmentBounds bounds) {
    bounds_ = std::move(bounds);
    const int nSeg = static_cast<int>(bounds_.size()) - 1;
    blockTables_.assign(static_cast<std::size_t>(nSeg), HapTable(1));
    blockPhaseLists_.assign(static_cast<std::size_t>(nSeg), BlockPhaseLists{});
    for (int s = 0; s < nSeg; ++s) estimateSegmentBlock(s);

    const LigationStrategy strategy = chooseStrategy();
    int nBlock = nSeg;
    while (nBlock != 1) {
      nBlock = strategy == LigationStrategy::Pairwise ? pairwisePass(nBlock) : groupPass(nBlock);
    }
    return Estimate{bounds_, std::move(blockTables_[0]), std::move(blockPhaseLists_[0]), strategy};
  }

 private:
  BlockPhaseLists enumerateSegment(int first, int last) const {
    BlockPhaseLists lists;
    lists.reserve(data_.classes.size());
    for (const GenotypeClass& genotype : data_.classes) {
      lists.push_back(enumeratePhases(genotype, first, last, grouping_.groupCount(), grouping_.groupSize()));
    }
    return lists;
  }

  // Segment s estimated at the initial grouping, then refined pass by pass
  // until every allele of its loci stands alone.
  void estimateSegmentBlock(int s) {
    const int first = bounds_[s] + 1;
    const int last = bounds_[s + 1];
    blockPhaseLists_[s] = enumerateSegment(first, last);
    blockTables_[s] = estimateSegment(counts_, first, last, blockPhaseLists_[s], grouping_.groupCount(), options_.em);
    while (grouping_.needsRefinement(first, last)) {
      const std::vector<int> splitFactor = grouping_.halveGroups(first, last);
      blockPhaseLists_[s] = enumerateSegment(first, last);
      blockTables_[s] = refineSegment(counts_, blockTables_[s], blockPhaseLists_[s], grouping_.prevGroupCount(),
                                      grouping_.groupCount(), first, last, splitFactor, options_.em);
      grouping_.commitPass(first, last);
    }
  }

  LigationStrategy chooseStrategy() const {
    if (blockTables_.size() > 1 &&
        static_cast<double>(blockTables_[0].rowCount()) * static_cast<double>(blockTables_[1].rowCount()) >
            options_.groupLigationThreshold) {
      return LigationStrategy::Group;
    }
    return LigationStrategy::Pairwise;
  }

  // Joins blocks 0-1, 2-3, ... into slots 0, 1, ...; an odd last block moves
  // down unchanged. Returns the new block count.
  int pairwisePass(int nBlock) {
    for (int k = 0; 2 * k + 1 < nBlock; ++k) {
      BlockPhaseLists joined = joinPhaseLists(blockTables_[2 * k], blockPhaseLists_[2 * k],
                                              blockTables_[2 * k + 1], blockPhaseLists_[2 * k + 1]);
      HapTable table = estimateJoined(counts_, blockTables_[2 * k], blockTables_[2 * k + 1], joined, options_.em);
      blockPhaseLists_[k] = std::move(joined);
      blockTables_[k] = std::move(table);
    }
    if (nBlock % 2 == 1) {
      const int last = nBlock - 1;
      blockTables_[last / 2] = std::move(blockTables_[last]);
      blockPhaseLists_[last / 2] = std::move(blockPhaseLists_[last]);
    }
    return (nBlock + 1) / 2;
  }

  // Ligates each group of two to four neighbouring blocks in one step.
  int groupPass(int nBlock) {
    const SegmentBounds groups = partitionLoci(nBlock, PartitionRule::Blocks);
    const int nGroup = static_cast<int>(groups.size()) - 1;
    for (int g = 0; g < nGroup; ++g) {
      const int first = groups[g] + 1;
      const int last = groups[g + 1];
      const GroupExpansion expansion = expandGroupPhases(blockTables_, blockPhaseLists_, first, last);
      BlockPhaseLists lists = flattenGroupKeys(blockTables_, expansion, first, last);
      HapTable table = estimateGroup(counts_, blockTables_, expansion, first, last, options_.em);
      blockPhaseLists_[g] = std::move(lists);
      blockTables_[g] = std::move(table);
    }
    return nGroup;
  }

  const GenotypeData& data_;
  const RunOptions& options_;
  ClassCounts counts_;
  AlleleGrouping grouping_;
  SegmentBounds bounds_;
  std::vector<HapTable> blockTables_;
  std::vector<BlockPhaseLists> blockPhaseLists_;
};

std::string systemError() { return std::strerror(errno); }

GenotypeData readInput(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw FileError("cannot read '" + path + "': it is a directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError("cannot open '" + path + "': " + systemError());
  return readGenotypes(in, path);
}

// Writes the report beside its destination and renames it into place, so a
// failed run never leaves a partial report and an existing one stays intact.
void writeReportFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw FileError("cannot write '" + path + "': " + systemError());
  const auto fail = [&](const std::string& what) {
    const std::string reason = systemError();
    ::close(fd);
    ::unlink(temp.c_str());
    throw FileError(what + " '" + path + "': " + reason);
  };
  // mkstemp creates the file private to its owner; give it the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail("cannot write");
  if (::close(fd) != 0) {
    const std::string reason = systemError();
    ::unlink(temp.c_str());
    throw FileError("cannot write '" + path + "': " + reason);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = systemError();
    ::unlink(temp.c_str());
    throw FileError("cannot write '" + path + "': " + reason);
  }
}

}  // namespace

Estimate estimate(const GenotypeData& data, const RunOptions& options) {
  SegmentBounds bounds = partitionLoci(data.nloci, PartitionRule::Loci);
  checkSegmentSpaces(data, bounds, options.input);
  return Driver(data, options).run(std::move(bounds));
}

void run(const RunOptions& options) {
  const GenotypeData data = readInput(options.input);
  const Estimate result = estimate(data, options);
  std::ostringstream report;
  writeReport(report, ReportInput{result.table, result.phaseLists, data.classOfSample, result.bounds,
                                  data.nAllele, options.minShare});
  writeReportFile(options.output, report.str());
}

}  // namespace hapfreq
