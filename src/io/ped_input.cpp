// PLINK text input: a .ped file of samples (six leading columns, then two
// allele columns per variant, 0 for missing) and its .map of variants.
//
// The .ped is read in place, line by line: each allele label is given a
// provisional code per variant as it is first seen, and each sample's codes
// go straight into the genotype classes. Once every label is known, codes
// become the labels' ranks in byte order, which leaves the classes and
// their order as they were (a renumbering within each variant).
#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>

#include "hapfreq/errors.hpp"
#include "io/input.hpp"
#include "io/text_source.hpp"

namespace hapfreq {

namespace {

// White space as a stream's >> skips it in the C locale.
bool isStreamSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The lines of a text as std::getline splits it: at each newline, with a
// last line only where text follows the last newline.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    ++number_;
    return true;
  }
  long number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  long number_ = 0;
};

// The whitespace-separated tokens of a line, into `tokens`.
void tokenize(std::string_view line, std::vector<std::string_view>& tokens) {
  tokens.clear();
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && isStreamSpace(line[i])) ++i;
    if (i == line.size()) return;
    const std::size_t start = i;
    while (i < line.size() && !isStreamSpace(line[i])) ++i;
    tokens.push_back(line.substr(start, i - start));
  }
}

std::vector<std::string> readMap(const std::string& path, ReadingMemory& memory) {
  const InputText text = readInputText(path);
  memory.hold(text.view().size());
  std::vector<std::string> names;
  std::vector<std::string_view> t;
  LineSplitter lines(text.view());
  std::string_view line;
  while (lines.next(line)) {
    if (blank(line)) continue;
    tokenize(line, t);
    if (t.size() < 3) throw InputError(path, lines.number(), "a .map line needs chromosome, variant ID and position");
    memory.hold(ReadingMemory::stringBytes(t[1].size()) * 2);  // with the room of the vector's growth
    names.emplace_back(t[1]);
  }
  if (names.empty()) throw InputError(path, lines.number(), "the .map file lists no variants");
  memory.release(text.view().size());
  return names;
}

// The labels of one variant in the order they are first seen; a label's
// code is its place in that order, from 1.
class VariantLabels {
 public:
  int codeOf(std::string_view label, ReadingMemory& memory) {
    if (index_.empty()) {
      for (std::size_t i = 0; i < labels_.size(); ++i) {
        if (labels_[i] == label) return static_cast<int>(i) + 1;
      }
    } else if (const auto found = index_.find(label); found != index_.end()) {
      return found->second;
    }
    return added(label, memory);
  }
  const std::vector<std::string>& labels() const { return labels_; }

 private:
  // Variants hold a handful of labels, found by looking at each; one with
  // many (multi-allelic codes) gets an index.
  static constexpr std::size_t kScanned = 16;
  static constexpr std::uint64_t kIndexEntryBytes = 96;

  int added(std::string_view label, ReadingMemory& memory) {
    memory.hold(ReadingMemory::stringBytes(label.size()) * 2 + kIndexEntryBytes);
    labels_.emplace_back(label);
    const int code = static_cast<int>(labels_.size());
    if (!index_.empty()) {
      index_.emplace(labels_.back(), code);
    } else if (labels_.size() > kScanned) {
      for (std::size_t i = 0; i < labels_.size(); ++i) index_.emplace(labels_[i], static_cast<int>(i) + 1);
    }
    return code;
  }

  std::vector<std::string> labels_;
  std::map<std::string, int, std::less<>> index_;
};

}  // namespace

LoadedInput readPed(const std::string& pedPath, const std::string& mapPath, MissingAlleles missing,
                    bool keepGenoText, const MemoryBudget& budget) {
  ReadingMemory memory(budget, "reading " + pedPath);
  LoadedInput out;
  out.format = InputFormat::Ped;
  out.locusNames = readMap(mapPath, memory);
  const std::size_t variants = out.locusNames.size();

  // Read in place: the mapped (or inflated) text is what reading holds most,
  // counted as it arrives beside what the .map took.
  const InputText text = readInputText(pedPath, MemoryBudget{budget.limit, budget.held + memory.held()});
  const std::string_view bytes = text.view();
  memory.hold(bytes.size());
  // Room for as many samples as the text can hold: a line of the .map's
  // variants takes at least two bytes a column.
  const std::size_t lineCount = std::min<std::size_t>(
      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1, bytes.size() / (12 + 4 * variants) + 1);
  std::vector<VariantLabels> labels(variants);
  memory.hold(variants * sizeof(VariantLabels));
  GenotypeClassBuilder builder(static_cast<int>(variants), missing, keepGenoText, lineCount, memory);
  out.sampleIds.reserve(lineCount);
  memory.hold(variants * sizeof(AllelePair) + (6 + 2 * variants) * sizeof(std::string_view));
  std::vector<AllelePair> row(variants);
  std::vector<std::string_view> t;
  t.reserve(6 + 2 * variants);
  const auto code = [&](std::size_t v, std::string_view label) {
    return label == "0" ? 0 : labels[v].codeOf(label, memory);
  };
  LineSplitter lines(bytes);
  std::string_view line;
  while (lines.next(line)) {
    if (blank(line)) continue;
    tokenize(line, t);
    if (t.size() != 6 + 2 * variants) {
      throw InputError(pedPath, lines.number(),
                       "the line has " + std::to_string(t.size() < 6 ? 0 : t.size() - 6) +
                           " allele columns after its six leading columns; the .map lists " +
                           std::to_string(variants) + " variants, which need " + std::to_string(2 * variants));
    }
    if (out.sampleIds.size() >= static_cast<std::size_t>(INT32_MAX)) {
      throw InputError(pedPath, lines.number(), "more than 2147483647 samples; a run can hold no more");
    }
    if (out.sampleIds.size() == out.sampleIds.capacity()) {
      memory.hold(out.sampleIds.size() * sizeof(std::string));  // the vector's growth beyond its room
    }
    memory.hold(ReadingMemory::stringBytes(t[1].size()));
    out.sampleIds.emplace_back(t[1]);
    for (std::size_t v = 0; v < variants; ++v) row[v] = {code(v, t[6 + 2 * v]), code(v, t[7 + 2 * v])};
    builder.add(row);
  }

  // Alleles of each variant are numbered in byte order of their labels, so
  // the numbering does not depend on the order of the samples.
  std::vector<int> nAllele(variants);
  std::vector<std::vector<int>> numberOfCode(variants);
  for (std::size_t v = 0; v < variants; ++v) {
    const std::vector<std::string>& seen = labels[v].labels();
    std::vector<int> order(seen.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&seen](int a, int b) { return seen[a] < seen[b]; });
    numberOfCode[v].assign(seen.size() + 1, 0);
    std::vector<std::string> ordered;
    ordered.reserve(seen.size());
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      numberOfCode[v][static_cast<std::size_t>(order[rank]) + 1] = static_cast<int>(rank) + 1;
      ordered.push_back(seen[static_cast<std::size_t>(order[rank])]);
    }
    // A variant without any called allele still needs one allele to count.
    nAllele[v] = std::max(static_cast<int>(seen.size()), 1);
    if (ordered.empty()) ordered.emplace_back("0");
    out.alleleLabels.push_back(std::move(ordered));
    labels[v] = {};
  }
  builder.renumber(numberOfCode);
  if (keepGenoText) out.genoText = builder.text(nAllele);
  out.data = builder.finish(std::move(nAllele));
  return out;
}

}  // namespace hapfreq
