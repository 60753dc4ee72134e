#include "io/genotype_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>

#include "hapfreq/errors.hpp"
#include "base/thread_pool.hpp"
#include "model/genotype_constraint.hpp"

namespace hapfreq {

namespace {

// White space as the C library's scanner skips it.
bool isScanSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One line of the text without its newline (LF, or CR LF); `terminated`
// tells whether it had one, since the last line may lack it.
struct LineText {
  std::string_view content;
  bool terminated = false;

  bool operator==(const LineText&) const = default;
};

// The characters of the text with each CR LF read as one LF, counting lines.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  static constexpr int kEof = -1;

  int peek() const {
    if (pos_ >= text_.size()) return kEof;
    const int c = static_cast<unsigned char>(text_[pos_]);
    if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') return '\n';
    return c;
  }
  int get() {
    const int c = peek();
    if (c == kEof) return c;
    pos_ += c == '\n' && text_[pos_] == '\r' ? 2 : 1;
    if (c == '\n') ++line_;
    lastWasNewline_ = c == '\n';
    return c;
  }
  long line() const { return line_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return text_.size() - pos_; }
  // Moves past `count` lines read elsewhere from the current position, the
  // last of them `last`, as that many readLine() calls would.
  void passLines(std::size_t count, const LineText& last) {
    if (count == 0) return;
    const char* end = last.content.data() + last.content.size();
    if (last.terminated) end += *end == '\r' ? 2 : 1;
    pos_ = static_cast<std::size_t>(end - text_.data());
    line_ += static_cast<long>(last.terminated ? count : count - 1);
    lastWasNewline_ = last.terminated;
  }
  // The line a message about the end of the file should name: the last one.
  long lineAtEnd() const { return lastWasNewline_ && line_ > 1 ? line_ - 1 : line_; }

  void skipSpace() {
    while (isScanSpace(peek())) get();
  }

