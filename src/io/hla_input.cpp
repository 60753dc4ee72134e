// Readers of HLA typings. Both read in two steps: each individual's typed
// alleles are first given provisional codes per locus, in the order the
// names are first seen; once every name is known, codes become the names'
// ranks in the nomenclature's order and the genotype classes are built
// from the final numbers. Building the classes last lets each pair be
// put lower number first, which the provisional codes could not decide.
#include "io/hla_input.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "hapfreq/errors.hpp"
#include "io/gl_string.hpp"
#include "io/hla_names.hpp"
#include "io/text_lines.hpp"

namespace hapfreq {

namespace {

// One typed locus of an individual: provisional codes, 0 for untyped.
struct LocusTyping {
  int locus = 0;
  int first = 0;
  int second = 0;
};

// What a map entry costs beside its key and value: its node's links.
constexpr std::uint64_t kMapNodeBytes = 48;

// The names seen at one locus, each with its provisional code (from 1).
class LocusAlleles {
 public:
  int codeOf(const HlaName& name, ReadingMemory& memory) {
    std::string label = formatHlaName(name);
    if (const auto found = codes_.find(label); found != codes_.end()) return found->second;
    std::uint64_t bytes = 2 * ReadingMemory::stringBytes(label.size()) + kMapNodeBytes + sizeof(HlaName) +
                          ReadingMemory::stringBytes(name.locus.size());
    for (const std::string& field : name.fields) bytes += ReadingMemory::stringBytes(field.size());
    memory.hold(2 * bytes);  // with the room of the vectors' growth
    names_.push_back(name);
    const int code = static_cast<int>(names_.size());
    codes_.emplace(std::move(label), code);
    return code;
  }

  // The final number of each code (index 0, untyped, stays 0), and the
  // labels in number order.
  std::vector<int> numbering(std::vector<std::string>& labels) const {
    std::vector<std::size_t> order(names_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [this](std::size_t a, std::size_t b) { return hlaNameLess(names_[a], names_[b]); });
    std::vector<int> numberOfCode(names_.size() + 1, 0);
    labels.clear();
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      numberOfCode[order[rank] + 1] = static_cast<int>(rank) + 1;
      labels.push_back(formatHlaName(names_[order[rank]]));
    }
    return numberOfCode;
  }

  std::size_t size() const { return names_.size(); }

 private:
  std::vector<HlaName> names_;
  std::map<std::string, int, std::less<>> codes_;
};

// The individuals read so far: ids and their typed loci, in file order.
class Typings {
 public:
  explicit Typings(ReadingMemory& memory) : memory_(memory) { starts_.push_back(0); }

  void addIndividual(std::string id) {
    if (ids_.size() >= static_cast<std::size_t>(INT32_MAX)) {
      throw CapacityError("more than 2147483647 individuals; a run can hold no more");
    }
    memory_.hold(ReadingMemory::stringBytes(id.size()) + 2 * sizeof(std::string) + 2 * sizeof(std::size_t));
    ids_.push_back(std::move(id));
    starts_.push_back(loci_.size());
  }
  // A typed locus of the individual added last.
  void addLocus(const LocusTyping& typing) {
    memory_.hold(2 * sizeof(LocusTyping));
    loci_.push_back(typing);
    ++starts_.back();
  }

  std::size_t individuals() const { return ids_.size(); }
  std::span<const LocusTyping> lociOf(std::size_t individual) const {
    return std::span<const LocusTyping>(loci_).subspan(starts_[individual], starts_[individual + 1] - starts_[individual]);
  }
  std::vector<std::string> takeIds() { return std::move(ids_); }

