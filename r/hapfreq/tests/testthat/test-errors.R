# Failures are R conditions with the program's own messages.
test_that("bad settings and a run that would not fit raise the program's messages", {
  usage <- list(file = "examples/estimate_matrix.geno", status = 2L, class = "hapfreq_usage_error")
  capacity <- list(file = "tests/data/hla_demo.geno", status = 4L, class = "hapfreq_capacity_error")
  cases <- list(
    c(usage, list(r = list(max.iter = 0), cli = c("--max-iter", "0"))),
    c(usage, list(r = list(tol = "x"), cli = c("--tol", "x"))),
    c(usage, list(r = list(starts = -1), cli = c("--starts", "-1"))),
    c(usage, list(r = list(min_freq = 2), cli = c("--min-freq", "2"))),
    c(usage, list(r = list(missing = "maybe"), cli = c("--missing", "maybe"))),
    # A budget the reading fits in but the partly typed subjects' pairs do not.
    c(capacity, list(r = list(missing = "use", max.memory = "17M"), cli = c("--missing", "use", "--max-memory", "17M")))
  )
  for (case in cases) {
    path <- if (startsWith(case$file, "/")) case$file else example_file(case$file)
    if (!file.exists(path)) next
    geno <- read_geno(path)
    expected <- run_program(geno, case$cli)
    expect_equal(expected$status, case$status)
    # What the run holds already is the library's count for genotypes built
    # from a matrix, which is not quite the file reader's (16.1 against
    # 16.0 MB for hla_demo): that one figure is left out of the comparison.
    held <- function(text) sub("besides the [0-9.]+ MB the run holds already", "besides what the run holds", text)
    message <- held(sub("^hapfreq: error: ", "", expected$stderr[1]))
    args <- c(list(geno), case$r)
    condition <- tryCatch(do.call(hapfreq, args), hapfreq_error = function(e) e)
    expect_s3_class(condition, case$class)
    expect_identical(held(conditionMessage(condition)), message)
    # hapfreq.em (best = TRUE) leaves out the subjects with too many alleles
    # missing together, as the program does when asked: its message is
    # that run's.
    leaving <- run_program(geno, c(case$cli, "--best", "--too-many-missing", "leave-out"))
    expect_equal(leaving$status, case$status)
    condition <- tryCatch(do.call(hapfreq.em, args), hapfreq_error = function(e) e)
    expect_s3_class(condition, case$class)
    expect_identical(held(conditionMessage(condition)), held(sub("^hapfreq: error: ", "", leaving$stderr[1])))
  }
})

test_that("a matrix without two columns per locus is refused", {
  expect_error(hapfreq.em(matrix(1L, 3, 3)), class = "hapfreq_usage_error")
  expect_error(hapfreq.em(matrix(1L, 3, 4), locus.label = "A"), class = "hapfreq_usage_error")
})

test_that("an error in the progress function stops the estimation as an R error", {
  geno <- read_geno(example_file("examples/snp.geno"))
  seen <- character(0)
  expect_error(hapfreq.em(geno, progress = function(line) {
    seen <<- c(seen, line)
    stop("stop here")
  }), "stop here")
  expect_length(seen, 1L)
  # The session goes on: the same call without it still gives its estimate.
  expect_gt(length(hapfreq.em(geno)$hap.prob), 0L)
})
