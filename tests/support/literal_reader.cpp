// The genotype reader as first written: one character at a time through the
// stream, a std::string per line. The tests hold the fast reader to it:
// same classes, same counts, same messages on every input.
#include "literal_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "base/errors.hpp"

namespace hapfreq::literal {


namespace {

// White space as the C library's scanner skips it.
bool isScanSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Characters of the stream with each CR LF read as one LF, counting lines.
class TextCursor {
 public:
  explicit TextCursor(std::istream& in) : buffer_(in.rdbuf()) {}

  int peek() {
    if (pending_ == kNone) pending_ = fetch();
    return pending_;
  }
  int get() {
    const int c = peek();
    pending_ = kNone;
    if (c == '\n') ++line_;
    if (c != kEof) lastWasNewline_ = c == '\n';
    return c;
  }
  long line() const { return line_; }
  // The line a message about the end of the file should name: the last one.
  long lineAtEnd() const { return lastWasNewline_ && line_ > 1 ? line_ - 1 : line_; }

  void skipSpace() {
    while (isScanSpace(peek())) get();
  }

  // The rest of the current line, newline included; false at end of input.
  bool readLine(std::string& text) {
    text.clear();
    while (true) {
      const int c = get();
      if (c == kEof) return !text.empty();
      text.push_back(static_cast<char>(c));
      if (c == '\n') return true;
    }
  }

  static constexpr int kEof = std::char_traits<char>::eof();

 private:
  static constexpr int kNone = -2;

  int fetch() {
    if (buffer_ == nullptr) return kEof;
    int c = buffer_->sbumpc();
    if (c == '\r' && buffer_->sgetc() == '\n') c = buffer_->sbumpc();
    return c;
  }

