// Readers of HLA typings. Both read in two steps. First each individual's
// typing of each locus is kept as written, its names given provisional
// codes per locus in the order they are first seen: alleles (once codes
// are expanded and names cut to the resolution) from 1, typings that stand
// for several alleles of the file (A*02 at two fields) from -1 down. Once
// every name is known, what each of those stands for is settled, alleles
// get their ranks in the nomenclature's order, and the genotype classes
// are built from the final numbers: a typing's pairs can only be known
// then, and so can the order of each pair.
#include "io/hla_input.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <span>

#include "hapfreq/errors.hpp"
#include "io/gl_string.hpp"
#include "io/text_lines.hpp"
#include "model/ambiguous_typings.hpp"

namespace hapfreq {

namespace {

// What a map entry costs beside its key and value: its node's links.
constexpr std::uint64_t kMapNodeBytes = 48;

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string withoutHlaPrefix(std::string_view locus) {
  if (locus.starts_with("HLA-")) locus.remove_prefix(4);
  return std::string(locus);
}

std::string individuals(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " individual" : " individuals");
}

std::uint64_t nameBytes(const HlaName& name, std::size_t labelLength) {
  std::uint64_t bytes = 2 * ReadingMemory::stringBytes(labelLength) + kMapNodeBytes + sizeof(HlaName) +
                        ReadingMemory::stringBytes(name.locus.size());
  for (const std::string& field : name.fields) bytes += ReadingMemory::stringBytes(field.size());
  return 2 * bytes;  // with the room of the vectors' growth
}

// Names kept once each, with a code from 1 in the order first seen.
class NameCodes {
 public:
  int codeOf(const HlaName& name, ReadingMemory& memory) {
    std::string label = formatHlaName(name);
    if (const auto found = codes_.find(label); found != codes_.end()) return found->second;
    memory.hold(nameBytes(name, label.size()));
    names_.push_back(name);
    const int code = static_cast<int>(names_.size());
    codes_.emplace(std::move(label), code);
    return code;
  }
  const std::vector<HlaName>& names() const { return names_; }

 private:
  std::vector<HlaName> names_;
  std::map<std::string, int, std::less<>> codes_;
};

// The names seen at one locus: alleles (codes from 1) and typings that
// stand for every allele of the file they begin (codes from -1 down).
class LocusNames {
 public:
  int alleleCode(const HlaName& name, ReadingMemory& memory) { return alleles_.codeOf(name, memory); }
  int prefixCode(const HlaName& name, ReadingMemory& memory) { return -prefixes_.codeOf(name, memory); }

  // The final number of each allele code (index 0, untyped, stays 0), and
  // the labels in number order.
  std::vector<int> numbering(std::vector<std::string>& labels) const {
    const std::vector<HlaName>& names = alleles_.names();
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&names](std::size_t a, std::size_t b) { return hlaNameLess(names[a], names[b]); });
    std::vector<int> numberOfCode(names.size() + 1, 0);
    labels.clear();
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      numberOfCode[order[rank] + 1] = static_cast<int>(rank) + 1;
      labels.push_back(formatHlaName(names[order[rank]]));
    }
    return numberOfCode;
  }

  // Per prefix code c (index -c - 1), the final numbers of the alleles it
  // stands for, in increasing order.
  std::vector<std::vector<int>> prefixMembers(const std::vector<int>& numberOfCode, ReadingMemory& memory) const {
    std::vector<std::vector<int>> members(prefixes_.names().size());
    for (std::size_t p = 0; p < members.size(); ++p) {
      for (std::size_t a = 0; a < alleles_.names().size(); ++a) {
        if (prefixes(prefixes_.names()[p], alleles_.names()[a])) members[p].push_back(numberOfCode[a + 1]);
      }
      memory.hold(members[p].size() * sizeof(int) + sizeof(std::vector<int>));
      std::sort(members[p].begin(), members[p].end());
    }
    return members;
  }
  const HlaName& prefixName(int code) const { return prefixes_.names()[static_cast<std::size_t>(-code - 1)]; }

 private:
  NameCodes alleles_;
  NameCodes prefixes_;
};

