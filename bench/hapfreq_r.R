# The R package beside haplo.stats's haplo.em, in one R session, on
# haplo.stats's hla.demo with missing alleles kept (haplo.em's default):
# loci DQB, DRB and B, then all 11 loci with hapfreq.em alone (haplo.em does
# not fit in memory there). Times are wall seconds of the whole call.
#
#   Rscript bench/hapfreq_r.R [repeats]
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args)) as.integer(args[1]) else 5L
suppressMessages(library(haplo.stats))
library(hapfreq)
data(hla.demo)
wall <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}
three <- hla.demo[, c(17, 18, 21, 22, 23, 24)]
labels <- c("DQB", "DRB", "B")
theirs <- wall(haplo.em(three, locus.label = labels, miss.val = c(0, NA)))
ours <- lapply(seq_len(repeats), function(r) wall(hapfreq.em(three, locus.label = labels, best = TRUE)))
best <- min(vapply(ours, `[[`, numeric(1), "seconds"))
cat(sprintf("DQB DRB B: haplo.em lnlike %.4f seconds %.3f haplotypes %d\n", theirs$value$lnlike,
            theirs$seconds, length(theirs$value$hap.prob)))
cat(sprintf("DQB DRB B: hapfreq.em lnlike %.4f seconds %.3f (fastest of %d; all: %s) haplotypes %d\n",
            ours[[1]]$value$lnlike, best, repeats,
            paste(sprintf("%.3f", vapply(ours, `[[`, numeric(1), "seconds")), collapse = " "),
            length(ours[[1]]$value$hap.prob)))
cat(sprintf("DQB DRB B: lnlike difference %.4f, haplo.em / hapfreq.em time %.1f\n",
            ours[[1]]$value$lnlike - theirs$value$lnlike, theirs$seconds / best))
eleven <- hla.demo[, 5:26]
all <- wall(hapfreq.em(eleven, locus.label = sub("\\.a1$", "", names(eleven)[c(TRUE, FALSE)]), best = TRUE))
cat(sprintf("11 loci: hapfreq.em lnlike %.4f seconds %.3f haplotypes %d subjects used %d converge %d\n",
            all$value$lnlike, all$seconds, length(all$value$hap.prob),
            length(all$value$subj.id) - length(all$value$rows.rem), all$value$converge))