  std::streambuf* buffer_;
  int pending_ = kNone;
  long line_ = 1;
  bool lastWasNewline_ = false;
};

enum class ParseStatus { Ok, NoDigits, OutOfRange };

// "%d" on one token: leading space, an optional sign, the digits; whatever
// follows the digits is ignored.
ParseStatus parseInt(std::string_view token, int& value) {
  std::size_t i = 0;
  while (i < token.size() && isScanSpace(static_cast<unsigned char>(token[i]))) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  const std::size_t digitsStart = i;
  std::int64_t magnitude = 0;
  bool overflow = false;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (token[i] - '0');
    if (magnitude > std::int64_t{1} << 31) {
      overflow = true;
      magnitude = std::int64_t{1} << 31;
    }
  }
  if (i == digitsStart) return ParseStatus::NoDigits;
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (overflow || signedValue > INT32_MAX || signedValue < INT32_MIN) return ParseStatus::OutOfRange;
  value = static_cast<int>(signedValue);
  return ParseStatus::Ok;
}

std::string shown(std::string_view token) {
  constexpr std::size_t kMaxShown = 40;
  std::string out;
  for (const char c : token.substr(0, kMaxShown)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out.push_back(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
  if (token.size() > kMaxShown) out += "...";
  return "'" + out + "'";
}

// Tokens of one line, taken one at a time as the reader needs them.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}
  bool next(std::string_view& token) {
    while (pos_ < text_.size() && isDelimiter(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return false;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !isDelimiter(text_[pos_])) ++pos_;
    token = text_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

class Reader {
 public:
  Reader(std::istream& in, const std::string& fileName, MissingAlleles missing)
      : in_(in), cursor_(in), file_(fileName), missing_(missing) {}

  GenotypeData read() {
    GenotypeData data;
    data.nloci = scanCount("the locus count");
    if (data.nloci < 1) fail(countLine_, "the locus count is " + std::to_string(data.nloci) + "; it must be at least 1");
    cursor_.skipSpace();
    readAlleleCounts(data);
    data.nSample = scanCount("the individual count");
    if (data.nSample < 0) fail(countLine_, "the individual count is " + std::to_string(data.nSample) + "; it must not be negative");
    cursor_.skipSpace();
    readGenotypeLines(data);
    return data;
  }

 private:
  [[noreturn]] void fail(long line, const std::string& what) const { throw InputError(file_, line, what); }

  void checkStream() const {
    if (in_.bad()) throw FileError("cannot read '" + file_ + "'");
  }

  // An integer as "%d\n" scans it: leading white space, sign and digits.
  int scanCount(const char* what) {
    cursor_.skipSpace();
    countLine_ = cursor_.line();
    std::string token;
    while (cursor_.peek() != TextCursor::kEof && !isScanSpace(cursor_.peek())) {
      const int c = cursor_.peek();
      const bool accept = (c >= '0' && c <= '9') || (token.empty() && (c == '+' || c == '-'));
      if (!accept) break;
      token.push_back(static_cast<char>(cursor_.get()));
      if (token.size() > 64) break;
    }
    checkStream();
    int value = 0;
    switch (parseInt(token, value)) {
      case ParseStatus::Ok:
        return value;
      case ParseStatus::OutOfRange:
        fail(countLine_, std::string(what) + " " + shown(token) + " does not fit in 32 bits");
      case ParseStatus::NoDigits:
        break;
    }
    if (cursor_.peek() == TextCursor::kEof && token.empty()) {
      fail(cursor_.lineAtEnd(), std::string("the file ends before ") + what);
    }
    std::string found = token;
    while (cursor_.peek() != TextCursor::kEof && !isScanSpace(cursor_.peek()) && found.size() < 41) {
      found.push_back(static_cast<char>(cursor_.get()));
    }
    fail(countLine_, std::string(what) + " " + shown(found) + " is not a number");
  }

  int tokenValue(std::string_view token, long line, const std::string& what) const {
    int value = 0;
    switch (parseInt(token, value)) {
      case ParseStatus::Ok:
        return value;
      case ParseStatus::OutOfRange:
        fail(line, what + " " + shown(token) + " does not fit in 32 bits");
      case ParseStatus::NoDigits:
        break;
    }
    fail(line, what + " " + shown(token) + " is not a number");
  }

  void readAlleleCounts(GenotypeData& data) {
    data.allelesLine = static_cast<int>(cursor_.line());
    std::string text;
    cursor_.readLine(text);
    checkStream();
    Tokenizer tokens(text);
    std::string_view token;
    for (int l = 0; l < data.nloci; ++l) {
      if (!tokens.next(token)) {
        fail(data.allelesLine, "the allele-count line holds " + std::to_string(l) + " counts for " +
                                   std::to_string(data.nloci) + " loci");
      }
      const int count = tokenValue(token, data.allelesLine, "the allele count of locus " + std::to_string(l + 1));
      if (count < 1) {
        fail(data.allelesLine, "locus " + std::to_string(l + 1) + " has " + std::to_string(count) +
                                   " alleles; every locus needs at least 1");
      }
      data.nAllele.push_back(count);
    }
  }

  // Parses a line that defines a new class; false when it has missing data.
  // True when the line is kept: every allele typed, or with missing alleles
  // kept, at least one. A 0 ends the parse when such individuals are left
  // out, whatever follows it.
  bool parseGenotype(const std::string& text, long line, const GenotypeData& data, GenotypeClass& genotype) const {
    genotype.assign(static_cast<std::size_t>(data.nloci), AllelePair{});
    bool typed = false;
    Tokenizer tokens(text);
    std::string_view token;
    for (int l = 0; l < data.nloci; ++l) {
      for (int side = 0; side < 2; ++side) {
        const std::string which = std::string(side == 0 ? "first" : "second") + " allele of locus " + std::to_string(l + 1);
        if (!tokens.next(token)) {
          fail(line, "the genotype line ends before the " + which + " (it needs " +
                         std::to_string(2 * data.nloci) + " alleles)");
        }
        const int allele = tokenValue(token, line, "the " + which);
        if (allele == 0 && missing_ == MissingAlleles::Drop) return false;
        typed = typed || allele != 0;
        if (allele < 0 || allele > data.nAllele[l]) {
          fail(line, "the " + which + " is " + std::to_string(allele) + ", outside 1.." +
                         std::to_string(data.nAllele[l]));
        }
        (side == 0 ? genotype[l].first : genotype[l].second) = allele;
      }
    }
    return typed;
  }

  void readGenotypeLines(GenotypeData& data) {
    std::unordered_map<std::string, int> classOfLine;
    std::string text;
    GenotypeClass genotype;
    for (int i = 0; i < data.nSample; ++i) {
      const long line = cursor_.line();
      if (!cursor_.readLine(text)) {
        checkStream();
        fail(cursor_.lineAtEnd(), "the file ends after " + std::to_string(i) + " of " + std::to_string(data.nSample) +
                       " genotype lines");
      }
      const auto known = classOfLine.find(text);
      if (known != classOfLine.end()) {
        ++data.classCount[known->second];
        data.classOfSample.push_back(ClassId::of(known->second));
        continue;
      }
      if (!parseGenotype(text, line, data, genotype)) {
        data.classOfSample.push_back(ClassId::none());
        continue;
      }
      const int cls = data.nClass();
      classOfLine.emplace(text, cls);
      data.classes.push_back(genotype);
      data.classCount.push_back(1);
      data.classOfSample.push_back(ClassId::of(cls));
    }
    checkStream();
    for (int c = 0; c < data.nClass(); ++c) {
      data.totalCount += data.classCount[c];
      const GenotypeClass& g = data.classes[c];
      const bool complete =
          std::none_of(g.begin(), g.end(), [](const AllelePair& p) { return p.first == 0 || p.second == 0; });
      if (complete) data.completeCount += data.classCount[c];
    }
  }

  std::istream& in_;
  TextCursor cursor_;
  std::string file_;
  MissingAlleles missing_;
  long countLine_ = 1;
};

}  // namespace

GenotypeData readGenotypesLiterally(std::istream& in, const std::string& fileName, MissingAlleles missing) {
  return Reader(in, fileName, missing).read();
}

}  // namespace hapfreq::literal