// One individual's typing of one locus as written: where its items begin
// in Typings' items. The items are, per alternative genotype, for each of
// its two chromosomes the count of its names and their codes (a count of 0:
// that side untyped, in a table).
struct LocusTyping {
  int locus = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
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
  // A typed locus of the individual added last: its alternatives, each two
  // lists of codes.
  void addLocus(int locus, const std::vector<std::array<std::vector<int>, 2>>& alternatives) {
    std::size_t items = 0;
    for (const auto& alternative : alternatives) items += 2 + alternative[0].size() + alternative[1].size();
    memory_.hold(2 * (sizeof(LocusTyping) + items * sizeof(int)));
    LocusTyping typing{locus, items_.size(), 0};
    for (const auto& alternative : alternatives) {
      for (const std::vector<int>& side : alternative) {
        items_.push_back(static_cast<int>(side.size()));
        items_.insert(items_.end(), side.begin(), side.end());
      }
    }
    typing.end = items_.size();
    loci_.push_back(typing);
    ++starts_.back();
  }

  std::size_t individuals() const { return ids_.size(); }
  const std::string& idOf(std::size_t individual) const { return ids_[individual]; }
  std::span<const LocusTyping> lociOf(std::size_t individual) const {
    return std::span<const LocusTyping>(loci_).subspan(starts_[individual], starts_[individual + 1] - starts_[individual]);
  }
  std::span<const int> itemsOf(const LocusTyping& typing) const {
    return std::span<const int>(items_).subspan(typing.begin, typing.end - typing.begin);
  }
  std::vector<std::string> takeIds() { return std::move(ids_); }

 private:
  ReadingMemory& memory_;
  std::vector<std::string> ids_;
  std::vector<std::size_t> starts_;  // per individual, where its loci begin in loci_; one past the last
  std::vector<LocusTyping> loci_;
  std::vector<int> items_;
};

// What the table of codes holds, roughly as the allocator sees it.
std::uint64_t tableBytes(const MacTable& table) {
  std::uint64_t bytes = 0;
  for (const auto& [code, subtypes] : table.codes) {
    bytes += kMapNodeBytes + ReadingMemory::stringBytes(code.size()) + sizeof(subtypes);
    for (const MacSubtype& subtype : subtypes) {
      bytes += sizeof(MacSubtype);
      for (const std::string& field : subtype.fields) bytes += ReadingMemory::stringBytes(field.size());
    }
  }
  return bytes;
}

// How names become codes: multiple-allele codes expanded, names cut to the
// resolution, typings of fewer fields kept apart as prefixes.
class NameReading {
 public:
  NameReading(const TypingOptions& options, const MacTable* macs, std::string file, ReadingMemory& memory)
      : resolution_(static_cast<std::size_t>(options.resolution)), macs_(macs), macFile_(options.macFile),
        file_(std::move(file)), memory_(memory) {
    if (options.resolution < 0 || options.resolution > 4) {
      throw UsageError("--resolution " + std::to_string(options.resolution) + ": the fields kept are 1 to 4");
    }
    if (macs_ != nullptr) memory_.hold(tableBytes(*macs_));
  }

  // Appends the codes of what `name` stands for to `codes`.
  void addCodes(const HlaName& name, LocusNames& locus, const std::string& id, long line, std::vector<int>& codes) const {
    if (!name.hasMacCode()) {
      codes.push_back(codeOf(name, locus));
      return;
    }
    const std::string code = quoted(name.macCode()) + " (" + formatHlaName(name) + ")";
    if (macs_ == nullptr) {
      throw InputError(file_, line,
                       "individual " + quoted(id) + ": the multiple-allele code " + code +
                           " needs the table of codes: give it with --mac FILE");
    }
    std::vector<HlaName> names;
    try {
      names = expand(*macs_, name);
    } catch (const HlaNameError& error) {
      throw InputError(file_, line,
                       "individual " + quoted(id) + ": " + error.what() +
                           (macFile_.empty() ? std::string() : " (the table of codes is " + macFile_ + ")"));
    }
    for (const HlaName& expanded : names) codes.push_back(codeOf(expanded, locus));
  }

