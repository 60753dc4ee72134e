# The peer: R haplo.stats' haplo.glm on hla.demo, loci DQB, DRB, B, partly
# typed subjects kept, run as a black box. Writes the haplotypes of the fit
# with the frequencies haplo.em gave it ("init", what the fit starts from)
# and those it ends with ("final"), and prints each coefficient with its se
# and the time of the call.
#
#   Rscript bench/haplo_glm.R gaussian|binomial additive|dominant|recessive FREQMIN OUT_FREQS.tsv [SEED]
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(haplo.stats))
data(hla.demo)
if (length(args) >= 5) set.seed(as.integer(args[5]))
label <- c("DQB", "DRB", "B")
geno <- setupGeno(as.matrix(hla.demo[, c("DQB.a1", "DQB.a2", "DRB.a1", "DRB.a2", "B.a1", "B.a2")]),
                  miss.val = c(0, NA), locus.label = label)
d <- data.frame(geno, male = hla.demo$male, y = hla.demo$resp, low = 1 * (hla.demo$resp.cat == "low"))
family <- if (args[1] == "binomial") binomial else gaussian
f <- if (args[1] == "binomial") low ~ male + geno else y ~ male + geno
started <- proc.time()[["elapsed"]]
fit <- haplo.glm(f, family = family, data = d, na.action = "na.geno.keep", locus.label = label,
                 control = haplo.glm.control(haplo.freq.min = as.numeric(args[3]), haplo.effect = args[2]))
seconds <- proc.time()[["elapsed"]] - started
write.table(data.frame(fit$haplo.unique, init = fit$haplo.freq.init, final = fit$haplo.freq),
            args[4], sep = "\t", quote = FALSE, row.names = FALSE)
se <- sqrt(diag(fit$var.mat))[seq_along(fit$coefficients)]
names <- names(fit$coefficients)
hap <- function(n) {
  if (!startsWith(n, "geno.") || n == "geno.rare") return(n)
  paste(as.matrix(fit$haplo.unique)[as.integer(sub("geno.", "", n)), ], collapse = "-")
}
for (k in seq_along(names)) cat(sprintf("%s\t%.8f\t%.8f\n", hap(names[k]), fit$coefficients[k], se[k]))
cat(sprintf("base\t%s\n", paste(as.matrix(fit$haplo.unique)[fit$haplo.base, ], collapse = "-")))
cat(sprintf("lnlike\t%.8f\tseconds\t%.3f\tdispersion\t%.8f\n", fit$lnlike, seconds,
            summary(fit)$dispersion))