  // The rest of the current line; false at the end of the text.
  bool readLine(LineText& line) {
    if (pos_ >= text_.size()) return false;
    const char* start = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', left));
    if (newline == nullptr) {
      line = {std::string_view(start, left), false};
      pos_ = text_.size();
      lastWasNewline_ = false;
      return true;
    }
    std::size_t length = static_cast<std::size_t>(newline - start);
    pos_ += length + 1;
    if (length > 0 && start[length - 1] == '\r') --length;
    line = {std::string_view(start, length), true};
    ++line_;
    lastWasNewline_ = true;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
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

// A token parseInt reads with characters after its digits ("02:01" as 2):
// most likely an HLA allele name in a file meant for another format.
bool hasTextAfterDigits(std::string_view token) {
  std::size_t i = 0;
  while (i < token.size() && isScanSpace(static_cast<unsigned char>(token[i]))) ++i;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  const std::size_t digitsStart = i;
  while (i < token.size() && isDigit(token[i])) ++i;
  return i > digitsStart && i < token.size();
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

// The leading loci of a genotype line written the way panels of SNPs nearly
// always are, "1 2 2 1 ...": two typed single-digit alleles within their
// locus's count, each followed by one space. Such loci are stored in `out`
// four bytes at a time, and `p` moves past them; the number of tokens read
// (two per locus) is returned, and the general parse goes on from there
// with whatever does not fit the pattern (a missing or many-digit allele,
// other blanks, the line's last allele, a fault). Each locus taken here is
// one the general parse reads the same way, so the result, and any message
// about the rest of the line, is the same.
int readPlainLoci(const char*& p, const char* end, int tokens, const int* alleleCount, AllelePair* out) {
  while (p < end && isDelimiter(*p)) ++p;
  int t = 0;
  for (; t + 2 <= tokens && end - p >= 4; t += 2) {
    const unsigned first = static_cast<unsigned char>(p[0]) - static_cast<unsigned>('1');
    const unsigned second = static_cast<unsigned char>(p[2]) - static_cast<unsigned>('1');
    // The alleles less one: a 0 or a non-digit wraps past 8.
    if (first > 8 || second > 8 || p[1] != ' ' || p[3] != ' ') break;
    const auto count = static_cast<unsigned>(alleleCount[t / 2]);
    if (first >= count || second >= count) break;
    out[t / 2] = AllelePair{static_cast<int>(first) + 1, static_cast<int>(second) + 1};
    p += 4;
  }
  return t;
}

std::string alleleName(int locus, int side) {
  return std::string(side == 0 ? "first" : "second") + " allele of locus " + std::to_string(locus + 1);
}

// A hash of the line's bytes, eight at a time; equal hashes are told apart
// by comparing the lines.
std::size_t lineHash(const LineText& line) {
  const std::string_view text = line.content;
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (text.size() * 2 + (line.terminated ? 1 : 0));
  const auto mix = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    mix(word);
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    mix(word);
  }
  h = (h ^ (h >> 31)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// The distinct lines of the file in order of first occurrence: an open
// addressing table over their hashes, found without a string per line.
class DistinctLines {
 public:
  explicit DistinctLines(std::size_t lines) {
    std::size_t capacity = 16;
    while (capacity < 2 * lines) capacity *= 2;
    slots_.assign(capacity, kEmpty);
  }

  // The number of the line's text among the distinct ones, a new one when
  // it was not seen before.
  std::uint32_t numberOf(const LineText& line, std::size_t hash) {
    std::size_t slot = hash & (slots_.size() - 1);
    while (true) {
      const std::uint32_t known = slots_[slot];
      if (known == kEmpty) break;
      if (hashes_[known] == hash && firsts_[known] == line) return known;
      slot = (slot + 1) & (slots_.size() - 1);
    }
    const auto number = static_cast<std::uint32_t>(firsts_.size());
    slots_[slot] = number;
    firsts_.push_back(line);
    hashes_.push_back(hash);
    return number;
  }

  std::size_t count() const { return firsts_.size(); }
  const LineText& text(std::uint32_t number) const { return firsts_[number]; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  std::vector<std::uint32_t> slots_;
  std::vector<LineText> firsts_;
  std::vector<std::size_t> hashes_;
};

// What a distinct line holds: a class, an individual left out, or an error.
struct ParsedLine {
  enum class Kind : std::uint8_t { Kept, Left, Malformed };
  Kind kind = Kind::Left;
  // Alleles read with text after their digits (beside `kind`, so that a
  // line's parse is no larger for it).
  std::uint32_t textAfterDigits = 0;
  GenotypeClass genotype;
  std::exception_ptr error;
};

class Reader {
 public:
  Reader(std::string_view text, const std::string& fileName, MissingAlleles missing, const ThreadPool* threads,
         const MemoryBudget& budget, std::vector<std::string>* warnings, std::string notGenotypeText,
         ReadingPieces pieces)
      : text_(text),
        cursor_(text),
        file_(fileName),
        missing_(missing),
        threads_(threads),
        budget_(budget),
        warnings_(warnings),
        notGenotypeText_(std::move(notGenotypeText)),
        pieces_(pieces) {}

  GenotypeData read() {
    GenotypeData data;
    data.nloci = scanCount("the locus count", notGenotypeText_);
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

  // An integer as "%d\n" scans it: leading white space, sign and digits.
  // `hint` follows the message when there is no number at all.
  int scanCount(const char* what, const std::string& hint = {}) {
    cursor_.skipSpace();
    countLine_ = cursor_.line();
    // Every digit is read, as "%d" reads them: leading zeros are dropped
    // (a count may be padded with any number of them), and digits past 64
    // are not kept, the count being out of range by then anyway.
    std::string token;
    std::string written;  // as messages quote it
    bool leadingZeros = false;
    const auto digitsKept = [&token] { return !token.empty() && token.back() >= '0' && token.back() <= '9'; };
    while (cursor_.peek() != TextCursor::kEof && !isScanSpace(cursor_.peek())) {
      const int c = cursor_.peek();
      const bool digit = c >= '0' && c <= '9';
      const bool sign = token.empty() && !leadingZeros && (c == '+' || c == '-');
      if (!digit && !sign) break;
      cursor_.get();
      if (written.size() <= 64) written.push_back(static_cast<char>(c));
      if (c == '0' && !digitsKept()) {
        leadingZeros = true;
        continue;
      }
      if (token.size() <= 64) token.push_back(static_cast<char>(c));
    }
    if (leadingZeros && !digitsKept()) token.push_back('0');
    int value = 0;
    switch (parseInt(token, value)) {
      case ParseStatus::Ok:
        return value;
      case ParseStatus::OutOfRange:
        fail(countLine_, std::string(what) + " " + shown(written) + " does not fit in 32 bits");
      case ParseStatus::NoDigits:
        break;
    }
    if (cursor_.peek() == TextCursor::kEof && token.empty()) {
      fail(cursor_.lineAtEnd(), std::string("the file ends before ") + what);
    }
    std::string found = written;
    while (cursor_.peek() != TextCursor::kEof && !isScanSpace(cursor_.peek()) && found.size() < 41) {
      found.push_back(static_cast<char>(cursor_.get()));
    }
    fail(countLine_, std::string(what) + " " + shown(found) + " is not a number" + (hint.empty() ? "" : "; " + hint));
  }

  // Messages are built only when a token is wrong: lines are parsed by the
  // million.
  template <typename What>
  int tokenValue(std::string_view token, long line, const What& what) const {
    int value = 0;
    switch (parseInt(token, value)) {
      case ParseStatus::Ok:
        return value;
      case ParseStatus::OutOfRange:
        fail(line, what() + " " + shown(token) + " does not fit in 32 bits");
      case ParseStatus::NoDigits:
        break;
    }
    fail(line, what() + " " + shown(token) + " is not a number");
  }

  void readAlleleCounts(GenotypeData& data) {
    data.allelesLine = static_cast<int>(cursor_.line());
    LineText text;
    cursor_.readLine(text);
    Tokenizer tokens(text.content);
    std::string_view token;
    for (int l = 0; l < data.nloci; ++l) {
      if (!tokens.next(token)) {
        fail(data.allelesLine, "the allele-count line holds " + std::to_string(l) + " counts for " +
                                   std::to_string(data.nloci) + " loci");
      }
      const int count = tokenValue(token, data.allelesLine,
                                   [l] { return "the allele count of locus " + std::to_string(l + 1); });
      if (count < 1) {
        fail(data.allelesLine, "locus " + std::to_string(l + 1) + " has " + std::to_string(count) +
                                   " alleles; every locus needs at least 1");
      }
      data.nAllele.push_back(count);
    }
  }

  // Parses the line of a new class; Left when it has missing data that is
  // left out, or nothing typed. A 0 ends the parse when such individuals are
  // left out, whatever follows it.
  ParsedLine::Kind parseGenotype(std::string_view text, long line, const GenotypeData& data,
                                 GenotypeClass& genotype, std::uint32_t& textAfterDigits) const {
    genotype.assign(static_cast<std::size_t>(data.nloci), AllelePair{});
    // Locals the compiler can keep in registers: lines are parsed by the
    // hundred thousand, tokens by the hundred million.
    const int* const alleleCount = data.nAllele.data();
    AllelePair* const out = genotype.data();
    const int tokens = 2 * data.nloci;
    const bool dropMissing = missing_ == MissingAlleles::Drop;
    const char* p = text.data();
    const char* const end = p + text.size();
    int t = readPlainLoci(p, end, tokens, alleleCount, out);
    bool typed = t > 0;
    for (; t < tokens; ++t) {
      while (p < end && isDelimiter(*p)) ++p;
      if (p == end) failShort(line, t, data.nloci);
      // Nearly every token is a few plain digits, most often one: read those
      // at once, and leave signs, leading blanks and trailing text to the
      // full parse.
      const char* const start = p;
      int allele = 0;
      if (isDigit(*p) && (p + 1 == end || isDelimiter(p[1]))) {
        allele = *p++ - '0';
      } else {
        while (p < end && isDigit(*p) && p - start < 9) allele = allele * 10 + (*p++ - '0');
        if (p == start || (p < end && !isDelimiter(*p))) {
          while (p < end && !isDelimiter(*p)) ++p;
          const std::string_view token(start, static_cast<std::size_t>(p - start));
          allele = tokenValue(token, line, [t] { return "the " + alleleName(t / 2, t % 2); });
          if (hasTextAfterDigits(token)) ++textAfterDigits;
        }
      }
      if (allele == 0 && dropMissing) return ParsedLine::Kind::Left;
      typed = typed || allele != 0;
      if (allele < 0 || allele > alleleCount[t / 2]) failRange(line, t, allele, alleleCount[t / 2]);
      (t % 2 == 0 ? out[t / 2].first : out[t / 2].second) = allele;
    }
    return typed ? ParsedLine::Kind::Kept : ParsedLine::Kind::Left;
  }

  [[noreturn]] void failShort(long line, int token, int loci) const {
    fail(line, "the genotype line ends before the " + alleleName(token / 2, token % 2) + " (it needs " +
                   std::to_string(2 * loci) + " alleles)");
  }

  [[noreturn]] void failRange(long line, int token, int allele, int alleles) const {
    fail(line, alleleOutOfRange(token / 2, token % 2, allele, alleles));
  }

  // The individuals' lines, as many as there are up to the count given,
  // and their hashes. The text is cut into pieces of a fixed size, each
  // holding the lines that start in it: the pieces' lines are counted side
  // by side, then found and hashed side by side, each piece writing its own
  // run of the table, in file order. The table is made once, for as many
  // lines as will be read; lines beyond what the budget leaves room for
  // are refused at the count where the table, grown line by line, would
  // have passed it.
  std::vector<LineText> genotypeLines(int nSample, int loci, std::vector<std::size_t>& hashes) {
    const std::size_t wanted = static_cast<std::size_t>(nSample);
    if (threads_ == nullptr || threads_->threads() == 1) return linesInTurn(wanted, loci, hashes);
    const std::string_view rest = text_.substr(cursor_.position());
    const std::size_t pieceBytes = std::max<std::size_t>(1, pieces_.textBytes);
    const std::size_t pieces = (rest.size() + pieceBytes - 1) / pieceBytes;
    // Piece k holds the lines that start in [k * pieceBytes, (k + 1) * pieceBytes).
    const auto firstStart = [&](std::size_t k) -> std::size_t {
      if (k == 0) return 0;
      const std::size_t from = k * pieceBytes - 1;
      const void* newline = std::memchr(rest.data() + from, '\n', rest.size() - from);
      return newline == nullptr ? rest.size() : static_cast<std::size_t>(static_cast<const char*>(newline) - rest.data()) + 1;
    };
    const auto pieceEnd = [&](std::size_t k) { return std::min(rest.size(), (k + 1) * pieceBytes); };
    std::vector<std::size_t> linesBefore(pieces + 1, 0);
    forEachChunk(threads_, pieces, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        std::size_t count = 0;
        for (std::size_t at = firstStart(k); at < pieceEnd(k); ++count) {
          const void* newline = std::memchr(rest.data() + at, '\n', rest.size() - at);
          at = newline == nullptr ? rest.size() : static_cast<std::size_t>(static_cast<const char*>(newline) - rest.data()) + 1;
        }
        linesBefore[k + 1] = count;
      }
    });
    for (std::size_t k = 0; k < pieces; ++k) linesBefore[k + 1] += linesBefore[k];
    const std::size_t count = std::min(wanted, linesBefore[pieces]);
    checkLineTable(count, std::min({wanted, cursor_.remaining() / 2 + 1, linesWithinBudget()}), loci);

    std::vector<LineText> lines(count);
    hashes.assign(count, 0);
    forEachChunk(threads_, pieces, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end && linesBefore[k] < count; ++k) {
        std::size_t i = linesBefore[k];
        const std::size_t last = std::min(count, linesBefore[k + 1]);
        for (std::size_t at = firstStart(k); i < last; ++i) {
          const char* start = rest.data() + at;
          const auto* newline = static_cast<const char*>(std::memchr(start, '\n', rest.size() - at));
          std::size_t length = newline == nullptr ? rest.size() - at : static_cast<std::size_t>(newline - start);
          at += length + 1;
          if (newline != nullptr && length > 0 && start[length - 1] == '\r') --length;
          lines[i] = LineText{std::string_view(start, length), newline != nullptr};
          hashes[i] = lineHash(lines[i]);
        }
      }
    });
    if (count > 0) cursor_.passLines(count, lines.back());
    return lines;
  }

  // The same on one thread, in one pass: the table, reserved for no more
  // lines than the rest of the text can hold (two bytes each at least: a
  // "0" and its newline) and the budget leaves room for, grows as lines
  // come.
  std::vector<LineText> linesInTurn(std::size_t wanted, int loci, std::vector<std::size_t>& hashes) {
    std::vector<LineText> lines;
    lines.reserve(std::min({wanted, cursor_.remaining() / 2 + 1, linesWithinBudget()}));
    LineText line;
    while (lines.size() < wanted && cursor_.readLine(line)) {
      if (lines.size() == lines.capacity()) checkMemory(lines.size() + 1, 0, loci);
      lines.push_back(line);
    }
    hashes.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) hashes[i] = lineHash(lines[i]);
    return lines;
  }

  // The line table as linesInTurn() grows it, from room for `reserved` lines,
  // doubling when full: at each growth the lines so far and one more must
  // fit in the budget, or reading stops with the count that did not fit.
  void checkLineTable(std::size_t count, std::size_t reserved, int loci) const {
    for (std::size_t room = reserved; count > room; room += std::max<std::size_t>(room, 1)) {
      checkMemory(room + 1, 0, loci);
    }
  }

  // Lines whose reading fits in what the budget leaves beside the text.
  std::size_t linesWithinBudget() const {
    if (budget_.limit == 0) return SIZE_MAX;
    const std::uint64_t left = budget_.left();
    return left <= text_.size() ? 0 : static_cast<std::size_t>((left - text_.size()) / readingBytes(1, 0, 0));
  }

  void readGenotypeLines(GenotypeData& data) {
    const long firstLine = cursor_.line();
    std::vector<std::size_t> hashes;
    const std::vector<LineText> lines = genotypeLines(data.nSample, data.nloci, hashes);
    DistinctLines distinct(lines.size());
    std::vector<std::uint32_t> numberOfLine(lines.size());
    std::vector<std::size_t> firstOf;  // line index of each distinct text
    for (std::size_t i = 0; i < lines.size(); ++i) {
      numberOfLine[i] = distinct.numberOf(lines[i], hashes[i]);
      if (numberOfLine[i] == firstOf.size()) {
        firstOf.push_back(i);
        // Distinct lines count as they come, before their tables pass the budget.
        if (firstOf.size() % kChunk == 0) checkMemory(lines.size(), firstOf.size(), data.nloci);
      }
    }
    hashes = {};
    checkMemory(lines.size(), distinct.count(), data.nloci);

    std::vector<ParsedLine> parsed(distinct.count());
    forEachChunk(threads_, parsed.size(), std::max<std::size_t>(1, pieces_.distinctLines), [&](std::size_t begin, std::size_t end) {
      for (std::size_t d = begin; d < end; ++d) {
        const long line = firstLine + static_cast<long>(firstOf[d]);
        try {
          parsed[d].kind = parseGenotype(distinct.text(static_cast<std::uint32_t>(d)).content, line, data,
                                         parsed[d].genotype, parsed[d].textAfterDigits);
        } catch (const InputError&) {
          parsed[d].kind = ParsedLine::Kind::Malformed;
          parsed[d].error = std::current_exception();
        }
        if (parsed[d].kind != ParsedLine::Kind::Kept) parsed[d].genotype = {};
      }
    });

    // Classes in order of first occurrence; the first malformed line in file
    // order is the one reported.
    constexpr int kNoClass = -1;
    std::vector<int> classOfNumber(parsed.size(), kNoClass);
    data.classOfSample.reserve(lines.size());
    TextAfterDigits seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::uint32_t d = numberOfLine[i];
      ParsedLine& p = parsed[d];
      if (p.kind == ParsedLine::Kind::Malformed) std::rethrow_exception(p.error);
      if (p.textAfterDigits > 0) {
        if (seen.count == 0) seen.firstLine = i;
        seen.count += p.textAfterDigits;
      }
      if (p.kind == ParsedLine::Kind::Left) {
        data.classOfSample.push_back(ClassId::none());
        continue;
      }
      if (classOfNumber[d] == kNoClass) {
        classOfNumber[d] = data.nClass();
        data.classes.push_back(std::move(p.genotype));
        data.classCount.push_back(0);
      }
      ++data.classCount[classOfNumber[d]];
      data.classOfSample.push_back(ClassId::of(classOfNumber[d]));
    }
    if (lines.size() < static_cast<std::size_t>(data.nSample)) {
      fail(cursor_.lineAtEnd(), "the file ends after " + std::to_string(lines.size()) + " of " +
                                    std::to_string(data.nSample) + " genotype lines");
    }
    for (int c = 0; c < data.nClass(); ++c) {
      data.totalCount += data.classCount[c];
      if (!GenotypeConstraint(data.classes[c], nullptr).missesAlleles()) data.completeCount += data.classCount[c];
    }
    if (seen.count > 0 && warnings_ != nullptr) {
      warnings_->push_back(textAfterDigitsWarning(lines[seen.firstLine].content, firstLine + static_cast<long>(seen.firstLine),
                                                  seen.count, data.nloci));
    }
  }