  // Fields a name needs to be an allele of its own; fewer, it stands for
  // the alleles it begins. Without a resolution every name is taken as
  // typed (A*02 is an allele of its own); only an unknown second field
  // (A*02:XX) stands for the alleles it begins.
  std::size_t allelesFields() const { return resolution_ > 0 ? resolution_ : 1; }

 private:
  int codeOf(const HlaName& name, LocusNames& locus) const {
    const HlaName cut = resolution_ > 0 ? truncate(name, resolution_) : name;
    if (cut.anySecondField() || cut.fields.size() < allelesFields()) return locus.prefixCode(cut, memory_);
    return locus.alleleCode(cut, memory_);
  }

  std::size_t resolution_;
  const MacTable* macs_;
  std::string macFile_;
  std::string file_;
  ReadingMemory& memory_;
};

// The loci read: the ones asked for, or every locus named, in order of
// first appearance. A locus outside them maps to -1, and the individuals
// typing it are counted.
class LociRead {
 public:
  explicit LociRead(const std::vector<std::string>& asked) : fixed_(!asked.empty()) {
    for (const std::string& locus : asked) {
      if (index_.contains(withoutHlaPrefix(locus))) {
        throw UsageError("locus " + withoutHlaPrefix(locus) + " is listed twice among the loci to read");
      }
      add(withoutHlaPrefix(locus));
    }
  }

  // The locus's index, -1 when it is not read.
  int find(const std::string& locus) {
    if (const auto found = index_.find(locus); found != index_.end()) return found->second;
    return fixed_ ? -1 : add(locus);
  }
  // An individual types `locus`, which is not read.
  void ignoredIn(const std::string& locus) {
    if (ignored_.insert({locus, 0}).second) ignoredOrder_.push_back(locus);
    ++ignored_[locus];
  }

