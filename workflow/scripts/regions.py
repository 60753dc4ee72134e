"""The regions of a BED file as the workflow names them."""


def bed_regions(path):
    """(name, region) of each BED line in file order: BED starts count from 0
    and ends are exclusive, so the region is CHR:START+1-END; the name,
    CHR_START+1_END, is its folder under regions/."""
    out = []
    with open(path) as f:
        for line in f:
            cells = line.split()
            if not cells or cells[0].startswith(("#", "track", "browser")):
                continue
            chrom, start, end = cells[0], int(cells[1]), int(cells[2])
            if end <= start:
                raise ValueError("%s: the region %s %d %d ends before it starts" % (path, chrom, start, end))
            out.append(("%s_%d_%d" % (chrom, start + 1, end), "%s:%d-%d" % (chrom, start + 1, end)))
    return out
