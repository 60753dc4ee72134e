#!/usr/bin/env python3
"""The --plot picture as a browser draws it: headless Chromium renders each
SVG inside a page whose script measures every drawn element, and the test
checks that every bar, label and cell lies inside the canvas and that no two
texts overlap; every SVG must first parse as XML. Inputs: many alleles with
bootstrap whiskers, 24 SNPs, 60 loci (heatmap without names), one locus (no
pair), 2000 loci (heatmap cells of 10 x 10 loci), 200 VCF SNPs whose
haplotypes agree over their first 150 sites, and a PLINK file whose
names and alleles are long UTF-8, bytes that are not UTF-8 and control bytes
(cut to fit, shown as valid characters), and HLA typings of five loci at
three fields, whose haplotypes are labelled whole in GL form. Each picture
also has its caption, its frequency axis and (with two loci or more) the
heatmap's colour legend, and its haplotypes drawn as allele cells are
distinct rows.

    python3 tests/plot_render_test.py HAPFREQ_BINARY [SCREENSHOT_DIR]

Exits 77 (skipped) where Chromium is not installed. With SCREENSHOT_DIR the
renderings are also saved as PNG files there, to be looked at.
"""
import json
import os
import xml.etree.ElementTree as ElementTree
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")

MEASURE = """<!DOCTYPE html><html><body style="margin:0">%s
<pre id="result"></pre>
<script>
const svg = document.querySelector("svg");
const width = svg.width.baseVal.value, height = svg.height.baseVal.value;
const boxes = [], texts = [];
const origin = svg.getBoundingClientRect();
for (const e of svg.querySelectorAll("rect, text, line")) {
  // The box as drawn, turned text included.
  const b = e.getBoundingClientRect();
  const box = {tag: e.tagName, x: b.x - origin.x, y: b.y - origin.y, w: b.width, h: b.height, text: e.textContent};
  boxes.push(box);
  if (e.tagName === "text" && b.width > 0) texts.push(box);
}
const outside = boxes.filter(b => b.x < -0.5 || b.y < -0.5 || b.x + b.w > width + 0.5 || b.y + b.h > height + 0.5);
const overlaps = [];
for (let i = 0; i < texts.length; ++i) {
  for (let j = i + 1; j < texts.length; ++j) {
    const a = texts[i], b = texts[j];
    const dx = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
    const dy = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
    if (dx > 0.5 && dy > 0.5) overlaps.push([a.text, b.text]);
  }
}
// Each haplotype drawn as allele cells, as the colours of its cells in order.
const rows = [...svg.querySelectorAll("g.haplotype-cells")].map(
  g => [...g.querySelectorAll("rect")].map(r => r.getAttribute("fill") + "@" + r.getAttribute("x")).join(" "));
document.getElementById("result").textContent =
  "RESULT" + JSON.stringify({elements: boxes.length, texts: texts.length, outside: outside, overlaps: overlaps,
                             texts_shown: texts.map(t => t.text), grid_rows: rows}) + "END";
</script></body></html>"""


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def browser(binary, *args):
    return subprocess.run([binary, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars"] + list(args),
                          capture_output=True, text=True, timeout=120)


def main():
    hapfreq = os.path.abspath(sys.argv[1])
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    binary = chromium()
    if binary is None:
        print("skipped: Chromium is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="hapfreq_plot_")
    failures = []
    try:
        loci60 = os.path.join(work, "sixty.geno")
        # Three founder haplotypes, paired in every way.
        founders = [[1] * 60, [1 + l % 2 for l in range(60)], [1 + (l // 10) % 2 for l in range(60)]]
        with open(loci60, "w") as f:
            f.write("60\n%s\n45\n" % " ".join(["2"] * 60))
            for i in range(45):
                a, b = founders[i % 3], founders[(i // 3) % 3]
                f.write(" ".join("%d %d" % (x, y) for x, y in zip(a, b)) + "\n")
        loci2000 = os.path.join(work, "many.geno")
        with open(loci2000, "w") as f:
            f.write("2000\n%s\n40\n" % " ".join(["2"] * 2000))
            for i in range(40):
                a, b = founders[i % 3], founders[(i // 3) % 3]
                f.write(" ".join("%d %d" % (a[l % 60], b[(l * 7) % 60]) for l in range(2000)) + "\n")
        # Names cut inside a run of two-byte characters, a byte that is not
        # UTF-8, control bytes, markup.
        names = [b"\xc3\xa9" * 40, b"rs\xff1", b"rs\x01\x1b[0m", b"<rs&\"1\">", b"snp5"]
        alleles = [(b"\xc3\xa9" * 40, b"G"), (b"A\xff", b"C"), (b"T", b"\x02"), (b"&", b"<"), (b"A", b"G")]
        with open(os.path.join(work, "labels.map"), "wb") as f:
            for k, name in enumerate(names):
                f.write(b"1 %s 0 %d\n" % (name, 100 * (k + 1)))
        labelled = os.path.join(work, "labels.ped")
        with open(labelled, "wb") as f:
            for i in range(30):
                a, b = founders[i % 3], founders[(i // 3) % 3]
                calls = b" ".join(b"%s %s" % (alleles[l][a[l * 3] - 1], alleles[l][b[l * 3] - 1]) for l in range(5))
                f.write(b"F%d S%d 0 0 1 -9 %s\n" % (i, i, calls))
        one = os.path.join(work, "one.geno")
        with open(one, "w") as f:
            f.write("1\n3\n4\n1 2\n2 3\n1 1\n3 3\n")
        # Five loci typed at three fields: labels of 60 characters.
        typings = os.path.join(work, "typings.gl")
        haplotypes = [["A*01:01:01", "C*07:01:01", "B*08:01:01", "DRB1*03:01:01", "DQB1*02:01:01"],
                      ["A*02:01:01", "C*05:01:01", "B*44:02:01", "DRB1*04:01:01", "DQB1*03:02:01"],
                      ["A*03:01:01", "C*07:02:01", "B*07:02:01", "DRB1*15:01:01", "DQB1*06:02:01"]]
        with open(typings, "w") as f:
            for i in range(30):
                a, b = haplotypes[i % 3], haplotypes[(i // 3) % 3]
                f.write("P%d%%%s\n" % (i, "^".join("%s+%s" % pair for pair in zip(a, b))))
        # 200 SNPs whose haplotypes agree at the first 150 sites: a label
        # of their alleles as text shows the same start for each.
        snps200 = os.path.join(work, "snps200.vcf")
        patterns = [[0] * 200] + [[0] * 150 + [(l * (k + 3) // 7 + k) % 2 for l in range(50)] for k in range(5)]
        with open(snps200, "w") as f:
            f.write("##fileformat=VCFv4.2\n##contig=<ID=6>\n")
            f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
            f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n"
                    % "\t".join("S%d" % i for i in range(60)))
            for l in range(200):
                calls = []
                for i in range(60):
                    a, b = patterns[i % 6], patterns[(i // 6) % 6]
                    calls.append("%d/%d" % (a[l], b[l]))
                f.write("6\t%d\trs%d\tA\tG\t.\tPASS\t.\tGT\t%s\n" % (31000000 + 37 * l, 9000 + l, "\t".join(calls)))
        cases = [
            ("many_alleles", os.path.join(EXAMPLES, "many_alleles.geno"), ["--bootstrap", "20"]),
            ("snp", os.path.join(EXAMPLES, "snp.geno"), []),
            ("sixty_loci", loci60, []),
            ("one_locus", one, []),
            ("2000_loci", loci2000, []),
            ("awkward_labels", labelled, []),
            ("typings", typings, ["--format", "gl"]),
            ("200_snps", snps200, []),
        ]
        for name, geno, options in cases:
            svg = os.path.join(work, name + ".svg")
            run = subprocess.run([hapfreq] + options + ["--plot", svg, geno, os.path.join(work, name + ".report")],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                failures.append("%s: hapfreq failed: %s" % (name, run.stderr))
                continue
            # However many loci, the picture stays small enough to draw.
            if os.path.getsize(svg) > 8 << 20:
                failures.append("%s: the SVG takes %d bytes" % (name, os.path.getsize(svg)))
                continue
            try:
                ElementTree.parse(svg)
            except ElementTree.ParseError as e:
                failures.append("%s: not well-formed XML: %s" % (name, e))
                continue
            text = open(svg, encoding="utf-8").read()
            if name == "typings":
                for h in haplotypes:
                    if ">%s<" % "~".join(h) not in text:
                        failures.append("typings: the haplotype %s is not labelled whole" % "~".join(h))
            page = os.path.join(work, name + ".html")
            with open(page, "w") as f:
                f.write(MEASURE % text[text.index("<svg"):])
            dom = browser(binary, "--dump-dom", "file://" + page)
            out = dom.stdout
            if "RESULT" not in out:
                failures.append("%s: no measurement from Chromium: %s" % (name, dom.stderr[-500:]))
                continue
            result = json.loads(out[out.index("RESULT") + 6:out.index("END", out.index("RESULT"))])
            print("%s: %d elements, %d texts" % (name, result["elements"], result["texts"]))
            if result["texts"] < 3:
                failures.append("%s: only %d texts drawn" % (name, result["texts"]))
            if result["outside"]:
                failures.append("%s: outside the canvas: %s" % (name, result["outside"][:3]))
            if result["overlaps"]:
                failures.append("%s: texts overlap: %s" % (name, result["overlaps"][:3]))
            shown = result["texts_shown"]
            # The caption names the input and counts what was used.
            if not any(t.startswith(os.path.basename(geno) + ": ") and "individuals used" in t for t in shown):
                failures.append("%s: no caption naming %s" % (name, os.path.basename(geno)))
            if "haplotype frequency" not in shown:
                failures.append("%s: no frequency axis" % name)
            legend = [t for t in ("r\u00b2", "self", "0") if t not in shown]
            if name != "one_locus" and legend:
                failures.append("%s: the heatmap's colour legend lacks %s" % (name, legend))
            # The shown haplotypes can be told apart: as rows of cells, or as
            # their labels.
            rows = result["grid_rows"]
            if name != "typings":
                if len(rows) < 2 or len(set(rows)) != len(rows):
                    failures.append("%s: %d haplotype rows, %d distinct" % (name, len(rows), len(set(rows))))
            if name == "sixty_loci" and not {"L1", "L2"} <= set(shown):
                failures.append("sixty_loci: the loci are not named")
            if name == "200_snps":
                if "rs9000" not in shown or "31000000" not in shown:
                    failures.append("200_snps: no site named, or no position shown")
            if shots:
                os.makedirs(shots, exist_ok=True)
                width = int(text.split('width="', 1)[1].split('"', 1)[0])
                height = int(text.split('height="', 1)[1].split('"', 1)[0])
                browser(binary, "--screenshot=" + os.path.join(shots, name + ".png"),
                        "--window-size=%d,%d" % (width, height), "file://" + svg)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
