#include "io/hla_names.hpp"

#include <algorithm>
#include <utility>

namespace hapfreq {

namespace {

constexpr std::string_view kHlaPrefix = "HLA-";
constexpr std::string_view kSuffixes = "NLSQCA";
constexpr std::string_view kAnySecondField = "XX";
constexpr std::size_t kMaxFields = 4;
constexpr std::size_t kMinCodeLetters = 2;
constexpr std::size_t kMaxCodeLetters = 5;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }
bool allUpper(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isUpper); }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

[[noreturn]] void fail(std::string what) { throw HlaNameError(std::move(what)); }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view withoutHlaPrefix(std::string_view locus) {
  return locus.starts_with(kHlaPrefix) ? locus.substr(kHlaPrefix.size()) : locus;
}

void checkLocus(std::string_view locus, std::string_view name) {
  if (locus.empty()) fail(quoted(name) + " has no locus before '*'");
  if (!isUpper(locus.front()) ||
      !std::all_of(locus.begin(), locus.end(), [](char c) { return isUpper(c) || isDigit(c); })) {
    fail("locus " + quoted(locus) + " of " + quoted(name) +
         " is not upper-case letters and digits beginning with a letter");
  }
}

bool isCode(std::string_view field) {
  return allUpper(field) && field != kAnySecondField && field.size() >= kMinCodeLetters &&
         field.size() <= kMaxCodeLetters;
}

// A field of digits with one letter after it: the letter, else '\0'.
char trailingLetter(std::string_view field) {
  if (field.size() < 2 || !isUpper(field.back()) || !allDigits(field.substr(0, field.size() - 1))) return '\0';
  return field.back();
}

void checkSuffix(char suffix, std::string_view name) {
  if (kSuffixes.find(suffix) == std::string_view::npos) {
    fail("suffix '" + std::string(1, suffix) + "' of " + quoted(name) + " is not one of N L S Q C A");
  }
}

// Digit fields with an optional suffix on the last one, as a whole name
// and a code's subtypes both have: the fields go to `fields`, the suffix is
// returned. `codeAllowed` admits XX or a code as the second and last field.
char readFields(std::string_view text, std::string_view name, bool codeAllowed, std::vector<std::string>& fields) {
  const std::vector<std::string_view> parts = split(text, ':');
  if (parts.size() > kMaxFields) {
    fail(quoted(name) + " has " + std::to_string(parts.size()) + " fields: at most 4");
  }
  char suffix = '\0';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view field = parts[i];
    const bool last = i + 1 == parts.size();
    const std::string position = "field " + std::to_string(i + 1) + " of " + quoted(name);
    if (field.empty()) fail(position + " is empty");
    if (allDigits(field)) {
      fields.emplace_back(field);
    } else if (const char letter = trailingLetter(field); letter != '\0') {
      if (!last) fail(position + " has the suffix '" + std::string(1, letter) + "': a suffix ends the name");
      checkSuffix(letter, name);
      fields.emplace_back(field.substr(0, field.size() - 1));
      suffix = letter;
    } else if (allUpper(field) && codeAllowed) {
      if (i != 1) fail(position + " is " + quoted(field) + ": XX and multiple-allele codes stand only as field 2");
      if (!last) fail(position + " is " + quoted(field) + ": no field may follow XX or a multiple-allele code");
      if (field != kAnySecondField && !isCode(field)) {
        fail(position + " is " + quoted(field) + ": a multiple-allele code has 2 to 5 letters");
      }
      fields.emplace_back(field);
    } else {
      fail(position + " is " + quoted(field) +
           (codeAllowed ? ", not digits, XX or a multiple-allele code" : ", not digits"));
    }
  }
  return suffix;
}

// Digit fields by value, then (leading zeros) by how many digits are written.
std::strong_ordering compareDigits(std::string_view a, std::string_view b) {
  const std::string_view va = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view vb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (const auto byLength = va.size() <=> vb.size(); byLength != 0) return byLength;
  if (const auto byDigits = va <=> vb; byDigits != 0) return byDigits;
  return a.size() <=> b.size();
}

// Digits, then XX, then codes.
int fieldRank(std::string_view field) {
  if (allDigits(field)) return 0;
  return field == kAnySecondField ? 1 : 2;
}

std::strong_ordering compareFields(std::string_view a, std::string_view b) {
  if (const auto byRank = fieldRank(a) <=> fieldRank(b); byRank != 0) return byRank;
  return fieldRank(a) == 0 ? compareDigits(a, b) : a <=> b;
}

bool fieldStandsFor(std::string_view lowRes, std::string_view full, std::size_t index) {
  return (index == 1 && lowRes == kAnySecondField) || lowRes == full;
}

std::string lineMessage(long line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

MacSubtype readSubtype(std::string_view text, std::string_view code) {
  if (text.empty()) fail("code " + quoted(code) + " has an empty subtype");
  MacSubtype subtype;
  try {
    subtype.suffix = readFields(text, text, false, subtype.fields);
  } catch (const HlaNameError& e) {
    fail("subtype of code " + quoted(code) + ": " + e.what());
  }
  return subtype;
}

std::vector<MacSubtype> readSubtypes(std::string_view text, std::string_view code) {
  std::vector<MacSubtype> subtypes;
  for (const std::string_view part : split(text, '/')) {
    MacSubtype subtype = readSubtype(part, code);
    if (std::find(subtypes.begin(), subtypes.end(), subtype) != subtypes.end()) {
      fail("code " + quoted(code) + " lists the subtype " + quoted(part) + " twice");
    }
    subtypes.push_back(std::move(subtype));
  }
  return subtypes;
}

void checkCode(std::string_view code) {
  if (code == kAnySecondField) fail("XX is not a code of the table: it stands for any second field");
  if (!isCode(code)) fail("code " + quoted(code) + " is not 2 to 5 upper-case letters");
}

}  // namespace

