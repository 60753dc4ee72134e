#include "io/gl_string.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "io/text_lines.hpp"

namespace hapfreq {
namespace {

// A piece of the GL string being read, with where it starts in it, so that
// an error can say where the fault is.
struct Piece {
  std::string_view text;
  std::size_t offset = 0;
};

std::string at(std::size_t offset) { return "at character " + std::to_string(offset + 1); }

// An element quoted in a message: long genotypes are cut, the message is
// there to find the place, not to repeat the line.
std::string quoted(std::string_view text) {
  constexpr std::size_t kLongest = 60;
  if (text.size() <= kLongest) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, kLongest)) + "...'";
}

[[noreturn]] void fail(const std::string& message) { throw GlStringError(message); }

// The pieces of `whole` between the operators `op`; an empty one (what a
// doubled, leading or trailing operator leaves) is refused as an empty
// `what`.
std::vector<Piece> split(Piece whole, char op, const char* what) {
  std::vector<Piece> pieces;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = std::min(whole.text.find(op, begin), whole.text.size());
    if (end == begin) {
      const std::string place = begin > 0 ? std::string("after the '") + op + "' " + at(whole.offset + begin - 1)
                                          : std::string("before the '") + op + "' " + at(whole.offset + end);
      fail(std::string("empty ") + what + " " + place);
    }
    pieces.push_back({whole.text.substr(begin, end - begin), whole.offset + begin});
    if (end == whole.text.size()) return pieces;
    begin = end + 1;
  }
}

// What is wrong with an allele name's locus, or nothing.
std::string locusFault(std::string_view allele) {
  const std::size_t star = allele.find('*');
  if (star == std::string_view::npos) return "allele name " + quoted(allele) + " has no '*' between locus and allele";
  std::string_view locus = allele.substr(0, star);
  if (locus.starts_with("HLA-")) locus.remove_prefix(4);
  if (locus.empty()) return "allele name " + quoted(allele) + " has no locus before its '*'";
  if (star + 1 == allele.size()) return "allele name " + quoted(allele) + " has nothing after its '*'";
  return {};
}

std::string_view locusOf(std::string_view allele) {
  std::string_view locus = allele.substr(0, allele.find('*'));
  if (locus.starts_with("HLA-")) locus.remove_prefix(4);
  return locus;
}

// Characters that cannot be in a GL string: they mean a line split wrongly
// or text that is not a typing, and are refused where they are rather than
// kept in an allele name.
void checkCharacters(std::string_view gl) {
  for (std::size_t i = 0; i < gl.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(gl[i]);
    if (c == ' ' || c < 0x20 || c == 0x7f) fail("white space or a control character " + at(i) + " of the GL string");
    if (c == '?') fail("the '?' operator " + at(i) + " is not read: write the alternatives with '/' or '|'");
    if (c == '%' || c == ',') fail(std::string("a '") + static_cast<char>(c) + "' " + at(i) + " inside the GL string");
  }
}

// One locus of a haplotype: its name and its allele list.
struct LocusAlleles {
  std::string_view locus;
  GlAlleleList alleles;
};

LocusAlleles parseAlleleList(Piece list) {
  LocusAlleles result;
  for (const Piece& name : split(list, '/', "allele name")) {
    if (const std::string fault = locusFault(name.text); !fault.empty()) fail(fault + " " + at(name.offset));
    const std::string_view locus = locusOf(name.text);
    if (result.alleles.empty()) {
      result.locus = locus;
    } else if (locus != result.locus) {
      fail("allele list " + quoted(list.text) + " " + at(list.offset) + " mixes loci " + std::string(result.locus) +
           " and " + std::string(locus));
    }
    if (std::find(result.alleles.begin(), result.alleles.end(), name.text) == result.alleles.end())
      result.alleles.emplace_back(name.text);
  }
  return result;
}

// A chromosome's allele lists in the order written: one, or one per locus
// of a '~' haplotype.
std::vector<LocusAlleles> parseHaplotype(Piece chromosome) {
  std::vector<LocusAlleles> loci;
  for (const Piece& list : split(chromosome, '~', "allele list")) {
    LocusAlleles parsed = parseAlleleList(list);
    for (const LocusAlleles& earlier : loci) {
      if (earlier.locus == parsed.locus)
        fail("haplotype " + quoted(chromosome.text) + " " + at(chromosome.offset) + " names locus " +
             std::string(parsed.locus) + " twice");
    }
    loci.push_back(std::move(parsed));
  }
  return loci;
}

