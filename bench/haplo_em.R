# The peer: R haplo.stats' haplo.em on the complete individuals of a
# genotype file, run as a black box. Prints its log-likelihood and the wall
# time of the call, and writes its haplotype frequencies.
#
#   Rscript bench/haplo_em.R IN.geno OUT.tsv [missing]
#
# With "missing", individuals with missing alleles (0) are kept, and
# haplo.em's own missing-data handling enumerates their alleles.
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(haplo.stats))
lines <- readLines(args[1])
loci <- as.integer(strsplit(trimws(lines[1]), " +")[[1]][1])
n <- as.integer(trimws(lines[3]))
rows <- lapply(lines[4:(3 + n)], function(l) as.integer(strsplit(trimws(l), " +")[[1]][1:(2 * loci)]))
geno <- do.call(rbind, rows)
keep_missing <- length(args) >= 3 && args[3] == "missing"
if (!keep_missing) geno <- geno[apply(geno, 1, function(r) all(r != 0)), , drop = FALSE]
started <- proc.time()[["elapsed"]]
fit <- haplo.em(geno, locus.label = paste0("L", seq_len(loci)), miss.val = 0,
                control = haplo.em.control())
seconds <- proc.time()[["elapsed"]] - started
haps <- apply(as.matrix(fit$haplotype), 1, function(h) paste(as.integer(h), collapse = " "))
write.table(data.frame(haps, fit$hap.prob), args[2], sep = "\t", quote = FALSE, row.names = FALSE, col.names = FALSE)
cat(sprintf("lnlike %.4f seconds %.3f individuals %d\n", fit$lnlike, seconds, nrow(geno)))
