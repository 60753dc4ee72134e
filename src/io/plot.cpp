#include "io/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "io/text_escape.hpp"

namespace hapfreq {

namespace {

// Layout, in pixels. Text is sized from the font: a monospace glyph is at
// most 0.62 of the font size wide, so a label of n glyphs takes n·0.62·size.
constexpr double kWidth = 900;
constexpr double kMargin = 20;
constexpr double kFont = 12;
constexpr double kSmallFont = 10;
constexpr double kGlyph = 0.62;
constexpr double kBarRow = 20;
constexpr double kLabelWidth = 330;
constexpr double kValueWidth = 64;
constexpr double kBarRoom = 320;  // the bars' own width beside a grid of alleles
constexpr double kAxisHeight = 44;
constexpr double kHeatLabelWidth = 130;
constexpr double kLegendWidth = 90;
constexpr double kLargestCell = 28;
// The grid of alleles: a column per locus, at least kThinnestColumn wide;
// past kWidestGrid only the loci where the shown haplotypes differ get a
// column, and at most kWidestGrid / kThinnestColumn of those.
constexpr double kWidestColumn = 24;
constexpr double kThinnestColumn = 3;
constexpr double kWidestGrid = 1200;
// Names on an axis are cut to this many characters.
constexpr std::size_t kAxisNameGlyphs = 14;
// The picture goes out in pieces of about this size.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// The picture's text, handed on a piece at a time as it is drawn.
class SvgStream {
 public:
  explicit SvgStream(const TextSink& out) : out_(out) {}
  void put(const std::string& element) {
    buffer_.put(element);
    buffer_.flushIfFull(out_, kPieceBytes);
  }
  void finish() { buffer_.flush(out_); }

