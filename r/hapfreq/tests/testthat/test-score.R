# hapfreq.score against the program's --trait run on the same genotypes:
# the same statistics to the last bit, and its refusals as conditions.
test_that("hapfreq.score is the program's score test", {
  geno <- read_geno(example_file("tests/data/score/hla_demo_dqb_drb_b.geno"))
  traits <- utils::read.delim(example_file("tests/data/score/hla_demo_traits.tsv"))
  cases <- list(
    list(args = c("--trait-column", "resp"), y = traits$resp, type = "gaussian", effect = "additive", x = NA, perms = 0),
    list(args = c("--trait-column", "low", "--trait-type", "binomial", "--covariates", "male"), y = traits$low,
         type = "binomial", effect = "additive", x = as.matrix(traits["male"]), perms = 0),
    list(args = c("--trait-column", "resp", "--haplo-effect", "dominant", "--permutations", "100"), y = traits$resp,
         type = "gaussian", effect = "dominant", x = NA, perms = 100))
  for (case in cases) {
    dir <- tempfile("score")
    dir.create(dir)
    input <- file.path(dir, "in.geno")
    write_geno(geno, input)
    files <- file.path(dir, c("report", "assoc.tsv", "summary.json"))
    status <- system2(hapfreq_program(), c("--missing", "use", "--trait", example_file("tests/data/score/hla_demo_traits.tsv"),
                                           case$args, "--assoc", files[2], "--summary", files[3], input, files[1]),
                      stdout = FALSE, stderr = FALSE)
    expect_equal(status, 0L)
    want <- jsonlite::fromJSON(files[3])$score_test
    table <- utils::read.delim(files[2], colClasses = c("integer", "character", "numeric", "numeric", "numeric", "character"))
    got <- hapfreq.score(case$y, geno, trait.type = case$type, x.adj = case$x, haplo.effect = case$effect,
                         permutations = case$perms)
    expect_identical(got$score.global, want$global)
    expect_identical(got$df, as.integer(want$df))
    expect_identical(got$score.global.p, want$p)
    expect_identical(got$row, table$haplotype)
    expect_identical(got$score.haplo, table$score)
    if (case$perms > 0) expect_identical(got$score.global.p.sim, want$p_global_permutation)
  }
})

test_that("hapfreq.score refuses what it cannot test", {
  geno <- read_geno(example_file("tests/data/score/hla_demo_dqb_drb_b.geno"))
  y <- seq_len(nrow(geno)) / 10
  expect_error(hapfreq.score(y[-1], geno), class = "hapfreq_usage_error")
  expect_error(hapfreq.score(y, geno, trait.type = "binomial"), "coded 0 or 1", class = "hapfreq_usage_error")
  expect_error(hapfreq.score(y, geno, haplo.effect = "codominant"), class = "hapfreq_usage_error")
})