bool HlaName::anySecondField() const { return fields.size() == 2 && fields[1] == kAnySecondField; }

bool HlaName::hasMacCode() const { return fields.size() == 2 && isCode(fields[1]); }

std::string_view HlaName::macCode() const { return hasMacCode() ? std::string_view(fields[1]) : std::string_view(); }

HlaName parseHlaName(std::string_view text, std::string_view locusIfBare) {
  if (text.empty()) fail("empty allele name");
  const std::string_view context = withoutHlaPrefix(locusIfBare);
  HlaName name;
  std::string_view fields = text;
  if (const std::size_t star = text.find('*'); star != std::string_view::npos) {
    const std::string_view locus = withoutHlaPrefix(text.substr(0, star));
    checkLocus(locus, text);
    if (!context.empty() && locus != context) {
      fail(quoted(text) + " is of locus " + quoted(locus) + ", not " + quoted(context));
    }
    name.locus = locus;
    fields = text.substr(star + 1);
  } else {
    if (context.empty()) fail(quoted(text) + " has no locus: write it as LOCUS*F1:F2, e.g. A*02:01");
    checkLocus(context, text);
    name.locus = context;
  }
  if (fields.empty()) fail(quoted(text) + " has no fields after '*'");
  name.suffix = readFields(fields, text, true, name.fields);
  return name;
}

std::string formatHlaName(const HlaName& name) {
  std::string text = name.locus;
  text += '*';
  for (std::size_t i = 0; i < name.fields.size(); ++i) {
    if (i > 0) text += ':';
    text += name.fields[i];
  }
  if (name.suffix != '\0') text += name.suffix;
  return text;
}

std::strong_ordering compareHlaNames(const HlaName& a, const HlaName& b) {
  if (const auto byLocus = a.locus <=> b.locus; byLocus != 0) return byLocus;
  const std::size_t shared = std::min(a.fields.size(), b.fields.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (const auto byField = compareFields(a.fields[i], b.fields[i]); byField != 0) return byField;
  }
  if (const auto byCount = a.fields.size() <=> b.fields.size(); byCount != 0) return byCount;
  return a.suffix <=> b.suffix;
}

bool hlaNameLess(const HlaName& a, const HlaName& b) { return compareHlaNames(a, b) < 0; }

HlaName truncate(const HlaName& name, std::size_t fieldCount) {
  if (fieldCount < 1 || fieldCount > kMaxFields) {
    fail("cannot shorten to " + std::to_string(fieldCount) + " fields: 1 to 4");
  }
  if (name.hasMacCode()) {
    fail(quoted(formatHlaName(name)) + " has a multiple-allele code: expand it before shortening");
  }
  HlaName shortened = name;
  if (shortened.fields.size() > fieldCount) shortened.fields.resize(fieldCount);
  return shortened;
}

bool prefixes(const HlaName& lowRes, const HlaName& fullName) {
  if (lowRes.locus != fullName.locus || lowRes.suffix != fullName.suffix) return false;
  if (lowRes.hasMacCode() || fullName.hasMacCode()) return false;
  if (lowRes.fields.size() > fullName.fields.size()) return false;
  for (std::size_t i = 0; i < lowRes.fields.size(); ++i) {
    if (!fieldStandsFor(lowRes.fields[i], fullName.fields[i], i)) return false;
  }
  return true;
}

MacTable readMacTable(std::string_view text) {
  MacTable table;
  std::map<std::string, long, std::less<>> firstLine;
  long lineNumber = 0;
  for (std::string_view line : split(text, '\n')) {
    ++lineNumber;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (blank(line) || line.starts_with('#')) continue;
    const std::vector<std::string_view> columns = split(line, '\t');
    if (columns.size() != 2) {
      fail(lineMessage(lineNumber, "expected CODE<TAB>SUBTYPES (one tab), found " +
                                       std::to_string(columns.size() - 1) + " tabs"));
    }
    const std::string_view code = columns[0];
    try {
      checkCode(code);
      if (const auto seen = firstLine.find(code); seen != firstLine.end()) {
        fail("code " + quoted(code) + " already given on line " + std::to_string(seen->second));
      }
      table.codes.emplace(std::string(code), readSubtypes(columns[1], code));
    } catch (const HlaNameError& e) {
      fail(lineMessage(lineNumber, e.what()));
    }
    firstLine.emplace(std::string(code), lineNumber);
  }
  return table;
}

std::vector<HlaName> expand(const MacTable& table, const HlaName& withCode) {
  if (!withCode.hasMacCode()) fail(quoted(formatHlaName(withCode)) + " has no multiple-allele code to expand");
  const auto entry = table.codes.find(withCode.macCode());
  if (entry == table.codes.end()) {
    fail("unknown multiple-allele code " + quoted(withCode.macCode()) + " in " + quoted(formatHlaName(withCode)));
  }
  std::vector<HlaName> names;
  names.reserve(entry->second.size());
  for (const MacSubtype& subtype : entry->second) {
    HlaName name{withCode.locus, {}, subtype.suffix};
    if (subtype.generic()) name.fields.push_back(withCode.fields[0]);
    name.fields.insert(name.fields.end(), subtype.fields.begin(), subtype.fields.end());
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace hapfreq