 private:
  const TextSink& out_;
  TextBuffer buffer_;
};

// At most `room` pixels of text at `size`, cut with an ellipsis: in
// characters, as shown (see displayText), never inside one.
std::string fitted(const std::string& text, double room, double size) {
  const auto glyphs = static_cast<std::size_t>(room / (kGlyph * size));
  const std::string shown = displayText(text);
  if (characterCount(shown) <= glyphs) return shown;
  if (glyphs <= 1) return "";
  return std::string(firstCharacters(shown, glyphs - 1)) + "\u2026";
}

double textWidth(const std::string& shown, double size) {
  return static_cast<double>(characterCount(shown)) * kGlyph * size;
}

std::string number(double v, const char* format = "%.1f") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// Text of any bytes: shown as displayText makes them, markup escaped.
// `extra` holds further attributes (a fill, a rotation).
void text(SvgStream& svg, double x, double y, double size, const std::string& content, const char* anchor = "start",
          const std::string& extra = "") {
  svg.put("<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + number(size) +
          "\" text-anchor=\"" + anchor + "\"" + extra + ">" + xmlEscaped(displayText(content)) + "</text>\n");
}

void rect(SvgStream& svg, double x, double y, double w, double h, const std::string& fill) {
  svg.put("<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
          number(h) + "\" fill=\"" + fill + "\"/>\n");
}

void line(SvgStream& svg, double x1, double y1, double x2, double y2, const char* stroke = "#222", double width = 1.2) {
  svg.put("<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) +
          "\" stroke=\"" + stroke + "\" stroke-width=\"" + number(width) + "\"/>\n");
}

// White for 0 to dark red for 1.
std::string heat(double r2) {
  const double v = std::clamp(r2, 0.0, 1.0);
  const int g = static_cast<int>(255.0 - 225.0 * v + 0.5);
  return "rgb(" + std::to_string(255 - static_cast<int>(80.0 * v + 0.5)) + "," + std::to_string(g) + "," +
         std::to_string(g) + ")";
}

// A locus with itself: no part of the colour scale.
constexpr const char* kSelfColour = "#c8c8c8";

std::string haplotypeLabel(const PlotInput& input, Row r) {
  const std::vector<int> alleles = input.decoder.alleles(input.table.key(r));
  std::string label;
  for (std::size_t l = 0; l < alleles.size(); ++l) {
    TextBuffer one;
    input.labels.putAllele(one, l, alleles[l]);
    // Named alleles make a haplotype in GL form (A*01:01~B*08:01).
    label += (l ? (input.labels.namedAlleles ? "~" : "-") : "") + std::string(one.view());
  }
  return label;
}

std::string alleleText(const PlotInput& input, std::size_t locus, int allele) {
  TextBuffer one;
  input.labels.putAllele(one, locus, allele);
  return std::string(one.view());
}

// The font of the bars' labels. Named haplotypes of five loci
// (A*01:01~C*07:01~B*08:01~DRB1*03:01~DQB1*02:01) are longer than the
// label column holds at the usual size, and a name cut short is no name:
// their font shrinks, down to a size still read, so that the longest
// shown fits whole. Other labels keep the usual size.
double labelFontOf(const PlotInput& input, const std::vector<Row>& order) {
  constexpr double kSmallestFont = 8;
  std::size_t longest = 1;
  for (const Row r : order) longest = std::max(longest, characterCount(displayText(haplotypeLabel(input, r))));
  // Half a glyph to spare, so that rounding never cuts the longest.
  return std::clamp((kLabelWidth - 12) / (kGlyph * (static_cast<double>(longest) + 0.5)), kSmallestFont, kFont);
}

// The rows the bars show: the most frequent, in decreasing frequency (equal
// frequencies in table order).
std::vector<Row> shownRows(const HapTable& table) {
  std::vector<Row> order(table.rows().begin(), table.rows().end());
  std::stable_sort(order.begin(), order.end(), [&](Row a, Row b) { return table.frequency(a) > table.frequency(b); });
  order.resize(std::min<std::size_t>(order.size(), kPlottedHaplotypes));
  return order;
}

// The haplotypes as rows of allele cells: which loci get a column, and how
// each allele is coloured. An allele's colour is its rank at its locus by
// estimated frequency (summed over the whole table): the most frequent is
// grey, the second (the minor allele of a SNP) orange, rarer ones other
// colours, so that a SNP haplotype reads as its minor alleles.
struct AlleleGrid {
  std::vector<int> columns;                // loci, in order
  std::vector<std::vector<int>> rankOf;    // [locus][allele - 1]
  std::vector<std::vector<int>> alleles;   // per shown row, every locus
  int loci = 0;
  bool onlyDiffering = false;  // the loci where the shown haplotypes all agree have no column
  int differing = 0;           // loci where they differ
  double column = kWidestColumn;