std::string lociText(const std::vector<LocusAlleles>& loci) {
  std::string text;
  for (const LocusAlleles& l : loci) text += (text.empty() ? "" : "~") + std::string(l.locus);
  return text;
}

std::string lociText(const std::vector<std::string>& loci) {
  std::string text;
  for (const std::string& l : loci) text += (text.empty() ? "" : "~") + l;
  return text;
}

// The chromosome's allele lists in the order of `loci`, or nothing when it
// covers other loci than those.
std::optional<GlChromosome> inLocusOrder(std::vector<LocusAlleles> haplotype, const std::vector<std::string>& loci) {
  if (haplotype.size() != loci.size()) return std::nullopt;
  GlChromosome chromosome;
  for (const std::string& locus : loci) {
    const auto found = std::find_if(haplotype.begin(), haplotype.end(),
                                    [&](const LocusAlleles& l) { return l.locus == locus; });
    if (found == haplotype.end()) return std::nullopt;
    chromosome.loci.push_back(std::move(found->alleles));
  }
  return chromosome;
}

// One '|' alternative. `loci` is the block's locus order: set by the first
// alternative, which every later one must match.
GlGenotype parseGenotype(Piece genotype, std::vector<std::string>& loci, std::string_view firstGenotype) {
  const std::vector<Piece> chromosomes = split(genotype, '+', "chromosome");
  if (chromosomes.size() == 1)
    fail("genotype " + quoted(genotype.text) + " " + at(genotype.offset) +
         " has one chromosome: write both, separated by '+' (a homozygote as A*01:01+A*01:01)");
  if (chromosomes.size() > 2)
    fail("genotype " + quoted(genotype.text) + " " + at(genotype.offset) + " has " +
         std::to_string(chromosomes.size()) + " chromosomes separated by '+', not two");
  std::vector<LocusAlleles> first = parseHaplotype(chromosomes[0]);
  std::vector<LocusAlleles> second = parseHaplotype(chromosomes[1]);
  if (loci.empty()) {
    for (const LocusAlleles& l : first) loci.emplace_back(l.locus);
  }
  const std::string firstLoci = lociText(first);
  const std::string secondLoci = lociText(second);
  GlGenotype result;
  std::optional<GlChromosome> ordered = inLocusOrder(std::move(first), loci);
  if (!ordered)
    fail("genotype " + quoted(genotype.text) + " " + at(genotype.offset) + " is at " + firstLoci + ", but " +
         quoted(firstGenotype) + " before it in the same '^' part is at " + lociText(loci));
  result.chromosomes[0] = std::move(*ordered);
  ordered = inLocusOrder(std::move(second), loci);
  if (!ordered)
    fail("the chromosomes of genotype " + quoted(genotype.text) + " " + at(genotype.offset) +
         " are at different loci (" + firstLoci + " and " + secondLoci + ")");
  result.chromosomes[1] = std::move(*ordered);
  return result;
}

GlBlock parseBlock(Piece part) {
  GlBlock block;
  const std::vector<Piece> alternatives = split(part, '|', "genotype");
  for (const Piece& alternative : alternatives)
    block.genotypes.push_back(parseGenotype(alternative, block.loci, alternatives.front().text));
  return block;
}

}  // namespace

const GlBlock* GlTyping::findLocus(std::string_view locus) const {
  for (const GlBlock& block : blocks) {
    if (std::find(block.loci.begin(), block.loci.end(), locus) != block.loci.end()) return &block;
  }
  return nullptr;
}

std::string_view glLocusOf(std::string_view allele) {
  if (const std::string fault = locusFault(allele); !fault.empty()) fail(fault);
  return locusOf(allele);
}

GlTyping parseGlString(std::string_view gl) {
  if (gl.empty()) fail("empty GL string");
  checkCharacters(gl);
  GlTyping typing;
  std::map<std::string, std::size_t, std::less<>> partOfLocus;  // locus -> offset of its '^' part
  for (const Piece& part : split({gl, 0}, '^', "locus part")) {
    GlBlock block = parseBlock(part);
    for (const std::string& locus : block.loci) {
      const auto [where, added] = partOfLocus.emplace(locus, part.offset);
      if (!added)
        fail("locus " + locus + " is in two '^' parts (" + at(where->second) + " and " + at(part.offset) +
             "): a locus has one part, with its alternatives separated by '|'");
    }
    typing.blocks.push_back(std::move(block));
  }
  return typing;
}

