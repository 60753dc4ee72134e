#include "io/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include <unistd.h>
#include <zlib.h>

#include "hapfreq/errors.hpp"
#include "io/hla_input.hpp"
#include "io/hla_names.hpp"
#include "io/text_lines.hpp"
#include "io/text_source.hpp"

namespace hapfreq {

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A FileError unless the path names something readable other than a
// directory. Nothing is opened: a pipe or FIFO must be read only once, by
// its reader.
void checkReadable(const std::string& path) {
  if (isStandardInput(path)) return;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw FileError("cannot read '" + path + "': it is a directory");
  if (::access(path.c_str(), R_OK) != 0) throw FileError("cannot open '" + path + "': " + std::strerror(errno));
}

// The first line of a regular file that is not blank (inflated when it is
// gzip'd), at most 64 KiB of it; empty when there is none or the file
// cannot be read, which its reader then says.
std::string firstLineOf(const std::string& path) {
  std::error_code ec;
  if (isStandardInput(path) || !std::filesystem::is_regular_file(path, ec)) return {};
  const gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  constexpr std::size_t kMostRead = 64 << 10;
  std::string line;
  char buffer[4096];
  while (line.size() < kMostRead && gzgets(file, buffer, sizeof buffer) != nullptr) {
    line += buffer;
    if (!line.ends_with('\n')) continue;
    if (line.find_first_not_of(" \t\r\n") != std::string::npos) break;
    line.clear();
  }
  gzclose(file);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The table of multiple-allele codes, or none when no file is named.
std::optional<MacTable> macTableOf(const TypingOptions& options, const MemoryBudget& budget) {
  if (options.macFile.empty()) return std::nullopt;
  checkReadable(options.macFile);
  const InputText text = readInputText(options.macFile, budget);
  try {
    return readMacTable(text.view());
  } catch (const HlaNameError& error) {
    // Its messages start "line N: ".
    std::string_view what = error.what();
    long line = 1;
    if (what.starts_with("line ")) {
      const std::size_t colon = what.find(": ");
      line = std::stol(std::string(what.substr(5, colon - 5)));
      what.remove_prefix(colon + 2);
    }
    throw InputError(options.macFile, line, std::string(what));
  }
}

// What a text that is not genotype text may be instead, told by its first
// lines and its name: what the genotype format expects, and the --format
// that would read it, for the message that its locus count is no number.
std::string notGenotypeTextHint(const std::string& path, std::string_view text) {
  std::string hint = "the genotype format starts with the locus count, then a line of allele counts, the individual "
                     "count and a line per individual";
  const std::string_view head = text.substr(0, std::min<std::size_t>(text.size(), 64 << 10));
  const std::string_view first = head.substr(0, head.find('\n'));
  std::error_code ec;
  if (endsWith(path, ".ped")) {
    return hint + "; this looks like a PLINK .ped file, which is read with the .map file beside it, and '" +
           mapPathOf(path) + "' is missing";
  }
  if (withoutByteOrderMark(first).starts_with("##fileformat=VCF")) {
    return hint + "; this text is VCF: read it with --format vcf (or name the file .vcf)";
  }
  // A GL line: an identifier, '%', then loci joined by '^'.
  std::size_t at = 0;
  for (int k = 0; k < 20 && at < head.size(); ++k) {
    const std::size_t end = std::min(head.find('\n', at), head.size());
    const std::string_view lineText = head.substr(at, end - at);
    if (lineText.find('%') != std::string_view::npos && lineText.find('^') != std::string_view::npos) {
      return hint + "; a line with '%' and '^' is a GL line (ID%A*01:01+A*02:01^B*08:01+B*44:02): read the file with "
                    "--format gl";
    }
    at = end + 1;
  }
  if (first.find(',') != std::string_view::npos || first.find('\t') != std::string_view::npos) {
    return hint + "; a table of typings is read with --format hla-table, its header an id column and then two "
                  "columns per locus (id,A.a1,A.a2,B.a1,B.a2)";
  }
  return hint;
}

}  // namespace

std::string mapPathOf(const std::string& pedPath) {
  return std::filesystem::path(pedPath).replace_extension(".map").string();
}

InputFormat detectFormat(const std::string& path) {
  if (endsWith(path, ".vcf") || endsWith(path, ".vcf.gz") || endsWith(path, ".bcf")) return InputFormat::Vcf;
  std::error_code ec;
  if (endsWith(path, ".ped") && std::filesystem::exists(mapPathOf(path), ec)) return InputFormat::Ped;
  const std::string line = firstLineOf(path);
  const std::string_view first = withoutByteOrderMark(line);
  if (looksLikeHlaTableHeader(first)) return InputFormat::HlaTable;
  if (looksLikeGlLine(first)) return InputFormat::Gl;
  return InputFormat::Geno;
}

const char* inputFormatName(InputFormat format) {
  switch (format) {
    case InputFormat::Geno:
      return "geno";
    case InputFormat::Vcf:
      return "vcf";
    case InputFormat::Ped:
      return "ped";
    case InputFormat::Gl:
      return "gl";
    case InputFormat::HlaTable:
      return "hla-table";
    case InputFormat::Auto:
      break;
  }
  return "by extension";
}

InputFormat formatOf(const InputSource& source) {
  return source.format == InputFormat::Auto ? detectFormat(source.path) : source.format;
}

std::vector<std::string> filesRead(const InputSource& source) {
  std::vector<std::string> files{source.path};
  const InputFormat format = formatOf(source);
  if (format == InputFormat::Ped) files.push_back(mapPathOf(source.path));
  if (format == InputFormat::Vcf && !source.region.empty()) {
    for (const char* index : {".tbi", ".csi"}) files.push_back(source.path + index);
  }
  if ((format == InputFormat::Gl || format == InputFormat::HlaTable) && !source.typing.macFile.empty()) {
    files.push_back(source.typing.macFile);
  }
  return files;
}

LoadedInput loadInput(const InputSource& source, bool keepGenoText, const ThreadPool* threads,
                      const MemoryBudget& budget) {
  LoadedInput loaded;
  loaded.format = formatOf(source);
  if (!source.region.empty() && loaded.format != InputFormat::Vcf) {
    throw UsageError("--region works on VCF and BCF input only");
  }
  const std::string name = isStandardInput(source.path) ? "standard input" : source.path;
  if (loaded.format == InputFormat::Geno) {
    checkReadable(source.path);
    // Read once, so that a pipe is read once and --geno-out copies what was
    // read; the text counts against the budget as it arrives.
    const InputText bytes = readInputText(source.path, budget);
    loaded.data = readGenotypes(bytes.view(), name, source.missing, threads, budget, &loaded.warnings,
                                notGenotypeTextHint(source.path, bytes.view()));
    if (keepGenoText) loaded.genoText = std::string(bytes.view());
    for (int l = 0; l < loaded.data.nloci; ++l) loaded.locusNames.push_back("L" + std::to_string(l + 1));
    return loaded;
  }
  if (loaded.format == InputFormat::Gl || loaded.format == InputFormat::HlaTable) {
    checkReadable(source.path);
    const std::optional<MacTable> macs = macTableOf(source.typing, budget);
    const InputText bytes = readInputText(source.path, budget);
    const MacTable* table = macs ? &*macs : nullptr;
    LoadedInput read = loaded.format == InputFormat::Gl
                           ? readGlTypings(bytes.view(), name, source.missing, budget, source.typing, table, keepGenoText)
                           : readHlaTable(bytes.view(), name, source.missing, budget, source.typing, table, keepGenoText);
    read.format = loaded.format;
    return read;
  }
  if (isStandardInput(source.path) && loaded.format == InputFormat::Ped) {
    throw UsageError("PLINK input cannot come from standard input: its .map file lies beside the .ped file");
  }
  if (isStandardInput(source.path) && !source.region.empty()) {
    throw UsageError("--region needs an indexed file, not standard input");
  }
  checkReadable(source.path);
  LoadedInput read = loaded.format == InputFormat::Vcf
                         ? readVcf(source.path, source.region, source.missing, keepGenoText, budget)
                         : readPed(source.path, mapPathOf(source.path), source.missing, keepGenoText, budget);
  read.format = loaded.format;
  return read;
}

namespace {

// RANGE of a region: POS, START-END or START-, positions from 1 with commas
// allowed; an empty `why` when it reads as one.
RegionReading rangeOf(std::string_view text, std::string& why) {
  RegionReading range;
  range.ranged = true;
  const std::size_t dash = text.find('-');
  const std::string_view startText = text.substr(0, dash);
  const std::string_view endText = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);
  const auto position = [](std::string_view digits) {
    std::string plain(digits);
    std::erase(plain, ',');
    return plain.empty() || plain.size() > 12 ? -1LL : std::stoll(plain);
  };
  const auto positionText = [](std::string_view s) { return s.find_first_not_of("0123456789,") == std::string_view::npos; };
  if (startText.empty() || !positionText(startText) || !positionText(endText)) {
    why = "is not a region";
    return range;
  }
  range.begin = position(startText);
  if (range.begin < 1) {
    why = "does not start at a position from 1";
    return range;
  }
  range.end = dash == std::string_view::npos ? range.begin : endText.empty() ? 0 : position(endText);
  if (dash != std::string_view::npos && !endText.empty() && range.end < range.begin) why = "ends before it starts";
  return range;
}

// Text that is meant as a range, right or wrong: digits, commas and dashes.
bool looksLikeRange(std::string_view text) { return text.find_first_not_of("0123456789,-") == std::string_view::npos; }

}  // namespace

