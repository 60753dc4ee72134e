# The R package beside haplo.stats's haplo.em, in one R session, on
# haplo.stats's hla.demo with missing alleles kept (haplo.em's default):
# loci DQB, DRB and B, then all 11 loci with hapfreq.em alone (haplo.em does
# not fit in memory there), with best = TRUE and FALSE. Times are wall seconds of the whole call.
#
#   Rscript bench/hapfreq_r.R [repeats] [threads ...]
#
# hapfreq.em runs `repeats` times on each thread count (default 1 and 4;
# its result is the same on every count).
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args)) as.integer(args[1]) else 5L
thread_counts <- if (length(args) > 1) as.integer(args[-1]) else c(1L, 4L)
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
# haplo.em draws its own random starts: it runs under seeds 1 to 3, and
# hapfreq.em is compared with the highest log-likelihood it reached and its
# median time.
runs <- lapply(1:3, function(seed) {
  set.seed(seed)
  run <- wall(haplo.em(three, locus.label = labels, miss.val = c(0, NA)))
  cat(sprintf("DQB DRB B: haplo.em seed %d lnlike %.4f seconds %.3f haplotypes %d\n", seed, run$value$lnlike,
              run$seconds, length(run$value$hap.prob)))
  run
})
theirs <- list(value = list(lnlike = max(vapply(runs, function(r) r$value$lnlike, numeric(1)))),
               seconds = stats::median(vapply(runs, `[[`, numeric(1), "seconds")))
for (threads in thread_counts) {
  ours <- lapply(seq_len(repeats), function(r) {
    wall(hapfreq.em(three, locus.label = labels, best = TRUE, threads = threads))
  })
  seconds <- vapply(ours, `[[`, numeric(1), "seconds")
  cat(sprintf("DQB DRB B: hapfreq.em threads %d lnlike %.4f seconds median %.3f (of %d: %s) haplotypes %d\n",
              threads, ours[[1]]$value$lnlike, stats::median(seconds), repeats,
              paste(sprintf("%.3f", seconds), collapse = " "), length(ours[[1]]$value$hap.prob)))
  cat(sprintf("DQB DRB B: threads %d lnlike difference %.4f, haplo.em / hapfreq.em time %.1f\n",
              threads, ours[[1]]$value$lnlike - theirs$value$lnlike, theirs$seconds / stats::median(seconds)))
}
eleven <- hla.demo[, 5:26]
eleven_labels <- sub("\\.a1$", "", names(eleven)[c(TRUE, FALSE)])
# hapfreq.em leaves out the subjects with too many alleles missing together
# to phase (as haplo.em removes those past its limit): their count, the
# warnings, and the same call on the other subjects alone.
for (best in c(TRUE, FALSE)) {
  for (threads in thread_counts) {
    warnings <- character(0)
    all <- withCallingHandlers(wall(hapfreq.em(eleven, locus.label = eleven_labels, best = best, threads = threads)),
                               warning = function(w) {
                                 warnings <<- c(warnings, conditionMessage(w))
                                 invokeRestart("muffleWarning")
                               })
    cat(sprintf(paste("11 loci: hapfreq.em best %s threads %d lnlike %.4f seconds %.3f haplotypes %d",
                      "subjects used %d left out %d converge %d warnings %d\n"),
                best, threads, all$value$lnlike, all$seconds, length(all$value$hap.prob),
                length(all$value$subj.id) - length(all$value$rows.rem), length(all$value$rows.rem),
                all$value$converge, length(warnings)))
  }
  for (w in warnings) cat("  warning:", w, "\n")
  cat("  rows.rem:", all$value$rows.rem, "\n")
  alone <- hapfreq.em(eleven[-all$value$rows.rem, ], locus.label = eleven_labels, best = best)
  cat(sprintf("11 loci without them: best %s lnlike %.4f, identical lnlike and frequencies: %s\n", best,
              alone$lnlike, identical(alone$lnlike, all$value$lnlike) && identical(alone$hap.prob, all$value$hap.prob)))
}
