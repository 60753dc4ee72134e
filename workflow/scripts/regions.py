"""The regions of a BED file as the workflow names them."""
import re

NUMBER = re.compile(r"[0-9]+")


def bed_regions(path):
    """(name, region) of each BED line in file order: BED starts count from 0
    and ends are exclusive, so the region is CHR:START+1-END; the name,
    CHR_START+1_END, is its folder under regions/.

    A region's folder is its name, so a region given twice would run once and
    be merged twice: that, a line that is no region and a file without any
    region are refused, naming the file and line."""
    out = []
    first_line = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            cells = line.split()
            if not cells or cells[0].startswith(("#", "track", "browser")):
                continue
            where = "%s line %d" % (path, number)
            if len(cells) < 3 or not (NUMBER.fullmatch(cells[1]) and NUMBER.fullmatch(cells[2])):
                raise ValueError("%s: a BED line reads CHROM START END (whole numbers, tab-separated), not '%s'"
                                 % (where, line.rstrip("\r\n")))
            chrom, start, end = cells[0], int(cells[1]), int(cells[2])
            if end <= start:
                raise ValueError("%s: the region %s %d %d ends before it starts" % (where, chrom, start, end))
            name = "%s_%d_%d" % (chrom, start + 1, end)
            if name in first_line:
                raise ValueError("%s: the region %s %d %d repeats line %d; each region may appear once"
                                 % (where, chrom, start, end, first_line[name]))
            first_line[name] = number
            out.append((name, "%s:%d-%d" % (chrom, start + 1, end)))
    if not out:
        raise ValueError("%s holds no regions; a BED line reads CHROM START END" % path)
    return out
