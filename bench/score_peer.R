# The peer for the score tests: R haplo.stats' haplo.score, run as a black
# box. Exports the data sets the comparison uses (hla.demo's loci DQB, DRB
# and B with its traits; seqhap.dat's 10 SNPs and its disease status) into
# OUT_DIR, runs haplo.score on each case, and writes per case the global
# statistic, its df and p, every haplotype's score and p, and the haplotype
# table of the peer's own haplo.em (for the fixed-frequency comparison).
#
#   Rscript bench/score_peer.R OUT_DIR [PERMUTATIONS]
#
# With PERMUTATIONS, each case is run again with the simulation fixed at
# that many permutations (min.sim = max.sim) and its wall time printed.
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
perms <- if (length(args) >= 2) as.integer(args[2]) else 0L
suppressMessages(library(haplo.stats))
dir.create(out, showWarnings = FALSE, recursive = TRUE)

# Alleles numbered from 1 per locus by their sorted codes; 0 for missing.
renumbered <- function(geno) {
  g <- as.matrix(geno)
  for (l in seq_len(ncol(g) / 2)) {
    cols <- c(2 * l - 1, 2 * l)
    codes <- sort(unique(as.vector(g[, cols])))
    codes <- codes[!is.na(codes) & codes != 0]
    g[, cols] <- match(g[, cols], codes, nomatch = 0)
  }
  storage.mode(g) <- "integer"
  g
}
write_geno <- function(g, path) {
  loci <- ncol(g) / 2
  counts <- sapply(seq_len(loci), function(l) max(g[, c(2 * l - 1, 2 * l)]))
  lines <- c(as.character(loci), paste(counts, collapse = " "), as.character(nrow(g)),
             apply(g, 1, paste, collapse = " "))
  writeLines(lines, path)
}

data(hla.demo)
hla <- renumbered(hla.demo[, c("DQB.a1", "DQB.a2", "DRB.a1", "DRB.a2", "B.a1", "B.a2")])
write_geno(hla, file.path(out, "hla_demo_dqb_drb_b.geno"))
traits <- data.frame(id = seq_len(nrow(hla.demo)), resp = hla.demo$resp,
                     low = as.integer(hla.demo$resp.cat == "low"), male = hla.demo$male, age = hla.demo$age)
write.table(traits, file.path(out, "hla_demo_traits.tsv"), sep = "\t", quote = FALSE, row.names = FALSE)

data(seqhap.dat)
seq_geno <- renumbered(seqhap.dat[, -1])
write_geno(seq_geno, file.path(out, "seqhap.geno"))
write_geno(seq_geno[, 1:6], file.path(out, "seqhap_1_3.geno"))
write.table(data.frame(id = seq_len(nrow(seqhap.dat)), disease = seqhap.dat$disease),
            file.path(out, "seqhap_traits.tsv"), sep = "\t", quote = FALSE, row.names = FALSE)

cases <- list(
  list(name = "hla_gaussian", y = traits$resp, g = hla, type = "gaussian", effect = "additive"),
  list(name = "hla_binomial", y = traits$low, g = hla, type = "binomial", effect = "additive"),
  list(name = "hla_dominant", y = traits$resp, g = hla, type = "gaussian", effect = "dominant"),
  list(name = "hla_gaussian_male_age", y = traits$resp, g = hla, type = "gaussian", effect = "additive",
       x = as.matrix(traits[, c("male", "age")])),
  list(name = "hla_binomial_male", y = traits$low, g = hla, type = "binomial", effect = "additive",
       x = as.matrix(traits[, "male", drop = FALSE])),
  list(name = "seqhap_1_3", y = seqhap.dat$disease, g = seq_geno[, 1:6], type = "binomial", effect = "additive"),
  list(name = "seqhap_10", y = seqhap.dat$disease, g = seq_geno, type = "binomial", effect = "additive"))

# haplo.em draws its own seed unless given one: one fixed seed makes the
# table exported below the one haplo.score tested on.
em_control <- haplo.em.control(iseed = 20021)
run_case <- function(case, simulate, sims) {
  x <- if (is.null(case$x)) NA else case$x
  control <- if (simulate) score.sim.control(min.sim = sims, max.sim = sims) else score.sim.control()
  haplo.score(case$y, case$g, trait.type = case$type, x.adj = x, min.count = 5,
              haplo.effect = case$effect, simulate = simulate, sim.control = control, em.control = em_control)
}
globals <- NULL
for (case in cases) {
  set.seed(1)
  started <- proc.time()[["elapsed"]]
  fit <- run_case(case, FALSE, 0)
  seconds <- proc.time()[["elapsed"]] - started
  cat(sprintf("%s global %.6f df %d p %.6g seconds %.3f\n", case$name, fit$score.global, fit$df,
              fit$score.global.p, seconds))
  globals <- rbind(globals, data.frame(case = case$name, global = format(fit$score.global, digits = 17),
                                       df = fit$df, p = format(fit$score.global.p, digits = 17)))
  haps <- apply(as.matrix(fit$haplotype), 1, function(h) paste(as.integer(h), collapse = " "))
  write.table(data.frame(haplotype = haps, frequency = fit$hap.prob, score = fit$score.haplo,
                         p = fit$score.haplo.p),
              file.path(out, paste0(case$name, ".peer.tsv")), sep = "\t", quote = FALSE, row.names = FALSE)
  em <- haplo.em(case$g, miss.val = c(0, NA), control = em_control)
  ems <- apply(as.matrix(em$haplotype), 1, function(h) paste(as.integer(h), collapse = "\t"))
  writeLines(paste(ems, format(em$hap.prob, digits = 17), sep = "\t"),
             file.path(out, paste0(case$name, ".em.tsv")))
  if (perms > 0) {
    set.seed(1)
    started <- proc.time()[["elapsed"]]
    sim <- run_case(case, TRUE, perms)
    seconds <- proc.time()[["elapsed"]] - started
    cat(sprintf("%s permutations %d seconds %.3f p_global_sim %.6g p_max_sim %.6g\n", case$name,
                sim$n.val.global, seconds, sim$score.global.p.sim, sim$score.max.p.sim))
  }
}
write.table(globals, file.path(out, "globals.tsv"), sep = "\t", quote = FALSE, row.names = FALSE)