std::vector<GlLine> readGlLines(std::string_view text) {
  text = withoutByteOrderMark(text);
  std::vector<GlLine> lines;
  TextLines textLines(text);
  std::string_view line;
  while (textLines.next(line)) {
    const std::size_t lineNumber = textLines.number();
    if (trimBlanks(line).empty()) continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    std::size_t separator = line.find('%');
    if (separator == std::string_view::npos) separator = line.find('\t');
    if (separator == std::string_view::npos) separator = line.find(',');
    if (separator == std::string_view::npos)
      throw GlStringError(where + "no '%', tab or comma between the ID and the GL string", lineNumber);
    const std::string_view id = trimBlanks(line.substr(0, separator));
    const std::string_view gl = trimBlanks(line.substr(separator + 1));
    if (id.empty()) throw GlStringError(where + "no ID before the separator", lineNumber);
    if (gl.empty()) throw GlStringError(where + "no GL string after the ID " + quoted(id), lineNumber);
    try {
      lines.push_back({lineNumber, std::string(id), parseGlString(gl)});
    } catch (const GlStringError& error) {
      throw GlStringError(where + "ID " + quoted(id) + ": " + error.what(), lineNumber);
    }
  }
  return lines;
}

std::vector<GlDuplicateId> duplicateGlIds(const std::vector<GlLine>& lines) {
  std::map<std::string_view, std::size_t> firstLine;
  std::map<std::string_view, std::size_t> reported;  // id -> index in `duplicates`
  std::vector<GlDuplicateId> duplicates;
  for (const GlLine& line : lines) {
    const auto [first, isNew] = firstLine.emplace(line.id, line.lineNumber);
    if (isNew) continue;
    const auto [entry, isFirstRepeat] = reported.emplace(line.id, duplicates.size());
    if (isFirstRepeat) duplicates.push_back({line.id, {first->second}});
    duplicates[entry->second].lineNumbers.push_back(line.lineNumber);
  }
  return duplicates;
}

namespace {

// A haplotype of a block as the index of its allele at each locus.
using HaplotypeCode = std::vector<std::uint32_t>;

// Allele names of each locus of a block numbered in order of appearance.
class AlleleCodes {
 public:
  explicit AlleleCodes(std::size_t loci) : codes_(loci) {}
  std::uint32_t code(std::size_t locus, const std::string& allele) {
    auto& codes = codes_[locus];
    return codes.emplace(allele, static_cast<std::uint32_t>(codes.size())).first->second;
  }

 private:
  std::vector<std::map<std::string, std::uint32_t, std::less<>>> codes_;
};

// Every haplotype a chromosome allows: one allele from each locus's list.
std::vector<HaplotypeCode> haplotypesOf(const GlChromosome& chromosome, AlleleCodes& codes) {
  std::vector<HaplotypeCode> haplotypes{HaplotypeCode{}};
  for (std::size_t locus = 0; locus < chromosome.loci.size(); ++locus) {
    std::vector<HaplotypeCode> longer;
    longer.reserve(haplotypes.size() * chromosome.loci[locus].size());
    for (const HaplotypeCode& start : haplotypes) {
      for (const std::string& allele : chromosome.loci[locus]) {
        HaplotypeCode extended = start;
        extended.push_back(codes.code(locus, allele));
        longer.push_back(std::move(extended));
      }
    }
    haplotypes = std::move(longer);
  }
  return haplotypes;
}

}  // namespace

std::size_t countGenotypes(const GlBlock& block) {
  AlleleCodes codes(block.loci.size());
  std::set<std::pair<HaplotypeCode, HaplotypeCode>> pairs;
  for (const GlGenotype& genotype : block.genotypes) {
    const std::vector<HaplotypeCode> first = haplotypesOf(genotype.chromosomes[0], codes);
    const std::vector<HaplotypeCode> second = haplotypesOf(genotype.chromosomes[1], codes);
    for (const HaplotypeCode& a : first) {
      for (const HaplotypeCode& b : second) pairs.insert(std::minmax(a, b));
    }
  }
  return pairs.size();
}

}  // namespace hapfreq
