// HLA allele names as typing laboratories and registries write them:
// LOCUS*F1[:F2[:F3[:F4]]][suffix], e.g. A*02:01, A*02:01:01:01, A*01:16N,
// DRB1*13:02, with the low-resolution forms A*02 and A*02:XX and NMDP
// multiple-allele codes (A*01:AB). This reads, orders, shortens and writes
// such names, and expands multiple-allele codes through their table; it
// knows nothing of files or lines, which its callers add to its messages.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hapfreq {

// Text that is not a valid allele name or multiple-allele code table. The
// message says what is wrong with the text alone (the text itself, which
// field, which line of a table); the caller adds the file and the line.
class HlaNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct HlaName {
  // "A", "DRB1": upper-case letters and digits, a letter first, without
  // the "HLA-" prefix.
  std::string locus;
  // One to four fields. Each is the digits as written: "02" and "2" are
  // different fields (the nomenclature writes at least two digits), though
  // they order by their value. Only the second field may instead be "XX"
  // (any second field) or a multiple-allele code (two to five letters),
  // and it is then the last field.
  std::vector<std::string> fields;
  // The expression suffix, one of N L S Q C A, or '\0' for none. It is part
  // of the name: A*01:16N is not A*01:16.
  char suffix = '\0';

  bool anySecondField() const;             // A*02:XX
  bool hasMacCode() const;                 // A*01:AB
  std::string_view macCode() const;        // "AB", or empty without one
  bool operator==(const HlaName&) const = default;
};

// Reads one name. "HLA-" before the locus is dropped. A name without a
// locus ("02:01") takes locusIfBare, as a table column gives it; when
// locusIfBare is given, a name that writes its own locus must write that
// one. Throws HlaNameError for anything else than the forms above: no
// locus, an empty field, a field neither digits nor XX nor a code (or one
// of those elsewhere than the second field, or followed by more fields), a
// suffix not among N L S Q C A or not at the end, more than four fields.
HlaName parseHlaName(std::string_view text, std::string_view locusIfBare = {});

// LOCUS*F1:F2...suffix, without "HLA-": parseHlaName reads it back to the
// same name, and a name written that way is written back as it was.
std::string formatHlaName(const HlaName& name);

// The nomenclature's order, a total order (equal only when the names are
// the same): field by field by value (02 < 10 < 100), a field written
// with fewer digits first when the values are equal (2 < 02); where the
// shared fields are equal the shorter name first (A*02 < A*02:01 <
// A*02:01:01), so a group sorts just before its members; and the suffix
// last, none first and then by letter (A*01:16 < A*01:16N < A*01:16:01).
// At the second field digits sort before XX, and XX before codes, which
// sort by their letters. Names of different loci order by the locus name
// first, which only makes the order total: it has no meaning.
std::strong_ordering compareHlaNames(const HlaName& a, const HlaName& b);
bool hlaNameLess(const HlaName& a, const HlaName& b);

// The name at `fieldCount` fields (1 to 4): the first fieldCount fields,
// the whole name when it has no more. The suffix is kept: a null or
// otherwise unusually expressed allele shortened stays apart from the
// expressed ones of the same fields (A*01:01:01:02N at two fields is
// A*01:01N, not A*01:01), since merging them would change what the
// typing says about the protein. XX shortens like a digit field (A*02:XX
// at one field is A*02). Throws HlaNameError for a fieldCount out of range
// and for a name with a code, whose subtypes may not share a first field:
// expand it first.
HlaName truncate(const HlaName& name, std::size_t fieldCount);

// Whether the low-resolution typing `lowRes` (A*02, A*02:01, A*02:XX)
// stands for `fullName`: same locus, fullName has at least as many fields,
// lowRes's fields are fullName's first ones (XX stands for any second
// field), and the suffixes are equal. So for a typing of digits alone,
// prefixes(t, n) holds exactly when truncate(n, t's field count) == t, and
// A*01 does not stand for the null allele A*01:16N. A typing with a code
// is not a prefix of anything (expand it first).
bool prefixes(const HlaName& lowRes, const HlaName& fullName);

// One subtype of a multiple-allele code: a second field alone ("01", a
// generic code, joined to the typing's first field) or whole fields
// ("01:01", a specific code, which names its first field itself).
struct MacSubtype {
  std::vector<std::string> fields;
  char suffix = '\0';
  bool generic() const { return fields.size() == 1; }
  bool operator==(const MacSubtype&) const = default;
};

// Codes to their subtypes, in the table's order.
struct MacTable {
  std::map<std::string, std::vector<MacSubtype>, std::less<>> codes;
};

// Reads lines "CODE<TAB>SUBTYPES", subtypes separated by '/', e.g.
// "AB\t01/02" or "AFC\t01:01/02:01". Blank lines and lines starting with
// '#' are skipped; a line may end in "\r\n". Throws HlaNameError naming
// the line (from 1) for a line without exactly one tab, a code that is not
// two to five upper-case letters or is XX, a subtype that is not one to
// four digit fields (the last with an optional suffix), a subtype listed
// twice, and a code listed twice.
MacTable readMacTable(std::string_view text);

// The names a typing with a code stands for, in the table's order:
// A*01:AB with AB = 01/02 gives A*01:01, A*01:02; with AB = 01:01/02:01
// it gives A*01:01, A*02:01. Throws HlaNameError for a name without a code
// and for a code the table does not hold.
std::vector<HlaName> expand(const MacTable& table, const HlaName& withCode);

}  // namespace hapfreq