  const std::vector<std::string>& names() const { return names_; }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const std::string& locus : ignoredOrder_) {
      out.push_back("locus " + locus + " is not among the loci read: ignored in " + individuals(ignored_.at(locus)));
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

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Individuals a warning is about: how many, and the first.
struct Tally {
  std::size_t count = 0;
  std::size_t first = 0;
  void add(std::size_t individual) {
    if (count++ == 0) first = individual;
  }
};

// What one individual's typing of a locus allows, in final numbers.
struct Allowed {
  enum class Kind {
    Pairs,             // `pairs`
    StandsForNothing,  // names a typing that begins no allele of the file
    OneSideSeveral,    // a table typed one side only, with several alleles there
  };
  Kind kind = Kind::Pairs;
  // The distinct unordered pairs, lower allele first; a single one as
  // written instead (with 0 for a side a table leaves untyped).
  std::vector<AllelePair> pairs;
  int prefix = 0;  // Kind::StandsForNothing: the code of that typing
};

// The numbers of the alleles a locus's codes stand for.
struct LocusNumbers {
  std::vector<int> ofAllele;                   // per allele code
  std::vector<std::vector<int>> ofPrefix;      // per prefix code c, at -c - 1
};

using Alternatives = std::vector<std::array<std::vector<int>, 2>>;

// Each alternative's two chromosomes as final numbers, each once, in
// increasing order; false (with `prefix` set) when a typing of the items
// stands for no allele.
bool numbersOf(std::span<const int> items, const LocusNumbers& numbers, Alternatives& alternatives, int& prefix) {
  std::size_t i = 0;
  while (i < items.size()) {
    std::array<std::vector<int>, 2>& alternative = alternatives.emplace_back();
    for (std::vector<int>& side : alternative) {
      const int count = items[i++];
      for (int k = 0; k < count; ++k) {
        const int code = items[i++];
        if (code > 0) {
          side.push_back(numbers.ofAllele[static_cast<std::size_t>(code)]);
          continue;
        }
        const std::vector<int>& members = numbers.ofPrefix[static_cast<std::size_t>(-code - 1)];
        if (members.empty()) {
          prefix = code;
          return false;
        }
        side.insert(side.end(), members.begin(), members.end());
      }
      std::sort(side.begin(), side.end());
      side.erase(std::unique(side.begin(), side.end()), side.end());
    }
  }
  return true;
}

Allowed allowedBy(std::span<const int> items, const LocusNumbers& numbers, ReadingMemory& memory) {
  Allowed out;
  Alternatives alternatives;
  if (!numbersOf(items, numbers, alternatives, out.prefix)) {
    out.kind = Allowed::Kind::StandsForNothing;
    return out;
  }
  const std::array<std::vector<int>, 2>& first = alternatives.front();
  if (first[0].empty() || first[1].empty()) {
    const std::vector<int>& typed = first[0].empty() ? first[1] : first[0];
    if (typed.size() > 1) {
      out.kind = Allowed::Kind::OneSideSeveral;
    } else {
      out.pairs.push_back(first[0].empty() ? AllelePair{0, typed[0]} : AllelePair{typed[0], 0});
    }
    return out;
  }
  std::uint64_t written = 0;
  for (const auto& alternative : alternatives) written += alternative[0].size() * alternative[1].size();
  memory.hold(written * sizeof(AllelePair));
  out.pairs.reserve(written);
  for (const auto& alternative : alternatives) {
    for (const int a : alternative[0]) {
      for (const int b : alternative[1]) out.pairs.push_back({std::min(a, b), std::max(a, b)});
    }
  }
  std::sort(out.pairs.begin(), out.pairs.end());
  out.pairs.erase(std::unique(out.pairs.begin(), out.pairs.end()), out.pairs.end());
  memory.release(written * sizeof(AllelePair));
  // One pair: every alternative wrote it with one allele a side, so the
  // first wrote it in the order to keep.
  if (out.pairs.size() == 1) out.pairs.front() = {first[0].front(), first[1].front()};
  return out;
}

std::uint64_t medianOf(std::vector<std::uint64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::uint64_t upper = values[values.size() / 2];
  if (values.size() % 2 == 1) return upper;
  const std::uint64_t lower = values[values.size() / 2 - 1];
  return lower + (upper - lower) / 2;
}

// The genotypes of every individual from the final numbers; an untyped
// locus is 0 0, and so is every locus of an individual left out.
LoadedInput assemble(std::vector<std::string> locusNames, Typings& typings, std::vector<LocusNames>& names,
                     const NameReading& reading, const TypingOptions& options, MissingAlleles missing,
                     bool keepGenoText, ReadingMemory& memory, std::vector<std::string> warnings) {
  LoadedInput out;
  const std::size_t loci = locusNames.size();
  names.resize(loci);
  std::vector<LocusNumbers> numbers(loci);
  std::vector<int> nAllele(loci);
  out.alleleLabels.resize(loci);
  out.typing.loci.resize(loci);
  for (std::size_t l = 0; l < loci; ++l) {
    numbers[l].ofAllele = names[l].numbering(out.alleleLabels[l]);
    numbers[l].ofPrefix = names[l].prefixMembers(numbers[l].ofAllele, memory);
    out.typing.loci[l].allelesSeen = static_cast<int>(out.alleleLabels[l].size());
    out.typing.loci[l].resolution = options.resolution;
    if (out.alleleLabels[l].empty()) {
      // A locus nobody is typed at still needs one allele to count.
      out.alleleLabels[l].emplace_back("0");
      warnings.push_back("no individual is typed at locus " + locusNames[l]);
    }
    nAllele[l] = static_cast<int>(out.alleleLabels[l].size());
  }

  GenotypeClassBuilder builder(static_cast<int>(loci), missing, keepGenoText, typings.individuals(), memory);
  AmbiguousTypings ambiguous;
  memory.hold(loci * (sizeof(AllelePair) + sizeof(Allowed)));
  std::vector<AllelePair> row(loci);
  std::vector<Allowed> allowed(loci);
  std::map<std::pair<std::size_t, int>, Tally> standingForNothing;  // by locus and typing
  std::vector<Tally> oneSideSeveral(loci);
  Tally tooAmbiguous;
  Tally coded;  // individuals whose row holds a code
  std::uint64_t firstTooAmbiguousGenotypes = 0;
  std::vector<std::uint64_t> ambiguousGenotypes;
  for (std::size_t i = 0; i < typings.individuals(); ++i) {
    std::fill(row.begin(), row.end(), AllelePair{0, 0});
    std::fill(allowed.begin(), allowed.end(), Allowed{});
    std::uint64_t genotypes = 1;
    bool isAmbiguous = false;
    for (const LocusTyping& typed : typings.lociOf(i)) {
      const auto l = static_cast<std::size_t>(typed.locus);
      allowed[l] = allowedBy(typings.itemsOf(typed), numbers[l], memory);
      const Allowed& at = allowed[l];
      if (at.kind == Allowed::Kind::StandsForNothing) standingForNothing[{l, at.prefix}].add(i);
      if (at.kind == Allowed::Kind::OneSideSeveral) oneSideSeveral[l].add(i);
      if (at.kind != Allowed::Kind::Pairs) continue;
      ++out.typing.loci[l].typed;
      if (at.pairs.size() > 1) {
        ++out.typing.loci[l].ambiguous;
        isAmbiguous = true;
      }
      genotypes = saturatingProduct(genotypes, at.pairs.size());
    }
    if (isAmbiguous) {
      memory.hold(2 * sizeof(std::uint64_t));
      ambiguousGenotypes.push_back(genotypes);
    }
    if (genotypes > options.maxGenotypes) {
      if (tooAmbiguous.count == 0) firstTooAmbiguousGenotypes = genotypes;
      tooAmbiguous.add(i);
    } else {
      for (std::size_t l = 0; l < loci; ++l) {
        const std::vector<AllelePair>& pairs = allowed[l].pairs;
        if (allowed[l].kind != Allowed::Kind::Pairs || pairs.empty()) continue;
        if (pairs.size() == 1) {
          row[l] = pairs.front();
          continue;
        }
        const std::uint64_t before = ambiguous.bytes();
        row[l] = ambiguous.codeOf(static_cast<int>(l), pairs);
        memory.hold(ambiguous.bytes() - before);
      }
      if (isAmbiguous) coded.add(i);
    }
    builder.add(row);
  }

  for (const auto& [key, tally] : standingForNothing) {
    warnings.push_back(quoted(formatHlaName(names[key.first].prefixName(key.second))) +
                       " begins no allele the file types" +
                       (reading.allelesFields() > 1 ? " at " + std::to_string(reading.allelesFields()) + " fields or more"
                                                    : std::string()) +
                       ": locus " + locusNames[key.first] + " is taken as untyped for the " +
                       individuals(tally.count) + " typed so (the first " + quoted(typings.idOf(tally.first)) + ")");
  }
  for (std::size_t l = 0; l < loci; ++l) {
    if (oneSideSeveral[l].count == 0) continue;
    warnings.push_back("locus " + locusNames[l] + " is typed on one side only, with several alleles there, in " +
                       individuals(oneSideSeveral[l].count) + " (the first " +
                       quoted(typings.idOf(oneSideSeveral[l].first)) + "): taken as untyped there");
  }
  if (tooAmbiguous.count > 0) {
    warnings.push_back(individuals(tooAmbiguous.count) + " left out: each typing allows more than " +
                       std::to_string(options.maxGenotypes) + " complete genotypes (--max-genotypes); the first, " +
                       quoted(typings.idOf(tooAmbiguous.first)) + ", allows " +
                       std::to_string(firstTooAmbiguousGenotypes));
  }

  for (TypingSummary::Locus& locus : out.typing.loci) {
    locus.untyped = static_cast<int>(typings.individuals()) - locus.typed;
  }
  out.typing.ambiguousIndividuals = static_cast<int>(ambiguousGenotypes.size());
  out.typing.maxGenotypes =
      ambiguousGenotypes.empty() ? 0 : *std::max_element(ambiguousGenotypes.begin(), ambiguousGenotypes.end());
  out.typing.medianGenotypes = medianOf(std::move(ambiguousGenotypes));
  out.typing.leftOutTooAmbiguous = static_cast<int>(tooAmbiguous.count);
  out.typing.maxGenotypesCap = options.maxGenotypes;

  if (keepGenoText) {
    if (coded.count > 0) {
      throw UsageError("--geno-out: the genotype format cannot hold typings that allow several pairs, found in " +
                       individuals(coded.count) + " of the input (the first " + quoted(typings.idOf(coded.first)) +
                       ")");
    }
    out.genoText = builder.text(nAllele);
  }
  out.data = builder.finish(std::move(nAllele));
  if (!ambiguous.empty()) out.data.typings = std::make_shared<const AmbiguousTypings>(std::move(ambiguous));
  out.sampleIds = typings.takeIds();
  out.locusNames = std::move(locusNames);
  out.warnings = std::move(warnings);
  return out;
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

// What a parsed line holds, roughly as the allocator sees it.
std::uint64_t glLineBytes(const GlLine& line) {
  std::uint64_t bytes = sizeof(GlLine) + ReadingMemory::stringBytes(line.id.size());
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
  return bytes;
}

// One line of a typings file, `number` in the file: read on its own, so
// that only one line's typing is held at a time.
GlLine glLineOf(std::string_view text, const std::string& name, long number) {
  try {
    std::vector<GlLine> read = readGlLines(text);
    // The line is not blank, yet a byte-order mark (dropped by the line
    // reader, which takes it for the file's first bytes) may be all it holds.
    if (read.empty()) throw InputError(name, number, "a byte-order mark alone on a line, not a typing");
    read.front().lineNumber = static_cast<std::size_t>(number);
    return std::move(read.front());
  } catch (const GlStringError& error) {
    std::string_view what = error.what();
    const std::string where = "line " + std::to_string(error.line()) + ": ";
    if (what.starts_with(where)) what.remove_prefix(where.size());
    throw InputError(name, number, std::string(what));
  }
}

// One name of a GL string at `locus`.
HlaName glName(const std::string& text, const std::string& locus, const std::string& file, long line) {
  try {
    return parseHlaName(text, locus);
  } catch (const HlaNameError& error) {
    throw InputError(file, line, quoted(text) + ": " + error.what());
  }
}

}  // namespace

LoadedInput readGlTypings(std::string_view text, const std::string& name, MissingAlleles missing,
                          const MemoryBudget& budget, const TypingOptions& options, const MacTable* macs,
                          bool keepGenoText) {
  ReadingMemory memory(budget, "reading " + name);
  const NameReading reading(options, macs, name, memory);
  text = withoutByteOrderMark(text);
  LociRead read(options.loci);
  std::vector<LocusNames> names;
  Typings typings(memory);
  std::map<std::string, long, std::less<>> lineOfId;
  TextLines lines(text);
  std::string_view written;
  while (lines.next(written)) {
    if (trimBlanks(written).empty()) continue;
    const long number = static_cast<long>(lines.number());
    const GlLine line = glLineOf(written, name, number);
    const std::uint64_t lineBytes = glLineBytes(line);
    memory.hold(lineBytes);
    if (const auto [found, added] = lineOfId.emplace(line.id, number); !added) {
      throw InputError(name, number, "the ID " + quoted(line.id) + " is also on line " + std::to_string(found->second));
    }
    memory.hold(ReadingMemory::stringBytes(line.id.size()) + kMapNodeBytes + sizeof(long));
    typings.addIndividual(line.id);
    for (const GlBlock& block : line.typing.blocks) {
      std::vector<int> indices;
      for (const std::string& locus : block.loci) indices.push_back(read.find(locus));
      if (std::all_of(indices.begin(), indices.end(), [](int i) { return i < 0; })) {
        for (const std::string& locus : block.loci) read.ignoredIn(locus);
        continue;
      }
      if (block.loci.size() > 1) {
        throw InputError(name, number,
                         "phased typings (~) are not supported; write each locus as a '^' part of its own, "
                         "unphased (A*01:01+A*02:01^B*08:01+B*07:02): " +
                             quoted(glText(block)));
      }
      const int locus = indices.front();
      if (names.size() <= static_cast<std::size_t>(locus)) names.resize(static_cast<std::size_t>(locus) + 1);
      LocusNames& at = names[static_cast<std::size_t>(locus)];
      Alternatives alternatives;
      for (const GlGenotype& genotype : block.genotypes) {
        std::array<std::vector<int>, 2>& alternative = alternatives.emplace_back();
        for (std::size_t c = 0; c < 2; ++c) {
          for (const std::string& written : genotype.chromosomes[c].loci.front()) {
            reading.addCodes(glName(written, block.loci.front(), name, number), at, line.id, number, alternative[c]);
          }
        }
      }
      typings.addLocus(locus, alternatives);
    }
    memory.release(lineBytes);
  }
  if (typings.individuals() == 0) throw InputError(name, 1, "the file holds no typings");
  return assemble(read.names(), typings, names, reading, options, missing, keepGenoText, memory,
                  read.warnings());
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

// The codes of one cell's names, none when it is untyped.
std::vector<int> tableCellCodes(std::string_view cell, const std::string& locus, std::string_view header,
                                std::size_t column, LocusNames& names, const NameReading& reading,
                                const std::string& id, const std::string& file, long line) {
  std::vector<int> codes;
  if (untyped(cell)) return codes;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = cell.find('/', begin);
    const std::string_view written = cell.substr(begin, end == std::string_view::npos ? end : end - begin);
    HlaName parsed;
    try {
      parsed = parseHlaName(written, locus);
    } catch (const HlaNameError& error) {
      throw InputError(file, line, columnText(column, header) + ": " + quoted(written) + ": " + error.what());
    }
    reading.addCodes(parsed, names, id, line, codes);
    if (end == std::string_view::npos) return codes;
    begin = end + 1;
  }
}

}  // namespace