 private:
  ReadingMemory& memory_;
  std::vector<std::string> ids_;
  std::vector<std::size_t> starts_;  // per individual, where its loci begin in loci_; one past the last
  std::vector<LocusTyping> loci_;
};

// The genotypes of every individual from the final numbers, each pair in
// the order written; an untyped locus is 0 0.
LoadedInput assemble(std::vector<std::string> locusNames, Typings& typings, std::vector<LocusAlleles>& alleles,
                     MissingAlleles missing, ReadingMemory& memory, std::vector<std::string> warnings) {
  LoadedInput out;
  const std::size_t loci = locusNames.size();
  std::vector<std::vector<int>> numberOfCode(loci);
  std::vector<int> nAllele(loci);
  out.alleleLabels.resize(loci);
  for (std::size_t l = 0; l < loci; ++l) {
    numberOfCode[l] = alleles[l].numbering(out.alleleLabels[l]);
    if (out.alleleLabels[l].empty()) {
      // A locus nobody is typed at still needs one allele to count.
      out.alleleLabels[l].emplace_back("0");
      warnings.push_back("no individual is typed at locus " + locusNames[l]);
    }
    nAllele[l] = static_cast<int>(out.alleleLabels[l].size());
  }
  GenotypeClassBuilder builder(static_cast<int>(loci), missing, false, typings.individuals(), memory);
  memory.hold(loci * sizeof(AllelePair));
  std::vector<AllelePair> row(loci);
  for (std::size_t i = 0; i < typings.individuals(); ++i) {
    std::fill(row.begin(), row.end(), AllelePair{0, 0});
    for (const LocusTyping& typed : typings.lociOf(i)) {
      const std::vector<int>& number = numberOfCode[static_cast<std::size_t>(typed.locus)];
      const int a = number[static_cast<std::size_t>(typed.first)];
      const int b = number[static_cast<std::size_t>(typed.second)];
      row[static_cast<std::size_t>(typed.locus)] = {a, b};
    }
    builder.add(row);
  }
  out.data = builder.finish(std::move(nAllele));
  out.sampleIds = typings.takeIds();
  out.locusNames = std::move(locusNames);
  out.warnings = std::move(warnings);
  return out;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string notReadYet(std::string_view what, std::string_view typing) {
  return std::string(what) + " (" + std::string(typing) + ") are not read yet";
}

// Why a single allele name cannot be read yet, or empty when it can.
std::string refusalOf(const HlaName& name, std::string_view asWritten) {
  if (name.hasMacCode()) return notReadYet("multiple-allele codes", asWritten);
  if (name.fields.size() < 2 || name.anySecondField()) return notReadYet("low-resolution typings", asWritten);
  return {};
}

std::string withoutHlaPrefix(std::string_view locus) {
  if (locus.starts_with("HLA-")) locus.remove_prefix(4);
  return std::string(locus);
}

// ---- GL lines

// A block written back as a GL string (its names as written, each list
// once per name), to quote the typing a message is about.
std::string glText(const GlBlock& block) {
  std::string text;
  for (std::size_t g = 0; g < block.genotypes.size(); ++g) {
    if (g > 0) text += '|';
    for (std::size_t c = 0; c < 2; ++c) {
      if (c > 0) text += '+';
      const GlChromosome& chromosome = block.genotypes[g].chromosomes[c];
      for (std::size_t l = 0; l < chromosome.loci.size(); ++l) {
        if (l > 0) text += '~';
        for (std::size_t a = 0; a < chromosome.loci[l].size(); ++a) {
          if (a > 0) text += '/';
          text += chromosome.loci[l][a];
        }
      }
    }
  }
  return text;
}

std::string glListText(const GlAlleleList& list) {
  std::string text;
  for (const std::string& name : list) text += (text.empty() ? "" : "/") + name;
  return text;
}

// What the parsed lines hold, roughly as the allocator sees it.
std::uint64_t glLinesBytes(const std::vector<GlLine>& lines) {
  std::uint64_t bytes = 0;
  for (const GlLine& line : lines) {
    bytes += sizeof(GlLine) + ReadingMemory::stringBytes(line.id.size());
    for (const GlBlock& block : line.typing.blocks) {
      bytes += sizeof(GlBlock);
      for (const std::string& locus : block.loci) bytes += ReadingMemory::stringBytes(locus.size());
      for (const GlGenotype& genotype : block.genotypes) {
        bytes += sizeof(GlGenotype);
        for (const GlChromosome& chromosome : genotype.chromosomes) {
          for (const GlAlleleList& list : chromosome.loci) {
            bytes += sizeof(GlAlleleList);
            for (const std::string& name : list) bytes += ReadingMemory::stringBytes(name.size());
          }
        }
      }
    }
  }
  return bytes;
}

std::vector<GlLine> glLinesOf(std::string_view text, const std::string& name) {
  try {
    return readGlLines(text);
  } catch (const GlStringError& error) {
    std::string_view what = error.what();
    const std::string where = "line " + std::to_string(error.line()) + ": ";
    if (what.starts_with(where)) what.remove_prefix(where.size());
    throw InputError(name, static_cast<long>(error.line()), std::string(what));
  }
}

// The loci read: the ones asked for, or every locus named, in order of
// first appearance. A locus outside them maps to -1.
class GlLoci {
 public:
  GlLoci(const std::vector<std::string>& asked) : fixed_(!asked.empty()) {
    for (const std::string& locus : asked) {
      if (index_.contains(withoutHlaPrefix(locus))) {
        throw UsageError("locus " + withoutHlaPrefix(locus) + " is listed twice among the loci to read");
      }
      add(withoutHlaPrefix(locus));
    }
  }

  int indexOf(const std::string& locus) {
    if (const auto found = index_.find(locus); found != index_.end()) return found->second;
    if (!fixed_) return add(locus);
    if (ignored_.insert({locus, 0}).second) ignoredOrder_.push_back(locus);
    ++ignored_[locus];
    return -1;
  }

  const std::vector<std::string>& names() const { return names_; }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const std::string& locus : ignoredOrder_) {
      const std::size_t count = ignored_.at(locus);
      out.push_back("locus " + locus + " is not among the loci read: ignored in " + std::to_string(count) +
                    (count == 1 ? " individual" : " individuals"));
    }
    return out;
  }

