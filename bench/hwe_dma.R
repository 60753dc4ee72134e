# The DMA locus of haplo.stats's hla.demo collapsed to two alleles (101 and
# the rest), written as a one-locus genotype file (1 = 101, 2 = another
# allele, 0 0 for the individual not typed there), and R genetics'
# HWE.exact on it: over the typed individuals, as hapfreq --hwe counts
# them, and with the untyped individual taken as a homozygote of "the rest".
#   Rscript bench/hwe_dma.R tests/data/hla_demo_dma2.geno
suppressMessages({library(haplo.stats); library(genetics)})
out <- commandArgs(trailingOnly = TRUE)[1]
data(hla.demo)
a1 <- hla.demo$DMA.a1; a2 <- hla.demo$DMA.a2
code <- function(a) ifelse(a == 0, 0L, ifelse(a == 101, 1L, 2L))
lines <- c("1", "2", as.character(nrow(hla.demo)), paste(code(a1), code(a2)))
writeLines(lines, out)
typed <- a1 != 0 & a2 != 0
name <- function(a) ifelse(a == 101, "101", "other")
p.typed <- HWE.exact(genotype(name(a1[typed]), name(a2[typed])))$p.value
p.all <- HWE.exact(genotype(name(a1), name(a2)))$p.value
cat(sprintf("typed individuals: %d, HWE.exact p = %.15g\n", sum(typed), p.typed))
cat(sprintf("untyped taken as other/other: %d, HWE.exact p = %.15g\n", length(a1), p.all))