  double width() const { return column * static_cast<double>(columns.size()); }
};

constexpr const char* kRankColours[] = {"#d9d9d9", "#e08a2c", "#7b4fa0", "#2a9d8f", "#c0392b", "#555555"};

AlleleGrid alleleGridOf(const PlotInput& input, const std::vector<Row>& order) {
  AlleleGrid grid;
  const HapTable& table = input.table;
  for (const Row r : order) grid.alleles.push_back(input.decoder.alleles(table.key(r)));
  grid.loci = static_cast<int>(input.labels.locusNames.size());
  std::vector<std::vector<double>> frequency(static_cast<std::size_t>(grid.loci));
  for (const Row r : table.rows()) {
    const std::vector<int> alleles = input.decoder.alleles(table.key(r));
    for (std::size_t l = 0; l < alleles.size(); ++l) {
      std::vector<double>& f = frequency[l];
      const auto a = static_cast<std::size_t>(alleles[l]);
      if (f.size() < a) f.resize(a, 0.0);
      f[a - 1] += table.frequency(r);
    }
  }
  for (const std::vector<double>& f : frequency) {
    std::vector<int> byFrequency(f.size());
    for (std::size_t a = 0; a < f.size(); ++a) byFrequency[a] = static_cast<int>(a);
    std::stable_sort(byFrequency.begin(), byFrequency.end(), [&f](int a, int b) { return f[static_cast<std::size_t>(a)] > f[static_cast<std::size_t>(b)]; });
    std::vector<int> rank(f.size(), 0);
    for (std::size_t k = 0; k < byFrequency.size(); ++k) rank[static_cast<std::size_t>(byFrequency[k])] = static_cast<int>(k);
    grid.rankOf.push_back(std::move(rank));
  }
  std::vector<int> differing;
  for (int l = 0; l < grid.loci; ++l) {
    const auto at = static_cast<std::size_t>(l);
    const bool differs = std::any_of(grid.alleles.begin(), grid.alleles.end(),
                                     [&](const std::vector<int>& h) { return h[at] != grid.alleles.front()[at]; });
    if (differs) differing.push_back(l);
  }
  grid.differing = static_cast<int>(differing.size());
  if (static_cast<double>(grid.loci) * kThinnestColumn <= kWidestGrid) {
    for (int l = 0; l < grid.loci; ++l) grid.columns.push_back(l);
  } else {
    grid.onlyDiffering = true;
    const auto most = static_cast<std::size_t>(kWidestGrid / kThinnestColumn);
    grid.columns.assign(differing.begin(), differing.begin() + static_cast<std::ptrdiff_t>(std::min(most, differing.size())));
  }
  if (!grid.columns.empty()) {
    grid.column = std::clamp(kLabelWidth / static_cast<double>(grid.columns.size()), kThinnestColumn, kWidestColumn);
  }
  return grid;
}

// What the bars draw their haplotypes with.
struct BarLayout {
  std::vector<Row> order;
  bool grid = false;  // allele cells rather than text labels
  AlleleGrid cells;
  double labelWidth = kLabelWidth;
  double headerHeight = 0;  // the grid's locus names above the bars
  double width = kWidth;
};

BarLayout barLayoutOf(const PlotInput& input) {
  BarLayout layout;
  layout.order = shownRows(input.table);
  layout.grid = !input.labels.namedAlleles && !layout.order.empty();
  if (!layout.grid) return layout;
  layout.cells = alleleGridOf(input, layout.order);
  layout.labelWidth = std::max(layout.cells.width(), 40.0) + 16;
  layout.width = std::max(kWidth, kMargin + layout.labelWidth + kBarRoom + kValueWidth + kMargin);
  layout.headerHeight = 2 * kBarRow;
  return layout;
}

double barsHeight(const BarLayout& layout) {
  return 2 * kBarRow + layout.headerHeight + static_cast<double>(layout.order.size()) * kBarRow +
         (layout.order.empty() ? 0 : kAxisHeight);
}

// Round steps for a frequency axis up to `largest`: 1, 2 or 5 times a
// power of ten, about five of them.
double tickStep(double largest) {
  const double rough = largest / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * power >= rough) return m * power;
  }
  return 10 * power;
}

void drawFrequencyAxis(SvgStream& svg, double x0, double y, double scale, double largest) {
  const double step = tickStep(largest);
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  const std::string format = "%." + std::to_string(decimals) + "f";
  line(svg, x0, y, x0 + largest * scale, y, "#222", 1);
  for (int k = 0; k * step <= largest * (1 + 1e-9); ++k) {
    const double x = x0 + k * step * scale;
    line(svg, x, y, x, y + 5, "#222", 1);
    text(svg, x, y + 17, kSmallFont, number(k * step, format.c_str()), "middle");
  }
  text(svg, x0, y + 34, kSmallFont, "haplotype frequency");
}

void drawGridHeader(SvgStream& svg, const PlotInput& input, const AlleleGrid& grid, double x0, double y) {
  std::vector<std::string> names;
  for (const int l : grid.columns) names.push_back(input.labels.locusNames[static_cast<std::size_t>(l)]);
  // A name is drawn where the one before it has ended, with a glyph to
  // spare, and marks its column with a tick when the names are thinned.
  const double room = static_cast<double>(kAxisNameGlyphs) * kGlyph * kSmallFont;
  double free = x0;
  bool thinned = false;
  std::vector<std::size_t> drawn;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const double x = x0 + static_cast<double>(k) * grid.column;
    if (x < free) {
      thinned = true;
      continue;
    }
    drawn.push_back(k);
    free = x + textWidth(fitted(names[k], room, kSmallFont), kSmallFont) + kGlyph * kSmallFont;
  }
  for (const std::size_t k : drawn) {
    const double x = x0 + static_cast<double>(k) * grid.column;
    if (thinned) line(svg, x + grid.column / 2, y + 4, x + grid.column / 2, y + kBarRow - 2, "#888", 1);
    text(svg, x, y, kSmallFont, fitted(names[k], room, kSmallFont));
  }
}