  // Alleles read with text after their digits, over every line in file order.
  struct TextAfterDigits {
    std::uint64_t count = 0;
    std::size_t firstLine = 0;  // among the genotype lines
  };

  // One warning for the whole file: such alleles are read as their leading
  // number, as they always have been, but a user who wrote allele names
  // meant another format.
  std::string textAfterDigitsWarning(std::string_view line, long lineNumber, std::uint64_t count, int loci) const {
    Tokenizer tokens(line);
    std::string_view token;
    for (int t = 0; t < 2 * loci && tokens.next(token); ++t) {
      if (hasTextAfterDigits(token)) break;
    }
    int value = 0;
    parseInt(token, value);
    return file_ + " line " + std::to_string(lineNumber) + ": " + std::to_string(count) +
           (count == 1 ? " allele has" : " alleles have") + " text after the digits, which is ignored (the first, " +
           shown(token) + ", is read as " + std::to_string(value) +
           "); if they are HLA allele names, read the file with --format gl or --format hla-table";
  }

  // Distinct lines found between two checks of what they take.
  static constexpr std::size_t kChunk = 8192;

  // The text (mapped or read) and what reading builds, before the
  // genotypes themselves are made.
  void checkMemory(std::size_t lines, std::size_t distinct, int loci) const {
    const std::uint64_t bytes = text_.size() + readingBytes(lines, distinct, loci);
    if (!budget_.allows(bytes)) throw CapacityError(overBudget("reading " + file_, bytes, 0, budget_));
  }

