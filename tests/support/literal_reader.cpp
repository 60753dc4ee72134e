// The genotype format read a second time, plainly, from its description
// alone: the whole text in one string with every CR LF made LF first, the
// header's counts and the genotype lines cut out by position, and every
// number read by the standard library's stream extraction. It shares no
// code with the fast reader, so the two agree only where both read the
// format as it is written down: the same classes, counts, order and
// messages.
#include "literal_reader.hpp"

#include <algorithm>
#include <iomanip>
#include <iterator>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "hapfreq/errors.hpp"

namespace hapfreq::literal {

namespace {

// Every CR LF of the text read as one LF; a CR alone is kept as it is.
std::string withPlainNewlines(const std::string& raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const bool crBeforeLf = raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
    if (!crBeforeLf) text.push_back(raw[i]);
  }
  return text;
}

// White space as a number's reading skips it (the C library's set).
bool isWhite(char c) { return std::isspace(c, std::locale::classic()); }

// What separates the tokens of a line: blanks, tabs, and its newline.
bool separatesTokens(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

enum class Number { Read, NotANumber, TooLarge };

// A number at the start of `token`: white space before it skipped, an
// optional sign, decimal digits; what follows the digits is not looked at.
// The stream's extraction of an int says whether the digits fit: on
// failure it leaves 0 when there were none and the nearest limit when they
// do not fit.
Number readNumber(const std::string& token, int& value) {
  std::istringstream in(token);
  in.imbue(std::locale::classic());
  int read = 0;
  in >> read;
  if (!in.fail()) {
    value = read;
    return Number::Read;
  }
  return read == 0 ? Number::NotANumber : Number::TooLarge;
}

// A token as a message quotes it: printable ASCII as it is, any other byte
// as \xNN, and no more than its first 40 characters.
std::string quoted(const std::string& token) {
  constexpr std::size_t kShown = 40;
  std::ostringstream out;
  out << '\'';
  for (std::size_t i = 0; i < std::min(token.size(), kShown); ++i) {
    const auto byte = static_cast<unsigned char>(token[i]);
    if (byte >= 0x20 && byte <= 0x7e) {
      out << token[i];
    } else {
      out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(byte) << std::dec;
    }
  }
  if (token.size() > kShown) out << "...";
  out << '\'';
  return out.str();
}

// The tokens of one line, in order.
std::vector<std::string> tokensOf(const std::string& line) {
  std::vector<std::string> tokens;
  std::string current;
  for (const char c : line) {
    if (!separatesTokens(c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      tokens.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

class Reader {
 public:
  Reader(std::string text, const std::string& fileName, MissingAlleles missing)
      : text_(withPlainNewlines(text)), file_(fileName), missing_(missing) {}

  GenotypeData read() {
    GenotypeData data;
    long line = 0;
    data.nloci = headerCount("the locus count", line);
    if (data.nloci < 1) fail(line, "the locus count is " + std::to_string(data.nloci) + "; it must be at least 1");
    skipWhite();
    readAlleleCounts(data);
    data.nSample = headerCount("the individual count", line);
    if (data.nSample < 0) {
      fail(line, "the individual count is " + std::to_string(data.nSample) + "; it must not be negative");
    }
    skipWhite();
    readGenotypeLines(data);
    return data;
  }

 private:
  [[noreturn]] void fail(long line, const std::string& what) const { throw InputError(file_, line, what); }

  // Lines are counted by their newlines: a position lies on line 1 plus
  // the number of newlines before it.
  long lineAt(std::size_t position) const {
    return 1 + std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(position), '\n');
  }

  // The file's last line, which a message about its end names: a final
  // newline ends the last line rather than starting one.
  long lastLine() const {
    const long newlines = std::count(text_.begin(), text_.end(), '\n');
    const bool unterminated = !text_.empty() && text_.back() != '\n';
    return std::max(1L, newlines + (unterminated ? 1 : 0));
  }

  void skipWhite() {
    while (at_ < text_.size() && isWhite(text_[at_])) ++at_;
  }

  // The rest of the current line, its newline included (none on a last
  // line without one).
  std::string restOfLine() {
    const std::size_t newline = text_.find('\n', at_);
    const std::size_t end = newline == std::string::npos ? text_.size() : newline + 1;
    std::string line = text_.substr(at_, end - at_);
    at_ = end;
    return line;
  }

  // A count of the header: white space (newlines too) before it, then a
  // sign and digits. It ends at its last digit, so what follows is read as
  // the next field.
  int headerCount(const std::string& what, long& line) {
    skipWhite();
    if (at_ == text_.size()) fail(lastLine(), "the file ends before " + what);
    line = lineAt(at_);
    std::size_t end = at_;
    if (text_[end] == '+' || text_[end] == '-') ++end;
    while (end < text_.size() && isDecimalDigit(text_[end])) ++end;
    const std::string count = text_.substr(at_, end - at_);
    int value = 0;
    switch (readNumber(count, value)) {
      case Number::Read:
        at_ = end;
        return value;
      case Number::TooLarge:
        fail(line, what + " " + quoted(count) + " does not fit in 32 bits");
      case Number::NotANumber:
        break;
    }
    // The message shows the whole word that stands where the count should.
    std::size_t wordEnd = at_;
    while (wordEnd < text_.size() && !isWhite(text_[wordEnd])) ++wordEnd;
    fail(line, what + " " + quoted(text_.substr(at_, wordEnd - at_)) + " is not a number");
  }

  int tokenNumber(const std::string& token, long line, const std::string& what) const {
    int value = 0;
    switch (readNumber(token, value)) {
      case Number::Read:
        return value;
      case Number::TooLarge:
        fail(line, what + " " + quoted(token) + " does not fit in 32 bits");
      case Number::NotANumber:
        break;
    }
    fail(line, what + " " + quoted(token) + " is not a number");
  }

  // One count per locus; tokens beyond them are never read.
  void readAlleleCounts(GenotypeData& data) {
    const long line = lineAt(at_);
    data.allelesLine = static_cast<int>(line);
    const std::vector<std::string> tokens = tokensOf(restOfLine());
    for (int l = 0; l < data.nloci; ++l) {
      if (static_cast<std::size_t>(l) == tokens.size()) {
        fail(line, "the allele-count line holds " + std::to_string(l) + " counts for " + std::to_string(data.nloci) +
                       " loci");
      }
      const std::string locus = std::to_string(l + 1);
      const int count = tokenNumber(tokens[static_cast<std::size_t>(l)], line, "the allele count of locus " + locus);
      if (count < 1) {
        fail(line, "locus " + locus + " has " + std::to_string(count) + " alleles; every locus needs at least 1");
      }
      data.nAllele.push_back(count);
    }
  }

  // The alleles of one genotype line, locus by locus, first then second;
  // nothing when the individual is left out: at its first 0 when missing
  // alleles are dropped (what follows is not read), or when no allele at
  // all is typed.
  std::optional<GenotypeClass> genotypeOf(const std::string& text, long line, const GenotypeData& data) const {
    const std::vector<std::string> tokens = tokensOf(text);
    GenotypeClass genotype(static_cast<std::size_t>(data.nloci));
    bool anyTyped = false;
    for (int l = 0; l < data.nloci; ++l) {
      for (const bool first : {true, false}) {
        const std::size_t t = 2 * static_cast<std::size_t>(l) + (first ? 0 : 1);
        const std::string which = std::string(first ? "first" : "second") + " allele of locus " + std::to_string(l + 1);
        if (t >= tokens.size()) {
          fail(line, "the genotype line ends before the " + which + " (it needs " + std::to_string(2 * data.nloci) +
                         " alleles)");
        }
        const int allele = tokenNumber(tokens[t], line, "the " + which);
        if (allele == 0 && missing_ == MissingAlleles::Drop) return std::nullopt;
        if (allele < 0 || allele > data.nAllele[static_cast<std::size_t>(l)]) {
          fail(line, "the " + which + " is " + std::to_string(allele) + ", outside 1.." +
                         std::to_string(data.nAllele[static_cast<std::size_t>(l)]));
        }
        anyTyped = anyTyped || allele != 0;
        (first ? genotype[static_cast<std::size_t>(l)].first : genotype[static_cast<std::size_t>(l)].second) = allele;
      }
    }
    if (!anyTyped) return std::nullopt;
    return genotype;
  }

  // One line per individual; lines equal byte for byte (newline included)
  // are one class, numbered in order of first occurrence.
  void readGenotypeLines(GenotypeData& data) {
    std::unordered_map<std::string, std::optional<int>> classOfText;
    long line = lineAt(at_);
    for (int i = 0; i < data.nSample; ++i, ++line) {
      if (at_ == text_.size()) {
        fail(lastLine(), "the file ends after " + std::to_string(i) + " of " + std::to_string(data.nSample) +
                             " genotype lines");
      }
      const std::string text = restOfLine();
      auto known = classOfText.find(text);
      if (known == classOfText.end()) {
        std::optional<int> cls;
        if (const std::optional<GenotypeClass> genotype = genotypeOf(text, line, data)) {
          cls = data.nClass();
          data.classes.push_back(*genotype);
          data.classCount.push_back(0);
        }
        known = classOfText.emplace(text, cls).first;
      }
      if (!known->second) {
        data.classOfSample.push_back(ClassId::none());
        continue;
      }
      ++data.classCount[static_cast<std::size_t>(*known->second)];
      data.classOfSample.push_back(ClassId::of(*known->second));
    }
    for (int c = 0; c < data.nClass(); ++c) {
      const GenotypeClass& g = data.classes[static_cast<std::size_t>(c)];
      const int count = data.classCount[static_cast<std::size_t>(c)];
      data.totalCount += count;
      const bool typedThrough =
          std::all_of(g.begin(), g.end(), [](const AllelePair& p) { return p.first != 0 && p.second != 0; });
      if (typedThrough) data.completeCount += count;
    }
  }

  std::string text_;
  std::size_t at_ = 0;
  std::string file_;
  MissingAlleles missing_;
};

}  // namespace

GenotypeData readGenotypesLiterally(std::istream& in, const std::string& fileName, MissingAlleles missing) {
  std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw FileError("cannot read '" + fileName + "'");
  return Reader(std::move(raw), fileName, missing).read();
}

}  // namespace hapfreq::literal
