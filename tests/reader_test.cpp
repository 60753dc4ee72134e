#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

#include "hapfreq/errors.hpp"
#include "base/thread_pool.hpp"
#include "io/genotype_reader.hpp"
#include "io/text_source.hpp"
#include "support/literal_reader.hpp"
#include "support/shortcuts.hpp"
#include "support/genotype_checks.hpp"

namespace hapfreq {
namespace {

GenotypeData read(const std::string& text) {
  std::istringstream in(text);
  return readGenotypes(in, "in.geno");
}

TEST(Reader, WorkedExample) {
  const GenotypeData d = read("3\n2 4 3\n4\n1 2 3 1 2 2\n2 2 0 0 1 3\n2 1 4 4 3 1\n1 2 3 1 2 2\n");
  EXPECT_EQ(d.nloci, 3);
  EXPECT_EQ(d.nAllele, (std::vector<int>{2, 4, 3}));
  EXPECT_EQ(d.nSample, 4);
  ASSERT_EQ(d.nClass(), 2);
  EXPECT_EQ(d.classes[0], (GenotypeClass{{1, 2}, {3, 1}, {2, 2}}));
  EXPECT_EQ(d.classes[1], (GenotypeClass{{2, 1}, {4, 4}, {3, 1}}));
  EXPECT_EQ(d.classCount, (std::vector<int>{2, 1}));
  EXPECT_EQ(classNumbers(d), (std::vector<int>{0, -1, 1, 0}));
  EXPECT_EQ(d.totalCount, 3);
}

// Classes follow the text of the lines, not only their values.
TEST(Reader, ClassesAreDefinedByLineText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> classOfSample;
  };
  const std::vector<Case> cases{
      {"identical lines share a class", "1\n2\n2\n1 2\n1 2\n", {0, 0}},
      {"a trailing blank makes another class", "1\n2\n2\n1 2\n1 2 \n", {0, 1}},
      {"the last line without newline differs", "1\n2\n2\n1 2\n1 2", {0, 1}},
      {"CR LF reads as a newline", "1\r\n2\r\n2\r\n1 2\r\n1 2\n", {0, 0}},
      {"the first line loses its leading blanks", "1\n2\n3\n 1 2\n 1 2\n1 2\n", {0, 1, 0}},
      {"extra tokens only take part in the text", "1\n2\n2\n1 2 x\n1 2 y\n", {0, 1}},
      {"a 0 as first allele is missing", "2\n2 2\n2\n0 1 1 1\n1 1 1 1\n", {-1, 0}},
      {"a 0 stops the parse, whatever follows", "2\n2 2\n1\n1 2 0 junk\n", {-1}},
      {"a line equal to a missing one is missing again", "1\n2\n2\n0 1\n0 1\n", {-1, -1}},
      {"tokens convert like %d", "2\n2 2\n1\n+1 02; 2x 1\r\n", {0}},
      {"allele counts may follow the locus count", "3 2 2 2\n1\n1 1 2 2 1 2\n", {0}},
      {"extra allele counts are ignored", "1\n2 abc\n1\n1 2\n", {0}},
      {"text after the last individual is never read", "1\n2\n1\n1 2\nnot a genotype\n", {0}},
      {"no individuals", "1\n2\n0\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GenotypeData d = read(c.text);
    EXPECT_EQ(classNumbers(d), c.classOfSample);
  }
  const GenotypeData d = read("2\n2 2\n1\n+1 02; 2x 1\r\n");
  EXPECT_EQ(d.classes[0], (GenotypeClass{{1, 2}, {2, 1}}));
  EXPECT_EQ(read("1\n2\n2\n1 2\n1 2 \n").classes[1], (GenotypeClass{{1, 2}}));
}

// Data made from some individuals of what was read holds what reading
// guarantees: all of them in order give the data read back (lines that
// differ only in blanks stay apart); a resample counts each drawn
// individual, keeps the classes' order and leaves out the classes not drawn;
// an individual left out stays out and counts nowhere.
TEST(Reader, IndividualsOfTheDataKeepWhatReadingGuarantees) {
  std::istringstream in("2\n2 2\n6\n1 2 1 1\n1 2 1 1 \n0 1 2 2\n1 2 1 1\n2 2 1 2\n0 0 0 0\n");
  const GenotypeData d = readGenotypes(in, "in.geno", MissingAlleles::Use);
  ASSERT_EQ(d.nClass(), 4);
  const std::vector<std::size_t> everyone{0, 1, 2, 3, 4, 5};
  expectSameGenotypes(individualsOf(d, everyone), d);

  const std::vector<std::size_t> drawn{4, 2, 4, 5, 1, 4};
  const GenotypeData resample = individualsOf(d, drawn);
  EXPECT_EQ(resample.classes, (std::vector<GenotypeClass>{d.classes[1], d.classes[2], d.classes[3]}));
  EXPECT_EQ(resample.classCount, (std::vector<int>{1, 1, 3}));
  EXPECT_EQ(classNumbers(resample), (std::vector<int>{2, 1, 2, -1, 0, 2}));
  EXPECT_EQ(resample.totalCount, 5);
  EXPECT_EQ(resample.completeCount, 4);
  EXPECT_EQ(resample.nSample, 6);
}

// A subset is what reading a file of only its individuals gives: the
// classes in the order of their first listed individual (not the order
// the whole file met them in), counts, totals and those left out alike.
TEST(Reader, SubsetIsWhatReadingOnlyItsIndividualsGives) {
  const std::vector<std::string> lines{"1 2 1 1", "1 2 1 1 ", "0 1 2 2", "2 2 1 2", "1 2 1 1", "2 2 1 2", "0 0 0 0",
                                       "1 1 2 2"};
  const auto fileOf = [&lines](const std::vector<std::size_t>& rows) {
    std::string text = "2\n2 2\n" + std::to_string(rows.size()) + "\n";
    for (const std::size_t r : rows) text += lines[r] + "\n";
    return text;
  };
  std::vector<std::size_t> all(lines.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::istringstream whole(fileOf(all));
  const GenotypeData d = readGenotypes(whole, "in.geno", MissingAlleles::Use);
  const std::vector<std::vector<std::size_t>> subsets{
      {3, 4, 7}, {5, 0}, {2, 6}, {7, 1, 3, 0}, {}, {0, 1, 2, 3, 4, 5, 6, 7}};
  for (const std::vector<std::size_t>& rows : subsets) {
    SCOPED_TRACE(testing::PrintToString(rows));
    std::istringstream only(fileOf(rows));
    expectSameGenotypes(subsetOf(d, rows), readGenotypes(only, "in.geno", MissingAlleles::Use));
  }
}

TEST(Reader, EveryIndividualMissing) {
  const GenotypeData d = read("2\n3 3\n3\n0 0 1 1\n1 0 2 2\n1 1 0 2\n");
  EXPECT_EQ(d.nClass(), 0);
  EXPECT_EQ(d.totalCount, 0);
  EXPECT_EQ(classNumbers(d), (std::vector<int>{-1, -1, -1}));
}

TEST(Reader, LongLinesAreReadWhole) {
  // One locus allows lines of 11 characters; a longer line must not be split.
  std::string line = "1" + std::string(40, ' ') + "2\n";
  const GenotypeData d = read("1\n2\n2\n" + line + line);
  EXPECT_EQ(classNumbers(d), (std::vector<int>{0, 0}));
  EXPECT_EQ(d.classes[0], (GenotypeClass{{1, 2}}));
}

TEST(Reader, MalformedInputNamesTheLine) {
  struct Case {
    std::string text;
    long line;
    const char* message;
  };
  const std::vector<Case> cases{
      {"", 1, "ends before the locus count"},
      {"x\n", 1, "the locus count 'x' is not a number"},
      {"0\n2\n1\n", 1, "locus count is 0"},
      {"-3\n2\n1\n", 1, "locus count is -3"},
      {"99999999999\n", 1, "does not fit in 32 bits"},
      {"2\n2\n1\n1 1 1 1\n", 2, "holds 1 counts for 2 loci"},
      {"2\n2 0\n1\n1 1 1 1\n", 2, "locus 2 has 0 alleles"},
      {"2\n2 z\n1\n1 1 1 1\n", 2, "allele count of locus 2 'z' is not a number"},
      {"1\n2\n-1\n", 3, "individual count is -1"},
      {"1\n2\n\n", 3, "ends before the individual count"},
      {"1\n2\n3\n1 1\n1 2\n", 5, "ends after 2 of 3 genotype lines"},
      {"2\n2 2\n1\n1 1 1\n", 4, "ends before the second allele of locus 2"},
      {"2\n2 2\n2\n1 1 1 1\n1 x 1 1\n", 5, "second allele of locus 1 'x' is not a number"},
      {"2\n2 2\n1\n1 1 3 1\n", 4, "first allele of locus 2 is 3, outside 1..2"},
      {"2\n2 2\n1\n1 -1 0 0\n", 4, "is -1, outside 1..2"},
      {"1\n2\n1\n1 4294967297\n", 4, "does not fit in 32 bits"},
      {"1\n2\n1\n\n", 4, "ends after 0 of 1 genotype lines"},
      {"1\n2\n2\n1 1\n\n", 5, "ends before the first allele of locus 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      read(c.text);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("in.geno:" + std::to_string(c.line) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

TEST(Reader, OnlyConsumedTokensAreChecked) {
  // After a 0 allele, after the last allele, and after the last allele count
  // anything may stand.
  EXPECT_NO_THROW(read("2\n2 2 -7 q\n3\n0 z\n1 1 1 1 -5 zz\n1 2 0 999\n"));
}


// The reader against the literal one (written from the format's
// description, sharing none of its code) on random texts: the same data,
// or the same message, for both ways of treating missing alleles and for
// one or several threads.
std::string randomGenotypeText(std::mt19937& rng) {
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // A header count as the format allows it: a sign or a leading 0, white
  // space before it that a number's reading skips, now and then text glued
  // to it, or a count that does not fit in 32 bits.
  const auto count = [&](int n) {
    // Leading zeros past any token length a reader might keep are still
    // only leading zeros.
    static const std::vector<std::string> before{"", "", "", "", "", "", "+", "0", "\v", "\f\r", std::string(70, '0')};
    if (pick(100) == 0) return std::string(pick(2) == 0 ? "2147483648" : "-2147483649");
    std::string written = before[static_cast<std::size_t>(pick(static_cast<int>(before.size())))] + std::to_string(n);
    if (pick(40) == 0) written += "x";
    return written;
  };
  const int loci = 1 + pick(3);
  // The allele counts may follow the locus count on its line.
  std::string text = count(loci) + (pick(4) == 0 ? "\r\n" : pick(8) == 0 ? " " : "\n");
  for (int l = 0; l < loci; ++l) text += std::to_string(1 + pick(3)) + " ";
  text += "\n" + count(pick(12)) + "\n";
  if (pick(3) == 0) text += " \n";
  // Blanks, CRs, signs, leading zeros, the edges of 32 bits, and white space
  // that a number's reading skips but that does not end a token.
  const std::vector<std::string> noise{" ",          "\t",          "\r",          "\r\n",         "x",
                                       "-1",         "+2",          "07",          "4",            "",
                                       "2147483647", "2147483648",  "-2147483648", "-2147483649",  "99999999999999999999",
                                       "\v",         "\f",          "+",           "-",            "\x01"};
  const int lines = pick(14);
  std::vector<std::string> made;
  for (int i = 0; i < lines; ++i) {
    if (!made.empty() && pick(2) == 0) {  // repeated lines make shared classes
      text += made[static_cast<std::size_t>(pick(static_cast<int>(made.size())))];
      continue;
    }
    std::string line;
    for (int a = 0; a < 2 * loci; ++a) line += std::to_string(pick(8) == 0 ? 0 : 1 + pick(3)) + " ";
    if (pick(4) == 0) line.insert(static_cast<std::size_t>(pick(static_cast<int>(line.size()) + 1)),
                  noise[static_cast<std::size_t>(pick(static_cast<int>(noise.size())))]);
    line += pick(5) == 0 ? "\r\n" : "\n";
    made.push_back(line);
    text += line;
  }
  if (pick(3) == 0 && !text.empty()) text.pop_back();  // no newline at the end
  return text;
}

TEST(Reader, AgreesWithTheLiteralReader) {
  std::mt19937 rng(11);
  const ThreadPool pool(3);
  int errors = 0;
  int tooLarge = 0;
  int notNumbers = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const std::string text = randomGenotypeText(rng);
    for (const MissingAlleles missing : {MissingAlleles::Drop, MissingAlleles::Use}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " text '" << text << "'");
      const literal::ReadOutcome expected = literal::outcomeOf([&] {
        std::istringstream in(text);
        return literal::readGenotypesLiterally(in, "in.geno", missing);
      });
      // Pieces of the default size (one for these texts) and pieces of a
      // few bytes, whose edges fall inside lines, on CR LF and on blank lines.
      for (const auto& [threads, pieces] : {std::pair<const ThreadPool*, ReadingPieces>{nullptr, {}},
                                            {&pool, {}},
                                            {&pool, {1, 1}},
                                            {&pool, {5, 2}},
                                            {nullptr, {3, 1}}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << pieces.textBytes << " bytes");
        const literal::ReadOutcome got = literal::outcomeOf(
            [&] { return readGenotypes(text, "in.geno", missing, threads, {}, nullptr, {}, pieces); });
        ASSERT_EQ(got.error, expected.error);
        EXPECT_EQ(got.data.nAllele, expected.data.nAllele);
        EXPECT_EQ(got.data.classes, expected.data.classes);
        EXPECT_EQ(got.data.classCount, expected.data.classCount);
        EXPECT_EQ(classNumbers(got.data), classNumbers(expected.data));
        EXPECT_EQ(got.data.totalCount, expected.data.totalCount);
        EXPECT_EQ(got.data.completeCount, expected.data.completeCount);
      }
      errors += expected.error.empty() ? 0 : 1;
      tooLarge += expected.error.find("does not fit in 32 bits") != std::string::npos ? 1 : 0;
      notNumbers += expected.error.find("is not a number") != std::string::npos ? 1 : 0;
    }
  }
  // Both kinds of outcome are exercised, and numbers at the edges of 32
  // bits and tokens that are not numbers among the errors.
  EXPECT_GT(errors, 500);
  EXPECT_LT(errors, 5500);
  EXPECT_GT(tooLarge, 50);
  EXPECT_GT(notNumbers, 50);
}

// Many lines, spread over chunks of the threads: classes in order of first
// occurrence whatever the thread count.
TEST(Reader, LargeFileIsTheSameOnEveryThreadCount) {
  std::mt19937 rng(5);
  std::string text = "3\n4 4 4\n100000\n";
  for (int i = 0; i < 100000; ++i) {
    for (int a = 0; a < 6; ++a) text += std::to_string(1 + rng() % 4) + (a < 5 ? " " : "\n");
  }
  const GenotypeData one = readGenotypes(text, "in.geno");
  std::istringstream in(text);
  const GenotypeData literal = literal::readGenotypesLiterally(in, "in.geno");
  EXPECT_EQ(one.classes, literal.classes);
  EXPECT_EQ(classNumbers(one), classNumbers(literal));
  for (const int threads : {2, 5}) {
    const ThreadPool pool(threads);
    const GenotypeData many = readGenotypes(text, "in.geno", MissingAlleles::Drop, &pool);
    EXPECT_EQ(many.classes, one.classes);
    EXPECT_EQ(many.classCount, one.classCount);
    EXPECT_EQ(classNumbers(many), classNumbers(one));
  }
}

// Faults in pieces read late: whichever thread reaches a fault first, the
// one reported is the first in file order, with its line, as one thread
// reading the text line by line reports it.
TEST(Reader, FirstFaultInFileOrderWhicheverPieceFindsIt) {
  struct Case {
    const char* name;
    std::string first;  // the earlier malformed line
    std::string later;  // a later one, of another fault
    const char* message;
  };
  const std::vector<Case> cases{
      {"short line, then a word", "1 2 1", "1 x 2 1", "ends before the second allele of locus 2"},
      {"allele out of range, then a short line", "1 2 3 1", "1 2", "first allele of locus 2 is 3, outside 1..2"},
      {"a word, then an allele out of range", "1 2 q 1", "2 2 2 9", "first allele of locus 2 'q' is not a number"},
  };
  constexpr int kLines = 600;
  constexpr int kFirst = 450;  // among the genotype lines, from 0
  constexpr int kLater = 590;
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "2\n2 2\n" + std::to_string(kLines) + "\n";
    for (int i = 0; i < kLines; ++i) {
      if (i == kFirst) {
        text += c.first + "\n";
      } else if (i == kLater) {
        text += c.later + "\n";
      } else {
        for (int a = 0; a < 4; ++a) text += std::to_string(1 + rng() % 2) + (a < 3 ? " " : "\n");
      }
    }
    // The line of the file: three header lines before the genotypes.
    const std::string expected = "in.geno:" + std::to_string(kFirst + 4) + ": ";
    const ThreadPool pool(4);
    for (const ReadingPieces pieces : {ReadingPieces{}, ReadingPieces{64, 2}, ReadingPieces{8, 1}}) {
      for (const ThreadPool* threads : {static_cast<const ThreadPool*>(nullptr), &pool}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << pieces.textBytes << " bytes, "
                                        << (threads == nullptr ? 1 : 4) << " threads");
        // Many tries: the pieces finish in another order each time.
        for (int attempt = 0; attempt < 20; ++attempt) {
          try {
            readGenotypes(text, "in.geno", MissingAlleles::Drop, threads, {}, nullptr, {}, pieces);
            ADD_FAILURE() << "no error";
          } catch (const InputError& e) {
            const std::string what = e.what();
            ASSERT_EQ(what.rfind(expected, 0), 0u) << what;
            ASSERT_NE(what.find(c.message), std::string::npos) << what;
          }
        }
      }
    }
  }
}

// The table of lines passing the budget is refused at the same count, with
// the same message, when the lines are found piece by piece on the threads
// as when one thread reads them in turn: around the budget that just holds
// every line, for texts whose lines are short enough that the table grows
// past its first room (blank lines) and for ordinary ones.
TEST(Reader, LineTableOverTheBudgetIsRefusedAlikeOnThreads) {
  // (Blank lines after a first one: blank lines right after the count are
  // white space before the first line.)
  std::string blank = "1\n2\n3000\n1 2\n";
  blank += std::string(2999, '\n');
  std::string plain = "1\n2\n3000\n";
  for (int i = 0; i < 3000; ++i) plain += i % 3 == 0 ? "1 2\n" : "2 2\n";
  const ThreadPool pool(4);
  const std::uint64_t perLine = readingBytes(1, 0, 0);
  for (const std::string& text : {blank, plain}) {
    int refused = 0;
    for (std::uint64_t lines = 0; lines <= 3200; lines += 7) {
      const MemoryBudget budget{text.size() + lines * perLine, 0};
      const auto outcome = [&](const ThreadPool* threads, ReadingPieces pieces) {
        try {
          return std::to_string(readGenotypes(text, "in.geno", MissingAlleles::Drop, threads, budget, nullptr, {},
                                              pieces).nClass());
        } catch (const Error& e) {
          return std::string(e.what());
        }
      };
      const std::string one = outcome(nullptr, {});
      refused += one.find("memory budget") != std::string::npos ? 1 : 0;
      for (const ReadingPieces pieces : {ReadingPieces{}, ReadingPieces{16, 4}}) {
        EXPECT_EQ(outcome(&pool, pieces), one) << lines << " lines' room, pieces of " << pieces.textBytes;
      }
    }
    EXPECT_GT(refused, 10);
  }
}

// One gzip member holding `text`, made by zlib's deflate.
std::string gzipMember(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  return packed;
}

// A file of the test's own, removed when it goes.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("hapfreq_text_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Genotype text with long repeats (matches longer than a small output room)
// and varied lines between them.
std::string mixedText() {
  std::mt19937 rng(11);
  std::string text = "2\n4 4\n3000\n";
  for (int i = 0; i < 3000; ++i) {
    if (i % 500 < 200) {
      text += "1 1 2 2\n";
      continue;
    }
    for (int a = 0; a < 4; ++a) text += std::to_string(1 + rng() % 4) + (a < 3 ? " " : "\n");
  }
  return text;
}

// Compressed input is inflated a read at a time: whatever the size of the
// reads, every member (an empty one too, like BGZF's last block) gives its
// text, and zero bytes after the last member are padding, as gzip takes
// them; anything else after a member, or a member cut short, is refused.
TEST(TextSource, GzipMembersReadInPiecesOfAnySize) {
  const std::string text = mixedText();
  const std::string first = text.substr(0, text.size() / 3);
  const std::string second = text.substr(text.size() / 3);
  const std::string members = gzipMember(first) + gzipMember("") + gzipMember(second);
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
  };
  const std::vector<Case> cases{
      {"members one after another", members, true},
      {"zero padding after the last member", members + std::string(3000, '\0'), true},
      {"one zero byte after the last member", members + std::string(1, '\0'), true},
      {"a member after zero padding", gzipMember(first) + std::string(8, '\0') + gzipMember(second), false},
      {"zero padding, then other bytes", members + std::string(100, '\0') + "x", false},
      {"other bytes after a member", members + "x", false},
      {"the last member cut short", members.substr(0, members.size() - 3), false},
  };
  for (const Case& c : cases) {
    const ScratchFile file(c.bytes);
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, kReadBlock}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(block));
      if (c.readable) {
        EXPECT_TRUE(readInputText(file.path(), {}, block).view() == text);
      } else {
        EXPECT_THROW(readInputText(file.path(), {}, block), FileError);
      }
    }
  }
}

