#include "io/plot.hpp"

#include <algorithm>
#include <cstdio>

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

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// At most `room` pixels of text at `size`, cut with an ellipsis.
std::string fitted(const std::string& text, double room, double size) {
  const auto glyphs = static_cast<std::size_t>(room / (kGlyph * size));
  if (text.size() <= glyphs) return text;
  if (glyphs <= 1) return "";
  return text.substr(0, glyphs - 1) + "\u2026";
}

std::string number(double v, const char* format = "%.1f") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

void text(TextBuffer& svg, double x, double y, double size, const std::string& content, const char* anchor = "start") {
  svg.put("<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + number(size) +
          "\" text-anchor=\"" + anchor + "\">" + escaped(content) + "</text>\n");
}

void rect(TextBuffer& svg, double x, double y, double w, double h, const std::string& fill) {
  svg.put("<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
          number(h) + "\" fill=\"" + fill + "\"/>\n");
}

void line(TextBuffer& svg, double x1, double y1, double x2, double y2) {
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
    label += (l ? "-" : "") + std::string(one.view());
  }
  return label;
}

// The bars; returns the height they took.
double drawBars(TextBuffer& svg, const PlotInput& input, double top) {
  std::vector<Row> order(input.table.rows().begin(), input.table.rows().end());
  std::stable_sort(order.begin(), order.end(),
                   [&](Row a, Row b) { return input.table.frequency(a) > input.table.frequency(b); });
  order.resize(std::min<std::size_t>(order.size(), kPlottedHaplotypes));
  if (order.empty()) {
    text(svg, kMargin, top + kFont, kFont + 2, "Haplotype frequencies: no haplotype survived the estimation");
    return 2 * kBarRow;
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
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Row r = order[k];
    const double y = barsTop + static_cast<double>(k) * kBarRow;
    const double f = input.table.frequency(r);
    text(svg, x0 - 8, y + kBarRow * 0.7, kFont, fitted(haplotypeLabel(input, r), kLabelWidth - 12, kFont), "end");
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
  return 2 * kBarRow + static_cast<double>(order.size()) * kBarRow;
}

// The heatmap of r² below the bars; returns the height it took.
double drawHeatmap(TextBuffer& svg, const PlotInput& input, double top) {
  const std::size_t loci = input.labels.locusNames.size();
  text(svg, kMargin, top + kFont, kFont + 2, "r\u00B2 between loci (white 0, dark red 1)");
  if (loci < 2) {
    text(svg, kMargin, top + 2 * kBarRow + kFont, kFont, "one locus: no pair to show");
    return 3 * kBarRow;
  }
  const double gridTop = top + 2 * kBarRow;
  const double room = kWidth - 2 * kMargin - kHeatLabelWidth;
  const double cell = std::min(kLargestCell, room / static_cast<double>(loci));
  const double x0 = kMargin + kHeatLabelWidth;
  // A text line is about 1.45 of its font size tall: names get a font that
  // fits a cell with room to spare, and only where it can still be read.
  const double nameFont = std::min(kFont, cell / 1.5);
  const bool named = nameFont >= 7.0;
  std::vector<double> r2(loci * loci, 1.0);
  for (const LocusPairLinkage& p : input.pairs) {
    r2[static_cast<std::size_t>(p.first) * loci + static_cast<std::size_t>(p.second)] = p.r2;
    r2[static_cast<std::size_t>(p.second) * loci + static_cast<std::size_t>(p.first)] = p.r2;
  }
  for (std::size_t i = 0; i < loci; ++i) {
    const double y = gridTop + static_cast<double>(i) * cell;
    if (named) {
      text(svg, x0 - 6, y + cell * 0.5 + nameFont * 0.35, nameFont,
           fitted(input.labels.locusNames[i], kHeatLabelWidth - 10, nameFont), "end");
    }
    for (std::size_t j = 0; j < loci; ++j) rect(svg, x0 + static_cast<double>(j) * cell, y, cell, cell, heat(r2[i * loci + j]));
  }
  const double side = cell * static_cast<double>(loci);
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
    text(svg, kMargin, gridTop + kFont, kFont, "loci 1 to " + std::to_string(loci));
    text(svg, kMargin, gridTop + 2.5 * kFont, kFont, "in order,");
    text(svg, kMargin, gridTop + 4 * kFont, kFont, "top to bottom");
  }
  return 2 * kBarRow + side + kBarRow;
}

}  // namespace

void writePlot(const TextSink& out, const PlotInput& input) {
  TextBuffer body;
  double y = kMargin;
  y += drawBars(body, input, y);
  y += kBarRow;
  y += drawHeatmap(body, input, y);
  const double height = y + kMargin;
  TextBuffer svg;
  svg.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg.put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth, "%.0f") + "\" height=\"" +
          number(height, "%.0f") + "\" viewBox=\"0 0 " + number(kWidth, "%.0f") + " " + number(height, "%.0f") +
          "\" font-family=\"monospace\">\n");
  rect(svg, 0, 0, kWidth, height, "white");
  svg.flush(out);
  body.flush(out);
  out("</svg>\n");
}

}  // namespace hapfreq
