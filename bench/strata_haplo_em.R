# haplo.em per stratum on hla.demo's DQB and DRB by sex, run as a black box:
# each stratum's and the pooled log-likelihood, G = 2 (sum lnL_k - lnL_pooled)
# and a permutation p-value over B permutations of the labels (all drawn
# before any fit, since each fit sets its own seed).
#   Rscript bench/strata_haplo_em.R OUT_DIR [B]
suppressMessages(library(haplo.stats))
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
B <- if (length(args) > 1) as.integer(args[2]) else 200
data(hla.demo)
write.table(data.frame(id = seq_len(nrow(hla.demo)), male = hla.demo$male), file.path(dir, "sex.tsv"),
            sep = "\t", quote = FALSE, row.names = FALSE)
g <- hla.demo[, c(17, 18, 21, 22)]
ctl <- haplo.em.control(n.try = 10)
fit <- function(rows) { set.seed(1); haplo.em(geno = g[rows, ], locus.label = c("DQB", "DRB"), control = ctl)$lnlike }
pooled <- fit(seq_len(nrow(g)))
G <- function(m) 2 * (fit(m == 0) + fit(m == 1) - pooled)
cat(sprintf("haplo.em lnL male=0 %.4f male=1 %.4f pooled %.4f G %.4f\n",
            fit(hla.demo$male == 0), fit(hla.demo$male == 1), pooled, G(hla.demo$male)))
set.seed(29)
labels <- replicate(B, sample(hla.demo$male))
perm <- apply(labels, 2, G)
obs <- G(hla.demo$male)
k <- sum(perm >= obs - 1e-9)
cat(sprintf("haplo.em permutations reaching G: %d of %d, p %.4f; permuted G 5/50/95%%: %s\n", k, B,
            (1 + k) / (B + 1), paste(sprintf("%.2f", quantile(perm, c(0.05, 0.5, 0.95))), collapse = " ")))