// The text counts against the budget as it arrives: a text that fits what
// the budget leaves is read, one byte more is refused, plain or compressed
// and whatever the size of the reads.
TEST(TextSource, TextPassingTheBudgetIsRefused) {
  const std::string text = mixedText();
  const std::uint64_t held = 1000;
  for (const std::string& bytes : {text, gzipMember(text)}) {
    const ScratchFile file(bytes);
    for (const std::size_t block : {std::size_t{3}, kReadBlock}) {
      SCOPED_TRACE(std::to_string(bytes.size()) + " bytes, reads of " + std::to_string(block));
      EXPECT_TRUE(readInputText(file.path(), MemoryBudget{held + text.size(), held}, block).view() == text);
      try {
        readInputText(file.path(), MemoryBudget{held + text.size() - 1, held}, block);
        ADD_FAILURE() << "not refused";
      } catch (const CapacityError& e) {
        EXPECT_NE(std::string(e.what()).find("reading " + file.path() + " needs about"), std::string::npos) << e.what();
      }
    }
  }
}

// Readers of other formats build their classes without text: the builder
// must give exactly what reading the same individuals as genotype text gives
// (classes, their order and counts, who is left out), for either way of
// treating missing alleles, and write that text back. Rows are drawn with
// few alleles and some missing so that many repeat; they are built from
// provisional codes and renumbered, as PLINK input is.
TEST(Reader, ClassBuilderMatchesReadingTheText) {
  const std::vector<int> nAllele{2, 3, 1, 4};
  const int loci = static_cast<int>(nAllele.size());
  std::mt19937 rng(11);
  // Code c of locus l stands for allele numbers[l][c]: a permutation.
  std::vector<std::vector<int>> numbers;
  for (const int n : nAllele) {
    std::vector<int> perm(static_cast<std::size_t>(n));
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), rng);
    perm.insert(perm.begin(), 0);
    numbers.push_back(perm);
  }
  std::vector<std::vector<AllelePair>> codes(400, std::vector<AllelePair>(static_cast<std::size_t>(loci)));
  for (auto& row : codes) {
    for (int l = 0; l < loci; ++l) {
      const auto draw = [&] { return rng() % 12 == 0 ? 0 : 1 + static_cast<int>(rng() % static_cast<unsigned>(nAllele[l])); };
      row[static_cast<std::size_t>(l)] = {draw(), draw()};
    }
  }
  for (int k = 0; k < 20; ++k) codes.push_back(std::vector<AllelePair>(static_cast<std::size_t>(loci)));  // nothing typed
  std::shuffle(codes.begin(), codes.end(), rng);
  std::string text = std::to_string(loci) + "\n2 3 1 4\n" + std::to_string(codes.size()) + "\n";
  for (const auto& row : codes) {
    for (int l = 0; l < loci; ++l) {
      const AllelePair& p = row[static_cast<std::size_t>(l)];
      text += (l ? " " : "") + std::to_string(numbers[l][p.first]) + " " + std::to_string(numbers[l][p.second]);
    }
    text += "\n";
  }
  for (const MissingAlleles missing : {MissingAlleles::Drop, MissingAlleles::Use}) {
    SCOPED_TRACE(missing == MissingAlleles::Drop ? "drop" : "use");
    const GenotypeData expected = readGenotypes(text, "in.geno", missing);
    ReadingMemory memory({}, "reading");
    GenotypeClassBuilder builder(loci, missing, true, 1, memory);
    for (const auto& row : codes) builder.add(row);
    builder.renumber(numbers);
    EXPECT_EQ(builder.text(nAllele), text);
    const GenotypeData built = builder.finish(nAllele);
    EXPECT_GT(expected.nClass(), 10);
    EXPECT_LT(expected.nClass(), static_cast<int>(codes.size()) - 20);
    expectSameGenotypes(built, expected);
    EXPECT_EQ(built.allelesLine, expected.allelesLine);
  }
}

// What a builder holds is counted: a budget too small for the rows refuses
// them in its own words.
TEST(Reader, ClassBuilderCountsWhatItHolds) {
  ReadingMemory memory(MemoryBudget{1 << 20, 0}, "reading big.ped");
  GenotypeClassBuilder builder(1000, MissingAlleles::Drop, false, 0, memory);
  std::vector<AllelePair> row(1000, AllelePair{1, 1});
  try {
    for (int i = 0; i < 1000; ++i) {
      row[static_cast<std::size_t>(i)] = {1, 2};
      builder.add(row);
    }
    FAIL() << "a thousand distinct rows of 8 KB fit in 1 MB";
  } catch (const CapacityError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("reading big.ped needs about ", 0), 0u) << e.what();
  }
  EXPECT_LE(memory.held(), std::uint64_t{1} << 20);
}

}  // namespace
}  // namespace hapfreq