LoadedInput readHlaTable(std::string_view text, const std::string& name, MissingAlleles missing,
                         const MemoryBudget& budget, const TypingOptions& options, const MacTable* macs,
                         bool keepGenoText) {
  ReadingMemory memory(budget, "reading " + name);
  const NameReading reading(options, macs, name, memory);
  text = withoutByteOrderMark(text);
  LociRead read(options.loci);
  std::vector<std::string> tableLocusNames;
  std::vector<int> indexOfColumnLocus;
  std::vector<std::string_view> header;
  char separator = '\t';
  std::vector<LocusNames> names;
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
      tableLocusNames = tableLoci(header, name, number);
      for (const std::string& locus : tableLocusNames) indexOfColumnLocus.push_back(read.find(locus));
      names.resize(read.names().size());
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
    const std::string id(cells.front());
    typings.addIndividual(id);
    for (std::size_t l = 0; l < tableLocusNames.size(); ++l) {
      const std::size_t c = 1 + 2 * l;
      const int index = indexOfColumnLocus[l];
      if (index < 0) {
        if (!untyped(cells[c]) || !untyped(cells[c + 1])) read.ignoredIn(tableLocusNames[l]);
        continue;
      }
      LocusNames& at = names[static_cast<std::size_t>(index)];
      Alternatives alternatives(1);
      alternatives[0][0] = tableCellCodes(cells[c], tableLocusNames[l], header[c], c, at, reading, id, name, number);
      alternatives[0][1] = tableCellCodes(cells[c + 1], tableLocusNames[l], header[c + 1], c + 1, at, reading, id, name, number);
      if (!alternatives[0][0].empty() || !alternatives[0][1].empty()) typings.addLocus(index, alternatives);
    }
  }
  if (header.empty()) throw InputError(name, std::max(number, 1L), "the table has no header line (id, then two columns per locus)");
  if (typings.individuals() == 0) throw InputError(name, number, "the table holds no individuals after its header");
  return assemble(read.names(), typings, names, reading, options, missing, keepGenoText, memory,
                  read.warnings());
}

bool looksLikeGlLine(std::string_view line) { return line.find_first_of("%*^") != std::string_view::npos; }

bool looksLikeHlaTableHeader(std::string_view line) {
  const std::vector<std::string_view> header = cellsOf(line, line.find('\t') != std::string_view::npos ? '\t' : ',');
  // Every other input is told apart here, at its first cell, without the
  // exception tableLoci would throw: the first exception of a statically
  // linked program sorts the unwind tables of the whole program (about a
  // millisecond, a third of a run on a small genotype file).
  if (header.empty() || (header.front() != "id" && header.front() != "ID" && header.front() != "Id")) return false;
  try {
    tableLoci(header, {}, 0);
    return true;
  } catch (const InputError&) {
    return false;
  }
}

}  // namespace hapfreq
