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
    blocks_.clear();
    for (int s = 0; s < nSeg; ++s) blocks_.push_back(estimateSegmentBlock(bounds_[s] + 1, bounds_[s + 1]));

    const LigationStrategy strategy = chooseStrategy();
    int nBlock = nSeg;
    while (nBlock != 1) {
      nBlock = strategy == LigationStrategy::Pairwise ? pairwisePass(nBlock) : groupPass(nBlock);
    }
    return Estimate{bounds_, std::move(blocks_[0]), strategy};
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

  // A segment estimated at the initial grouping, then refined pass by pass
  // until every allele of its loci stands alone.
  Block estimateSegmentBlock(int first, int last) {
    BlockPhaseLists lists = enumerateSegment(first, last);
    HapTable table = estimateSegment(counts_, first, last, lists, grouping_.groupCount(), options_.em);
    while (grouping_.needsRefinement(first, last)) {
      const std::vector<int> splitFactor = grouping_.halveGroups(first, last);
      lists = enumerateSegment(first, last);
      table = refineSegment(counts_, table, lists, grouping_.prevGroupCount(), grouping_.groupCount(), first, last,
                            splitFactor, options_.em);
      grouping_.commitPass(first, last);
    }
    Block block{std::move(table), {}};
    block.lists.reserve(lists.size());
    for (const PhaseList& list : lists) block.lists.push_back(survivingPairs(block.table, list));
    return block;
  }

  LigationStrategy chooseStrategy() const {
    if (blocks_.size() > 1 &&
        static_cast<double>(blocks_[0].table.rowCount()) * static_cast<double>(blocks_[1].table.rowCount()) >
            options_.groupLigationThreshold) {
      return LigationStrategy::Group;
    }
    return LigationStrategy::Pairwise;
  }

  // Joins blocks 0-1, 2-3, ... into slots 0, 1, ...; an odd last block moves
  // down unchanged. Returns the new block count.
  int pairwisePass(int nBlock) {
    for (int k = 0; 2 * k + 1 < nBlock; ++k) {
      const Block& left = blocks_[2 * k];
      const Block& right = blocks_[2 * k + 1];
      const ClassEntries joined = joinPhaseLists(counts_, left, right);
      Block merged = estimateJoined(left.table, right.table, joined, options_.em);
      blocks_[k] = std::move(merged);
    }
    if (nBlock % 2 == 1) blocks_[(nBlock - 1) / 2] = std::move(blocks_[nBlock - 1]);
    return (nBlock + 1) / 2;
  }

  // Ligates each group of two to four neighbouring blocks in one step.
  int groupPass(int nBlock) {
    const SegmentBounds groups = partitionLoci(nBlock, PartitionRule::Blocks);
    const int nGroup = static_cast<int>(groups.size()) - 1;
    for (int g = 0; g < nGroup; ++g) {
      const int first = groups[g] + 1;
      const int last = groups[g + 1];
      const GroupExpansion expansion = expandGroupPhases(blocks_, first, last);
      Block group = estimateGroup(counts_, blocks_, expansion, first, last, options_.em);
      blocks_[g] = std::move(group);
    }
    return nGroup;
  }

  const GenotypeData& data_;
  const RunOptions& options_;
  ClassCounts counts_;
  AlleleGrouping grouping_;
  SegmentBounds bounds_;
  std::vector<Block> blocks_;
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
  writeReport(report, ReportInput{result.block, data.classOfSample, result.bounds, data.nAllele, options.minShare});
  writeReportFile(options.output, report.str());
}

}  // namespace hapfreq