 private:
  int add(const std::string& locus) {
    names_.push_back(locus);
    const int index = static_cast<int>(names_.size()) - 1;
    index_.emplace(locus, index);
    return index;
  }

  bool fixed_;
  std::vector<std::string> names_;
  std::map<std::string, int, std::less<>> index_;
  std::map<std::string, std::size_t, std::less<>> ignored_;
  std::vector<std::string> ignoredOrder_;
};

// The one allele a chromosome carries at a one-locus block, its code.
int glAlleleCode(const GlAlleleList& list, LocusAlleles& alleles, const std::string& file, long line,
                 ReadingMemory& memory) {
  if (list.size() > 1) throw InputError(file, line, notReadYet("allele lists", glListText(list)));
  HlaName parsed;
  try {
    parsed = parseHlaName(list.front());
  } catch (const HlaNameError& error) {
    throw InputError(file, line, quoted(list.front()) + ": " + error.what());
  }
  if (const std::string refusal = refusalOf(parsed, list.front()); !refusal.empty()) {
    throw InputError(file, line, refusal);
  }
  return alleles.codeOf(parsed, memory);
}

}  // namespace

LoadedInput readGlTypings(std::string_view text, const std::string& name, MissingAlleles missing,
                          const MemoryBudget& budget, const std::vector<std::string>& loci) {
  ReadingMemory memory(budget, "reading " + name);
  const std::vector<GlLine> lines = glLinesOf(text, name);
  memory.hold(glLinesBytes(lines));
  if (lines.empty()) throw InputError(name, 1, "the file holds no typings");
  if (const std::vector<GlDuplicateId> twice = duplicateGlIds(lines); !twice.empty()) {
    const GlDuplicateId& first = twice.front();
    throw InputError(name, static_cast<long>(first.lineNumbers[1]),
                     "the ID " + quoted(first.id) + " is also on line " + std::to_string(first.lineNumbers[0]));
  }

  GlLoci read(loci);
  std::vector<LocusAlleles> alleles;
  Typings typings(memory);
  for (const GlLine& line : lines) {
    const long number = static_cast<long>(line.lineNumber);
    typings.addIndividual(line.id);
    for (const GlBlock& block : line.typing.blocks) {
      std::vector<int> indices;
      for (const std::string& locus : block.loci) indices.push_back(read.indexOf(locus));
      if (std::all_of(indices.begin(), indices.end(), [](int i) { return i < 0; })) continue;
      if (block.loci.size() > 1) throw InputError(name, number, notReadYet("phased haplotypes", glText(block)));
      if (block.genotypes.size() > 1) {
        throw InputError(name, number, notReadYet("alternative genotypes", glText(block)));
      }
      const int locus = indices.front();
      if (alleles.size() <= static_cast<std::size_t>(locus)) alleles.resize(static_cast<std::size_t>(locus) + 1);
      LocusAlleles& at = alleles[static_cast<std::size_t>(locus)];
      const GlGenotype& genotype = block.genotypes.front();
      const int first = glAlleleCode(genotype.chromosomes[0].loci.front(), at, name, number, memory);
      const int second = glAlleleCode(genotype.chromosomes[1].loci.front(), at, name, number, memory);
      typings.addLocus({locus, first, second});
    }
  }
  alleles.resize(read.names().size());
  return assemble(read.names(), typings, alleles, missing, memory, read.warnings());
}