  std::string_view text_;
  TextCursor cursor_;
  std::string file_;
  MissingAlleles missing_;
  const ThreadPool* threads_;
  MemoryBudget budget_;
  std::vector<std::string>* warnings_;
  std::string notGenotypeText_;
  ReadingPieces pieces_;
  long countLine_ = 1;
};

}  // namespace

std::uint64_t readingBytes(std::size_t lines, std::size_t distinct, int loci) {
  // Per line: its text's place, hash, number and class, and up to eight
  // bytes of hash table. Per distinct line: its place and hash, its parse,
  // and its genotype.
  const std::uint64_t perLine = sizeof(std::string_view) + 8 + sizeof(std::size_t) + 4 + sizeof(ClassId) + 8;
  const std::uint64_t perDistinct = sizeof(std::string_view) + 8 + sizeof(std::size_t) + sizeof(ParsedLine) + 4 +
                                    static_cast<std::uint64_t>(loci) * sizeof(AllelePair);
  return lines * perLine + distinct * perDistinct;
}

GenotypeData readGenotypes(std::string_view text, const std::string& fileName, MissingAlleles missing,
                           const ThreadPool* threads, const MemoryBudget& budget, std::vector<std::string>* warnings,
                           const std::string& notGenotypeText, ReadingPieces pieces) {
  return Reader(text, fileName, missing, threads, budget, warnings, notGenotypeText, pieces).read();
}