std::vector<RegionReading> regionReadings(const std::string& region) {
  const auto bad = [&region](const std::string& why) {
    return UsageError("--region '" + region + "' " + why + "; a region reads like chr6:29000000-33000000");
  };
  std::string why;
  if (!region.empty() && region.front() == '{') {
    const std::size_t close = region.find('}');
    if (close == std::string::npos || close == 1) throw bad("is not a region");
    const std::string contig = region.substr(1, close - 1);
    const std::string_view rest = std::string_view(region).substr(close + 1);
    if (rest.empty()) return {RegionReading{contig}};
    if (rest.front() != ':') throw bad("is not a region");
    RegionReading reading = rangeOf(rest.substr(1), why);
    if (!why.empty()) throw bad(why);
    reading.contig = contig;
    return {reading};
  }
  const std::size_t colon = region.rfind(':');
  if (region.empty() || region.front() == ':') throw bad("is not a region");
  std::vector<RegionReading> readings{RegionReading{region}};
  if (colon == std::string::npos) return readings;
  const std::string_view tail = std::string_view(region).substr(colon + 1);
  if (!looksLikeRange(tail)) return readings;
  RegionReading reading = rangeOf(tail, why);
  if (!why.empty()) throw bad(why);
  reading.contig = region.substr(0, colon);
  readings.push_back(reading);
  return readings;
}
}  // namespace hapfreq
