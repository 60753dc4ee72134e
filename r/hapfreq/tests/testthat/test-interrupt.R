# An interrupt reaches an estimation through the library's cancellation
# check: an R session estimating all 11 loci of hla.demo (about 3 s on one
# thread) is sent SIGINT a second into the call, with no R code of its own
# running meanwhile, and must come back with an interrupt condition, not an
# estimate, well before the same call runs to its end (R would raise the
# interrupt anyway once the call returned), and go on.
test_that("SIGINT during an estimation raises an interrupt in the session", {
  skip_if_not_installed("haplo.stats")
  skip_on_os("windows")
  dir <- tempfile("interrupt")
  dir.create(dir)
  script <- file.path(dir, "child.R")
  pid_file <- file.path(dir, "pid")
  out_file <- file.path(dir, "out")
  writeLines(c(
    "library(hapfreq)",
    "data(hla.demo, package = 'haplo.stats')",
    "geno <- hla.demo[, 5:26]",
    "args <- commandArgs(trailingOnly = TRUE)",
    "cat(Sys.getpid(), file = args[1])",
    "started <- proc.time()[['elapsed']]",
    "r <- tryCatch(hapfreq.em(geno, threads = 1), interrupt = function(e) 'interrupted')",
    "interrupted <- proc.time()[['elapsed']] - started",
    "started <- proc.time()[['elapsed']]",
    "whole <- length(hapfreq.em(geno, threads = 1)$hap.prob) > 0",
    "full <- proc.time()[['elapsed']] - started",
    "cat(if (is.character(r)) r else 'estimate', whole, interrupted, full, file = args[2])"), script)
  system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(pid_file), shQuote(out_file)),
          wait = FALSE)
  waited <- 0
  while (!file.exists(pid_file) && waited < 60) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  expect_true(file.exists(pid_file))
  Sys.sleep(1)
  tools::pskill(as.integer(readLines(pid_file, warn = FALSE)), tools::SIGINT)
  waited <- 0
  while ((!file.exists(out_file) || !length(readLines(out_file, warn = FALSE))) && waited < 120) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  out <- strsplit(readLines(out_file, warn = FALSE), " ")[[1]]
  expect_identical(out[1:2], c("interrupted", "TRUE"))
  # Sent a second in, the interrupt must end the call long before the
  # estimation would have ended.
  expect_lt(as.numeric(out[3]), 0.7 * as.numeric(out[4]))
})