std::string alleleOutOfRange(int locus, int side, int allele, int alleles) {
  return "the " + alleleName(locus, side) + " is " + std::to_string(allele) + ", outside 1.." + std::to_string(alleles);
}

void ReadingMemory::hold(std::uint64_t bytes) {
  const std::uint64_t total = bytes > std::numeric_limits<std::uint64_t>::max() - held_
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : held_ + bytes;
  if (!budget_.allows(total)) throw CapacityError(overBudget(step_, total, 0, budget_));
  held_ = total;
}

std::uint64_t ReadingMemory::stringBytes(std::size_t length) {
  // Short strings live inside their object; a longer one has a heap block
  // of its characters and the terminating zero, with the allocator's header.
  constexpr std::size_t kInside = 15;
  return sizeof(std::string) + (length > kInside ? length + 1 + 16 : 0);
}

namespace {

// A hash of a row's alleles, as lineHash mixes a line's bytes.
std::size_t rowHash(std::span<const AllelePair> alleles) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ alleles.size();
  for (const AllelePair& p : alleles) {
    const std::uint64_t word = static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.first)) << 32 |
                               static_cast<std::uint32_t>(p.second);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  h = (h ^ (h >> 31)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// Decimal digits of a value, with its sign.
std::size_t digitsOf(int value) {
  std::size_t n = value < 0 ? 2 : 1;
  for (long long v = value < 0 ? -static_cast<long long>(value) : value; v >= 10; v /= 10) ++n;
  return n;
}

void putNumber(std::string& text, long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

GenotypeClassBuilder::GenotypeClassBuilder(int loci, MissingAlleles missing, bool keepEveryRow, std::size_t expected,
                                           ReadingMemory& memory)
    : loci_(loci), missing_(missing), keepEveryRow_(keepEveryRow), memory_(memory) {
  memory_.hold(expected * sizeof(std::uint32_t));
  rowOf_.reserve(expected);
  memory_.hold(16 * sizeof(std::uint32_t));
  slots_.assign(16, kNoRow);
}

// As reading a line decides: with Drop the first missing allele leaves the
// individual out; with Use only an individual without any typed allele is.
bool GenotypeClassBuilder::leftOut(std::span<const AllelePair> alleles) const {
  bool typed = false;
  for (const AllelePair& p : alleles) {
    for (const int a : {p.first, p.second}) {
      if (a == 0 && missing_ == MissingAlleles::Drop) return true;
      typed = typed || a != 0;
    }
  }
  return !typed;
}

// A row's genotype object, its alleles (with the allocator's header) and
// its place in the tables beside it, with room for their growth.
std::uint64_t GenotypeClassBuilder::rowBytes() const {
  return static_cast<std::uint64_t>(loci_) * sizeof(AllelePair) + 16 +
         2 * (sizeof(GenotypeClass) + sizeof(std::uint64_t) + sizeof(std::uint8_t));
}

void GenotypeClassBuilder::growTable() {
  const std::size_t capacity = slots_.size() * 2;
  memory_.hold(capacity * sizeof(std::uint32_t));
  std::vector<std::uint32_t> slots(capacity, kNoRow);
  for (std::uint32_t r = 0; r < rows_.size(); ++r) {
    std::size_t slot = hashes_[r] & (capacity - 1);
    while (slots[slot] != kNoRow) slot = (slot + 1) & (capacity - 1);
    slots[slot] = r;
  }
  memory_.release(slots_.size() * sizeof(std::uint32_t));
  slots_ = std::move(slots);
}

std::uint32_t GenotypeClassBuilder::rowNumber(std::span<const AllelePair> alleles, std::size_t hash) {
  std::size_t slot = hash & (slots_.size() - 1);
  while (slots_[slot] != kNoRow) {
    const std::uint32_t known = slots_[slot];
    if (hashes_[known] == hash && std::equal(alleles.begin(), alleles.end(), rows_[known].begin())) return known;
    slot = (slot + 1) & (slots_.size() - 1);
  }
  if (rows_.size() >= kNoRow - 1) throw CapacityError("reading needs more than 2^32 distinct genotypes");
  memory_.hold(rowBytes());
  const auto number = static_cast<std::uint32_t>(rows_.size());
  slots_[slot] = number;
  rows_.emplace_back(alleles.begin(), alleles.end());
  hashes_.push_back(hash);
  kept_.push_back(0);
  if (2 * rows_.size() > slots_.size()) growTable();
  return number;
}

void GenotypeClassBuilder::add(std::span<const AllelePair> alleles) {
  if (rowOf_.size() == rowOf_.capacity()) {
    // Room for more individuals than expected: the new block beside the old.
    const std::size_t capacity = std::max<std::size_t>(16, 2 * rowOf_.capacity());
    memory_.hold(capacity * sizeof(std::uint32_t));
    const std::size_t old = rowOf_.capacity();
    rowOf_.reserve(capacity);
    memory_.release(old * sizeof(std::uint32_t));
  }
  const bool left = leftOut(alleles);
  if (left && !keepEveryRow_) {
    rowOf_.push_back(kNoRow);
    return;
  }
  const std::uint32_t row = rowNumber(alleles, rowHash(alleles));
  kept_[row] = left ? 0 : 1;
  rowOf_.push_back(row);
}

void GenotypeClassBuilder::renumber(const std::vector<std::vector<int>>& numbers) {
  for (GenotypeClass& row : rows_) {
    for (std::size_t l = 0; l < row.size(); ++l) {
      row[l].first = numbers[l][static_cast<std::size_t>(row[l].first)];
      row[l].second = numbers[l][static_cast<std::size_t>(row[l].second)];
    }
  }
}

std::string GenotypeClassBuilder::text(const std::vector<int>& nAllele) const {
  // The exact length first, so that the text is counted and allocated once.
  std::uint64_t length = digitsOf(loci_) + 1 + digitsOf(static_cast<int>(rowOf_.size())) + 1;
  for (const int n : nAllele) length += digitsOf(n) + 1;
  std::vector<std::uint32_t> lineLength(rows_.size());
  memory_.hold(lineLength.size() * sizeof(std::uint32_t));
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::uint64_t n = 0;
    for (const AllelePair& p : rows_[r]) n += digitsOf(p.first) + digitsOf(p.second) + 2;
    lineLength[r] = static_cast<std::uint32_t>(n);
  }
  for (const std::uint32_t row : rowOf_) length += lineLength[row];
  memory_.hold(length);
  std::string out;
  out.reserve(length);
  putNumber(out, loci_);
  out += '\n';
  for (std::size_t l = 0; l < nAllele.size(); ++l) {
    if (l) out += ' ';
    putNumber(out, nAllele[l]);
  }
  out += '\n';
  putNumber(out, static_cast<long long>(rowOf_.size()));
  out += '\n';
  for (const std::uint32_t row : rowOf_) {
    bool first = true;
    for (const AllelePair& p : rows_[row]) {
      if (!first) out += ' ';
      first = false;
      putNumber(out, p.first);
      out += ' ';
      putNumber(out, p.second);
    }
    out += '\n';
  }
  memory_.release(lineLength.size() * sizeof(std::uint32_t));
  return out;
}

GenotypeData GenotypeClassBuilder::finish(std::vector<int> nAllele) {
  GenotypeData data;
  data.nloci = loci_;
  data.nAllele = std::move(nAllele);
  data.nSample = static_cast<int>(rowOf_.size());
  // The allele counts stand on the second line of the genotype text.
  data.allelesLine = 2;
  memory_.hold(rowOf_.size() * sizeof(ClassId) + rows_.size() * sizeof(int));
  std::vector<int> classOfRow(rows_.size(), -1);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (!kept_[r]) continue;
    classOfRow[r] = data.nClass();
    data.classes.push_back(std::move(rows_[r]));
  }
  data.classCount.assign(data.classes.size(), 0);
  data.classOfSample.reserve(rowOf_.size());
  for (const std::uint32_t row : rowOf_) {
    const int c = row == kNoRow ? -1 : classOfRow[row];
    if (c < 0) {
      data.classOfSample.push_back(ClassId::none());
      continue;
    }
    ++data.classCount[static_cast<std::size_t>(c)];
    data.classOfSample.push_back(ClassId::of(c));
  }
  for (int c = 0; c < data.nClass(); ++c) {
    data.totalCount += data.classCount[c];
    if (!GenotypeConstraint(data.classes[c], nullptr).missesAlleles()) data.completeCount += data.classCount[c];
  }
  rows_ = {};
  hashes_ = {};
  kept_ = {};
  rowOf_ = {};
  slots_ = {};
  return data;
}

}  // namespace hapfreq
