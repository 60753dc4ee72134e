# An interrupt reaches an estimation through the library's cancellation
# check: an R session estimating all 11 loci of hla.demo (its completely
# typed subjects) with 100,000 final-EM starts (all of them run when the
# count is given: minutes of work)
# is sent SIGINT half a second into the call, with no R code of its own
# running meanwhile, and must come back with an interrupt condition, not an
# estimate, within seconds (R would raise the interrupt anyway once the call
# returned, minutes later), and go on to estimate again. The call cannot end
# before the signal comes, however fast or slow the machine: the test does
# not depend on how long a whole estimation takes.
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
    "args <- commandArgs(trailingOnly = TRUE)",
    "started <- proc.time()[['elapsed']]",
    # The pid is written inside the handler's reach, so that a signal sent
    # however early is caught here and not by the session's top level.
    "r <- tryCatch({ cat(Sys.getpid(), file = args[1]); hapfreq.em(hla.demo[, 5:26], missing = 'drop', threads = 1, starts = 100000) },",
    "              interrupt = function(e) 'interrupted')",
    "interrupted <- proc.time()[['elapsed']] - started",
    "again <- length(hapfreq.em(hla.demo[, 17:22], threads = 1)$hap.prob) > 0",
    "cat(if (is.character(r)) r else 'estimate', again, interrupted, file = args[2])"), script)
  child <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(pid_file), shQuote(out_file)),
                   wait = FALSE)
  waited <- 0
  while (!file.exists(pid_file) && waited < 60) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  expect_true(file.exists(pid_file))
  pid <- as.integer(readLines(pid_file, warn = FALSE))
  Sys.sleep(0.5)
  tools::pskill(pid, tools::SIGINT)
  waited <- 0
  while ((!file.exists(out_file) || !length(readLines(out_file, warn = FALSE))) && waited < 60) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  # A child the interrupt did not stop is not left running.
  if (!file.exists(out_file)) tools::pskill(pid, tools::SIGKILL)
  expect_true(file.exists(out_file))
  out <- if (file.exists(out_file)) strsplit(readLines(out_file, warn = FALSE), " ")[[1]] else rep("", 3)
  expect_identical(out[1:2], c("interrupted", "TRUE"))
  expect_lt(as.numeric(out[3]), 30)
})
