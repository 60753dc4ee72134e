#include "io/plot.hpp"

#include <algorithm>
#include <cstdio>

#include "io/text_escape.hpp"

namespace hapfreq {

namespace {

// Layout, in pixels. Text is sized from the font: a monospace glyph is at
// most 0.62 of the font size wide, so a label of n glyphs takes n·0.62·size.
constexpr double kWidth = 900;
constexpr double kMargin = 20;
constexpr double kFont = 12;
constexpr double kGlyph = 0.62;
constexpr double kBarRow = 20;
constexpr double kLabelWidth = 330;
constexpr double kValueWidth = 64;
constexpr double kHeatLabelWidth = 130;
constexpr double kLargestCell = 28;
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

std::string number(double v, const char* format = "%.1f") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// Text of any bytes: shown as displayText makes them, markup escaped.
void text(SvgStream& svg, double x, double y, double size, const std::string& content, const char* anchor = "start") {
  svg.put("<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + number(size) +
          "\" text-anchor=\"" + anchor + "\">" + xmlEscaped(displayText(content)) + "</text>\n");
}

void rect(SvgStream& svg, double x, double y, double w, double h, const std::string& fill) {
  svg.put("<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
          number(h) + "\" fill=\"" + fill + "\"/>\n");
}

void line(SvgStream& svg, double x1, double y1, double x2, double y2) {
  svg.put("<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) +
          "\" stroke=\"#222\" stroke-width=\"1.2\"/>\n");
}

// White for 0 to dark red for 1.
std::string heat(double r2) {
  const double v = std::clamp(r2, 0.0, 1.0);
  const int g = static_cast<int>(255.0 - 225.0 * v + 0.5);
  return "rgb(" + std::to_string(255 - static_cast<int>(80.0 * v + 0.5)) + "," + std::to_string(g) + "," +
         std::to_string(g) + ")";
}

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

// The font of the bars' labels. Named haplotypes of five loci
// (A*01:01~C*07:01~B*08:01~DRB1*03:01~DQB1*02:01) are longer than the
// label column holds at the usual size, and a name cut short is no name:
// their font shrinks, down to a size still read, so that the longest
// shown fits whole. Other labels keep the usual size.
double labelFontOf(const PlotInput& input, const std::vector<Row>& order) {
  if (!input.labels.namedAlleles) return kFont;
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

double barsHeight(std::size_t shown) { return 2 * kBarRow + static_cast<double>(shown) * kBarRow; }

// The bars, `order` as shownRows gives them.
void drawBars(SvgStream& svg, const PlotInput& input, const std::vector<Row>& order, double top) {
  if (order.empty()) {
    text(svg, kMargin, top + kFont, kFont + 2, "Haplotype frequencies: no haplotype survived the estimation");
    return;
  }
  text(svg, kMargin, top + kFont, kFont + 2,
       "Haplotype frequencies: the " + std::to_string(order.size()) + " most frequent of " +
           std::to_string(input.table.rowCount()) + (input.intervals ? ", with 95% bootstrap intervals" : ""));
  const double barsTop = top + 2 * kBarRow;
  const double x0 = kMargin + kLabelWidth;
  const double room = kWidth - kMargin - kValueWidth - x0;
  double largest = 0.0;
  for (const Row r : order) {
    largest = std::max(largest, input.table.frequency(r));
    if (input.intervals) largest = std::max(largest, input.intervals->high[r.at()]);
  }
  const double scale = largest > 0.0 ? room / largest : 0.0;
  const double labelFont = labelFontOf(input, order);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Row r = order[k];
    const double y = barsTop + static_cast<double>(k) * kBarRow;
    const double f = input.table.frequency(r);
    text(svg, x0 - 8, y + kBarRow * 0.7, labelFont, fitted(haplotypeLabel(input, r), kLabelWidth - 12, labelFont),
         "end");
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
}

// The side of a heatmap cell, in pixels.
double cellSide(const HeatmapCells& cells) {
  const double room = kWidth - 2 * kMargin - kHeatLabelWidth;
  return std::min(kLargestCell, room / static_cast<double>(cells.side()));
}

double heatmapHeight(const HeatmapCells& cells) {
  if (cells.loci() < 2) return 3 * kBarRow;
  return 2 * kBarRow + cellSide(cells) * static_cast<double>(cells.side()) + kBarRow;
}

// The heatmap of r² below the bars.
void drawHeatmap(SvgStream& svg, const PlotInput& input, double top) {
  const HeatmapCells& cells = input.r2;
  const int perCell = cells.lociPerCell();
  const std::string block = std::to_string(perCell);
  text(svg, kMargin, top + kFont, kFont + 2,
       perCell == 1 ? "r\u00B2 between loci (white 0, dark red 1)"
                    : "r\u00B2 between loci (white 0, dark red 1); a cell: the largest r\u00B2 of its " + block +
                          " \u00D7 " + block + " loci");
  if (cells.loci() < 2) {
    text(svg, kMargin, top + 2 * kBarRow + kFont, kFont, "one locus: no pair to show");
    return;
  }
  const double gridTop = top + 2 * kBarRow;
  const double cell = cellSide(cells);
  const double x0 = kMargin + kHeatLabelWidth;
  // A text line is about 1.45 of its font size tall: names get a font that
  // fits a cell with room to spare, and only where it can still be read.
  // A cell of several loci is never named.
  const double nameFont = std::min(kFont, cell / 1.5);
  const bool named = perCell == 1 && nameFont >= 7.0;
  for (int i = 0; i < cells.side(); ++i) {
    const double y = gridTop + static_cast<double>(i) * cell;
    if (named) {
      text(svg, x0 - 6, y + cell * 0.5 + nameFont * 0.35, nameFont,
           fitted(input.labels.locusNames[static_cast<std::size_t>(i)], kHeatLabelWidth - 10, nameFont), "end");
    }
    for (int j = 0; j < cells.side(); ++j) rect(svg, x0 + static_cast<double>(j) * cell, y, cell, cell, heat(cells.at(i, j)));
  }
  const double side = cell * static_cast<double>(cells.side());
  // The scale beside the grid, from 0 at the bottom to 1 at the top.
  const double legendX = x0 + side + 24;
  const double legendHeight = std::min(side, 200.0);
  if (legendX + 60 < kWidth - kMargin) {
    constexpr int kSteps = 10;
    for (int k = 0; k < kSteps; ++k) {
      const double v = (kSteps - 1 - k) / static_cast<double>(kSteps - 1);
      rect(svg, legendX, gridTop + k * legendHeight / kSteps, 16, legendHeight / kSteps, heat(v));
    }
    text(svg, legendX + 22, gridTop + kFont * 0.8, kFont - 1, "1");
    text(svg, legendX + 22, gridTop + legendHeight, kFont - 1, "0");
  }
  if (!named) {
    text(svg, kMargin, gridTop + kFont, kFont, "loci 1 to " + std::to_string(cells.loci()));
    if (perCell == 1) {
      text(svg, kMargin, gridTop + 2.5 * kFont, kFont, "in order,");
      text(svg, kMargin, gridTop + 4 * kFont, kFont, "top to bottom");
    } else {
      text(svg, kMargin, gridTop + 2.5 * kFont, kFont, "top to bottom,");
      text(svg, kMargin, gridTop + 4 * kFont, kFont, block + " to a cell");
    }
  }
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

std::uint64_t bytesOfPlotWriting(int loci, int rows) {
  // The cells, a piece of text at up to twice its size as the buffer
  // grows, and the rows in the order the bars sort them.
  return HeatmapCells::bytesFor(loci) + 2 * kPieceBytes + static_cast<std::uint64_t>(std::max(rows, 0)) * sizeof(Row);
}

void writePlot(const TextSink& out, const PlotInput& input) {
  const std::vector<Row> order = shownRows(input.table);
  const double heatmapTop = kMargin + barsHeight(order.size()) + kBarRow;
  const double height = heatmapTop + heatmapHeight(input.r2) + kMargin;
  SvgStream svg(out);
  svg.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg.put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth, "%.0f") + "\" height=\"" +
          number(height, "%.0f") + "\" viewBox=\"0 0 " + number(kWidth, "%.0f") + " " + number(height, "%.0f") +
          "\" font-family=\"monospace\">\n");
  rect(svg, 0, 0, kWidth, height, "white");
  drawBars(svg, input, order, kMargin);
  drawHeatmap(svg, input, heatmapTop);
  svg.put("</svg>\n");
  svg.finish();
}

}  // namespace hapfreq