// The cells of one haplotype, grouped so that a reader of the picture can
// tell which row is which.
void drawGridRow(SvgStream& svg, const PlotInput& input, const AlleleGrid& grid, const std::vector<int>& alleles,
                 double x0, double y) {
  svg.put("<g class=\"haplotype-cells\">\n");
  constexpr double kCellFont = 9;
  for (std::size_t k = 0; k < grid.columns.size(); ++k) {
    const auto l = static_cast<std::size_t>(grid.columns[k]);
    const int rank = grid.rankOf[l][static_cast<std::size_t>(alleles[l]) - 1];
    const double x = x0 + static_cast<double>(k) * grid.column;
    const double w = grid.column > 4 ? grid.column - 1 : grid.column;
    rect(svg, x, y + 2, w, kBarRow - 4, kRankColours[std::min<std::size_t>(static_cast<std::size_t>(rank), std::size(kRankColours) - 1)]);
    const std::string shown = displayText(alleleText(input, l, alleles[l]));
    // The colours of the rarer alleles are dark: their labels are white.
    if (textWidth(shown, kCellFont) + 2 <= w) {
      text(svg, x + w / 2, y + kBarRow * 0.68, kCellFont, shown, "middle", rank >= 2 ? " fill=\"white\"" : "");
    }
  }
  svg.put("</g>\n");
}

// The bars, `layout.order` as shownRows gives them.
void drawBars(SvgStream& svg, const PlotInput& input, const BarLayout& layout, double top) {
  const std::vector<Row>& order = layout.order;
  if (order.empty()) {
    text(svg, kMargin, top + kFont, kFont + 2, "Haplotype frequencies: no haplotype survived the estimation");
    return;
  }
  text(svg, kMargin, top + kFont, kFont + 2,
       "Haplotype frequencies: the " + std::to_string(order.size()) + " most frequent of " +
           std::to_string(input.table.rowCount()) + (input.intervals ? ", with 95% bootstrap intervals" : ""));
  const double x0 = kMargin + layout.labelWidth;
  if (layout.grid) {
    const AlleleGrid& grid = layout.cells;
    std::string key = "a column per locus";
    if (grid.onlyDiffering) {
      key = (grid.columns.size() < static_cast<std::size_t>(grid.differing)
                 ? "the first " + std::to_string(grid.columns.size()) + " of "
                 : std::string("all ")) +
            "the " + std::to_string(grid.differing) + " loci where they differ, of " + std::to_string(grid.loci);
    }
    text(svg, kMargin, top + kBarRow + kFont * 0.6, kSmallFont,
         fitted(key + "; grey the locus's most frequent allele, orange the next, purple, green, red rarer ones",
                layout.width - 2 * kMargin, kSmallFont));
    drawGridHeader(svg, input, grid, kMargin, top + 2 * kBarRow + kSmallFont);
  }
  const double barsTop = top + 2 * kBarRow + layout.headerHeight;
  const double room = layout.width - kMargin - kValueWidth - x0;
  double largest = 0.0;
  for (const Row r : order) {
    largest = std::max(largest, input.table.frequency(r));
    if (input.intervals) largest = std::max(largest, input.intervals->high[r.at()]);
  }
  const double scale = largest > 0.0 ? room / largest : 0.0;
  const double labelFont = layout.grid ? kFont : labelFontOf(input, order);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Row r = order[k];
    const double y = barsTop + static_cast<double>(k) * kBarRow;
    const double f = input.table.frequency(r);
    if (layout.grid) {
      drawGridRow(svg, input, layout.cells, layout.cells.alleles[k], kMargin, y);
    } else {
      text(svg, x0 - 8, y + kBarRow * 0.7, labelFont, fitted(haplotypeLabel(input, r), kLabelWidth - 12, labelFont),
           "end");
    }
    rect(svg, x0, y + 3, std::max(1.0, f * scale), kBarRow - 6, "#4a7ab5");
    double valueAt = x0 + f * scale;
    if (input.intervals) {
      const double lo = x0 + input.intervals->low[r.at()] * scale;
      const double hi = x0 + input.intervals->high[r.at()] * scale;
      const double mid = y + kBarRow / 2;
      line(svg, lo, mid, hi, mid);
      line(svg, lo, mid - 4, lo, mid + 4);
      line(svg, hi, mid - 4, hi, mid + 4);
      valueAt = std::max(valueAt, hi);
    }
    text(svg, valueAt + 6, y + kBarRow * 0.7, kFont - 1, number(f, "%.4f"));
  }
  if (largest > 0.0) drawFrequencyAxis(svg, x0, barsTop + static_cast<double>(order.size()) * kBarRow + 4, scale, largest);
}