// ---- HLA tables

namespace {

std::vector<std::string_view> cellsOf(std::string_view line, char separator) {
  std::vector<std::string_view> cells;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = line.find(separator, begin);
    cells.push_back(trimBlanks(line.substr(begin, end == std::string_view::npos ? end : end - begin)));
    if (end == std::string_view::npos) return cells;
    begin = end + 1;
  }
}

bool untyped(std::string_view cell) {
  return cell.empty() || cell == "?" || cell == "****" || cell == "NA" || cell == "0";
}

bool isLocusName(std::string_view locus) {
  if (locus.empty() || locus.front() < 'A' || locus.front() > 'Z') return false;
  return std::all_of(locus.begin(), locus.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The locus two header columns name together, or empty when they are not
// the two columns of one locus.
std::string pairedLocus(std::string_view first, std::string_view second) {
  if (first == second) return std::string(first);
  static constexpr std::string_view kSuffixes[][2] = {{"_1", "_2"}, {".1", ".2"}, {".a1", ".a2"}};
  for (const auto& suffix : kSuffixes) {
    if (first.size() > suffix[0].size() && first.ends_with(suffix[0]) && second.ends_with(suffix[1]) &&
        first.substr(0, first.size() - suffix[0].size()) == second.substr(0, second.size() - suffix[1].size())) {
      return std::string(first.substr(0, first.size() - suffix[0].size()));
    }
  }
  return {};
}

std::string columnText(std::size_t column, std::string_view header) {
  return "column " + std::to_string(column + 1) + " (" + std::string(header) + ")";
}

// The loci of the header, one per pair of columns after the id.
std::vector<std::string> tableLoci(const std::vector<std::string_view>& header, const std::string& file, long line) {
  if (header.front() != "id" && header.front() != "ID" && header.front() != "Id") {
    throw InputError(file, line, "the header starts with " + quoted(header.front()) + "; it must start with id");
  }
  if (header.size() < 3) throw InputError(file, line, "the header names no locus columns after id");
  std::vector<std::string> loci;
  std::map<std::string, std::size_t, std::less<>> columnOf;
  for (std::size_t c = 1; c < header.size(); c += 2) {
    if (header[c].empty()) throw InputError(file, line, "column " + std::to_string(c + 1) + " has no name");
    if (c + 1 == header.size()) {
      throw InputError(file, line, columnText(c, header[c]) + " has no second column of its locus");
    }
    if (header[c + 1].empty()) throw InputError(file, line, "column " + std::to_string(c + 2) + " has no name");
    const std::string locus = withoutHlaPrefix(pairedLocus(header[c], header[c + 1]));
    if (locus.empty()) {
      throw InputError(file, line,
                       columnText(c, header[c]) + " and " + columnText(c + 1, header[c + 1]) +
                           " are not the two columns of one locus (A and A, A_1 and A_2, A.1 and A.2, or A.a1 and A.a2)");
    }
    if (!isLocusName(locus)) {
      throw InputError(file, line,
                       columnText(c, header[c]) + ": " + quoted(locus) +
                           " is not a locus name (upper-case letters and digits, a letter first)");
    }
    if (const auto found = columnOf.find(locus); found != columnOf.end()) {
      throw InputError(file, line,
                       "locus " + locus + " has two pairs of columns: " + columnText(found->second, header[found->second]) +
                           " and " + columnText(c, header[c]));
    }
    columnOf.emplace(locus, c);
    loci.push_back(locus);
  }
  return loci;
}

// The code of one cell, 0 when untyped.
int tableCellCode(std::string_view cell, const std::string& locus, std::string_view header, std::size_t column,
                  LocusAlleles& alleles, const std::string& file, long line, ReadingMemory& memory) {
  if (untyped(cell)) return 0;
  const std::string where = columnText(column, header) + ": ";
  if (cell.find('/') != std::string_view::npos) throw InputError(file, line, where + notReadYet("allele lists", cell));
  HlaName parsed;
  try {
    parsed = parseHlaName(cell, locus);
  } catch (const HlaNameError& error) {
    throw InputError(file, line, where + quoted(cell) + ": " + error.what());
  }
  if (const std::string refusal = refusalOf(parsed, formatHlaName(parsed)); !refusal.empty()) {
    throw InputError(file, line, where + refusal);
  }
  return alleles.codeOf(parsed, memory);
}

}  // namespace

LoadedInput readHlaTable(std::string_view text, const std::string& name, MissingAlleles missing,
                         const MemoryBudget& budget) {
  ReadingMemory memory(budget, "reading " + name);
  std::vector<std::string> loci;
  std::vector<std::string_view> header;
  char separator = '\t';
  std::vector<LocusAlleles> alleles;
  Typings typings(memory);
  std::map<std::string, long, std::less<>> lineOfId;
  long number = 0;
  TextLines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    number = static_cast<long>(lines.number());
    if (trimBlanks(line).empty()) continue;
    if (header.empty()) {
      separator = line.find('\t') != std::string_view::npos ? '\t' : ',';
      header = cellsOf(line, separator);
      loci = tableLoci(header, name, number);
      alleles.resize(loci.size());
      continue;
    }
    const std::vector<std::string_view> cells = cellsOf(line, separator);
    if (cells.size() != header.size()) {
      throw InputError(name, number,
                       "the row has " + std::to_string(cells.size()) + " columns; the header has " +
                           std::to_string(header.size()));
    }
    if (cells.front().empty()) throw InputError(name, number, "the row has no id");
    if (const auto [found, added] = lineOfId.emplace(std::string(cells.front()), number); !added) {
      throw InputError(name, number, "the ID " + quoted(cells.front()) + " is also on line " + std::to_string(found->second));
    }
    memory.hold(ReadingMemory::stringBytes(cells.front().size()) + kMapNodeBytes + sizeof(long));
    typings.addIndividual(std::string(cells.front()));
    for (std::size_t l = 0; l < loci.size(); ++l) {
      const std::size_t c = 1 + 2 * l;
      const int first = tableCellCode(cells[c], loci[l], header[c], c, alleles[l], name, number, memory);
      const int second = tableCellCode(cells[c + 1], loci[l], header[c + 1], c + 1, alleles[l], name, number, memory);
      if (first != 0 || second != 0) typings.addLocus({static_cast<int>(l), first, second});
    }
  }
  if (header.empty()) throw InputError(name, std::max(number, 1L), "the table has no header line (id, then two columns per locus)");
  if (typings.individuals() == 0) throw InputError(name, number, "the table holds no individuals after its header");
  return assemble(std::move(loci), typings, alleles, missing, memory, {});
}

}  // namespace hapfreq