// The side of a heatmap cell, in pixels.
double cellSide(const HeatmapCells& cells, double width) {
  const double room = width - 2 * kMargin - kHeatLabelWidth - kLegendWidth;
  return std::min(kLargestCell, room / static_cast<double>(cells.side()));
}

// A diagonal cell of a single locus: the locus with itself.
bool selfCell(const HeatmapCells& cells, int i, int j) {
  return i == j && std::min(cells.loci(), (i + 1) * cells.lociPerCell()) - i * cells.lociPerCell() == 1;
}

// The name of a heatmap row or column: its locus's, or for a cell of
// several loci the first of them; a VCF site's columns show its position.
std::vector<std::string> heatmapNames(const PlotInput& input, bool positions) {
  const HeatmapCells& cells = input.r2;
  std::vector<std::string> names;
  for (int c = 0; c < cells.side(); ++c) {
    const auto first = static_cast<std::size_t>(c * cells.lociPerCell());
    names.push_back(positions ? std::to_string(input.positions[first]) : input.labels.locusNames[first]);
  }
  return names;
}

double heatmapNameFont(double cell) { return std::clamp(cell / 1.3, 8.0, kSmallFont); }

// The room the column names take below the grid.
double columnNamesHeight(const PlotInput& input) {
  const bool positions = input.positions.size() == input.labels.locusNames.size() && !input.positions.empty();
  double widest = 0;
  const double font = kSmallFont;
  for (const std::string& name : heatmapNames(input, positions)) {
    widest = std::max(widest, textWidth(fitted(name, static_cast<double>(kAxisNameGlyphs) * kGlyph * font, font), font));
  }
  return widest + 8 + kBarRow;
}

double heatmapHeight(const PlotInput& input, double width) {
  const HeatmapCells& cells = input.r2;
  if (cells.loci() < 2) return 3 * kBarRow;
  return 2 * kBarRow + std::max(cellSide(cells, width) * static_cast<double>(cells.side()), 150.0) +
         columnNamesHeight(input) + kBarRow;
}

// The heatmap of r² below the bars. The diagonal (each locus with itself,
// always 1) is grey and left out of the colour scale, which runs from 0 to
// the largest r² between two loci, so that weaker linkage still shows.
void drawHeatmap(SvgStream& svg, const PlotInput& input, double top, double width) {
  const HeatmapCells& cells = input.r2;
  const int perCell = cells.lociPerCell();
  const std::string block = std::to_string(perCell);
  if (cells.loci() < 2) {
    text(svg, kMargin, top + kFont, kFont + 2, "r\u00B2 between loci");
    text(svg, kMargin, top + 2 * kBarRow + kFont, kFont, "one locus: no pair to show");
    return;
  }
  double strongest = 0.0;
  for (int i = 0; i < cells.side(); ++i) {
    for (int j = 0; j < cells.side(); ++j) {
      if (!selfCell(cells, i, j)) strongest = std::max(strongest, cells.at(i, j));
    }
  }
  const double top1 = strongest > 0.0 ? strongest : 1.0;
  text(svg, kMargin, top + kFont, kFont + 2,
       fitted(perCell == 1 ? "r\u00B2 between loci (grey: a locus with itself)"
                           : "r\u00B2 between loci; a cell: the largest r\u00B2 of its " + block + " \u00D7 " + block +
                                 " loci",
              width - 2 * kMargin, kFont + 2));
  const double gridTop = top + 2 * kBarRow;
  const double cell = cellSide(cells, width);
  const double x0 = kMargin + kHeatLabelWidth;
  const double side = cell * static_cast<double>(cells.side());
  const bool positions = input.positions.size() == input.labels.locusNames.size() && !input.positions.empty();
  const double nameFont = heatmapNameFont(cell);
  // Names down the side need only a line's height each.
  const auto rowStep = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(nameFont * 1.3 / cell)));
  // A cell of one pair large enough for its value shows it.
  constexpr double kValueFont = 8;
  const bool values = perCell == 1 && cell >= 4 * kGlyph * kValueFont + 4;
  for (int i = 0; i < cells.side(); ++i) {
    const double y = gridTop + static_cast<double>(i) * cell;
    const auto at = static_cast<std::size_t>(i);
    if (at % rowStep == 0) {
      text(svg, x0 - 6, y + cell * 0.5 + nameFont * 0.35, nameFont,
           fitted(input.labels.locusNames[at * static_cast<std::size_t>(perCell)], kHeatLabelWidth - 10, nameFont), "end");
    }
    for (int j = 0; j < cells.side(); ++j) {
      const double x = x0 + static_cast<double>(j) * cell;
      const bool self = selfCell(cells, i, j);
      const double v = cells.at(i, j) / top1;
      rect(svg, x, y, cell, cell, self ? kSelfColour : heat(v));
      if (values && !self) {
        text(svg, x + cell / 2, y + cell / 2 + kValueFont * 0.35, kValueFont, number(cells.at(i, j), "%.2f"), "middle",
             v > 0.6 ? " fill=\"white\"" : "");
      }
    }
  }
  // Names (or positions) under the columns, turned to read upwards; like
  // the rows', they need only a line's width each.
  const std::vector<std::string> columnNames = heatmapNames(input, positions);
  for (int j = 0; j < cells.side(); ++j) {
    const auto at = static_cast<std::size_t>(j);
    if (at % rowStep != 0) continue;
    const double x = x0 + (static_cast<double>(j) + 0.5) * cell + nameFont * 0.35;
    const double y = gridTop + side + 6;
    text(svg, x, y, nameFont, fitted(columnNames[at], static_cast<double>(kAxisNameGlyphs) * kGlyph * nameFont, nameFont),
         "end", " transform=\"rotate(-90 " + number(x) + " " + number(y) + ")\"");
  }
  const double namesBottom = gridTop + side + columnNamesHeight(input) - kBarRow;
  text(svg, x0, namesBottom + kSmallFont + 4, kSmallFont,
       fitted(std::string(positions ? "columns: positions" : "columns: loci") + (perCell > 1 ? ", first of each block" : "") +
                  (rowStep > 1 ? "; one name in " + std::to_string(rowStep) : ""),
              width - x0 - kMargin, kSmallFont));
  // The scale beside the grid, from 0 at the bottom to its top.
  const double legendX = x0 + side + 20;
  const double legendHeight = std::max(std::min(side, 200.0), 150.0);
  constexpr int kSteps = 10;
  for (int k = 0; k < kSteps; ++k) {
    const double v = (kSteps - 1 - k) / static_cast<double>(kSteps - 1);
    rect(svg, legendX, gridTop + k * legendHeight / kSteps, 16, legendHeight / kSteps, heat(v));
  }
  text(svg, legendX + 22, gridTop + kFont * 0.8, kFont - 1, number(top1, "%.2f"));
  text(svg, legendX + 22, gridTop + legendHeight / 2 + kFont * 0.35, kFont - 1, number(top1 / 2, "%.2f"));
  text(svg, legendX + 22, gridTop + legendHeight, kFont - 1, "0");
  text(svg, legendX, gridTop + legendHeight + kFont + 6, kFont - 1, "r\u00B2");
  rect(svg, legendX, gridTop + legendHeight + kFont + 14, 16, 12, kSelfColour);
  text(svg, legendX + 22, gridTop + legendHeight + kFont + 24, kFont - 1, "self");
}

int lociPerCellOf(int loci) { return loci <= kHeatmapCells ? 1 : (loci + kHeatmapCells - 1) / kHeatmapCells; }

int cellsASide(int loci) { return (loci + lociPerCellOf(loci) - 1) / lociPerCellOf(loci); }

}  // namespace

HeatmapCells::HeatmapCells(int loci)
    : loci_(std::max(loci, 0)),
      lociPerCell_(lociPerCellOf(loci_)),
      side_(cellsASide(loci_)),
      r2_(static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_), 0.0) {
  // A diagonal cell of a single locus shows the locus with itself; a larger
  // one, the pairs within its block.
  for (int c = 0; c < side_; ++c) {
    if (std::min(loci_, (c + 1) * lociPerCell_) - c * lociPerCell_ == 1) {
      r2_[static_cast<std::size_t>(c) * static_cast<std::size_t>(side_) + static_cast<std::size_t>(c)] = 1.0;
    }
  }
}

void HeatmapCells::add(const LocusPairLinkage& pair) {
  const auto row = static_cast<std::size_t>(pair.first / lociPerCell_);
  const auto column = static_cast<std::size_t>(pair.second / lociPerCell_);
  const auto side = static_cast<std::size_t>(side_);
  for (double* cell : {&r2_[row * side + column], &r2_[column * side + row]}) {
    if (pair.r2 > *cell) *cell = pair.r2;
  }
}

std::uint64_t HeatmapCells::bytesFor(int loci) {
  const auto side = static_cast<std::uint64_t>(cellsASide(std::max(loci, 0)));
  return side * side * sizeof(double);
}

std::uint64_t bytesOfPlotWriting(int loci, int rows, std::uint64_t alleles) {
  // The cells, a piece of text at up to twice its size as the buffer
  // grows, and the rows in the order the bars sort them; the grid's
  // alleles of the shown rows and each allele's frequency and rank; the
  // axis names of the heatmap, twice, and of the grid.
  const auto lociCount = static_cast<std::uint64_t>(std::max(loci, 0));
  const std::uint64_t grid = lociCount * (kPlottedHaplotypes + 2) * sizeof(int) +
                             alleles * (sizeof(double) + 2 * sizeof(int)) + lociCount * 3 * sizeof(std::vector<int>);
  const std::uint64_t names = 3 * lociCount * (sizeof(std::string) + 32);
  return HeatmapCells::bytesFor(loci) + 2 * kPieceBytes + static_cast<std::uint64_t>(std::max(rows, 0)) * sizeof(Row) +
         grid + names;
}

void writePlot(const TextSink& out, const PlotInput& input) {
  const BarLayout layout = barLayoutOf(input);
  const double width = layout.width;
  const double barsTop = kMargin + kBarRow;
  const double heatmapTop = barsTop + barsHeight(layout) + kBarRow;
  const double height = heatmapTop + heatmapHeight(input, width) + kMargin;
  SvgStream svg(out);
  svg.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg.put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width, "%.0f") + "\" height=\"" +
          number(height, "%.0f") + "\" viewBox=\"0 0 " + number(width, "%.0f") + " " + number(height, "%.0f") +
          "\" font-family=\"monospace\">\n");
  rect(svg, 0, 0, width, height, "white");
  text(svg, kMargin, kMargin + kSmallFont * 0.4, kSmallFont + 1, fitted(input.caption, width - 2 * kMargin, kSmallFont + 1));
  drawBars(svg, input, layout, barsTop);
  drawHeatmap(svg, input, heatmapTop, width);
  svg.put("</svg>\n");
  svg.finish();
}

}  // namespace hapfreq
