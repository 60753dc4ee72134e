# The hapfreq program the package is compared with: HAPFREQ_PROGRAM, else
# build/hapfreq of the source tree the package lies in.
hapfreq_program <- function() {
  program <- Sys.getenv("HAPFREQ_PROGRAM")
  if (nzchar(program) && file.exists(program)) return(normalizePath(program))
  skip("HAPFREQ_PROGRAM does not name the hapfreq program")
}

# Genotypes of a .geno file as haplo.stats's matrix: two columns per locus,
# 0 for a missing allele.
read_geno <- function(path) {
  tokens <- scan(path, what = integer(), quiet = TRUE)
  loci <- tokens[1]
  n <- tokens[2 + loci]
  alleles <- tokens[(3 + loci):(2 + loci + 2 * loci * n)]
  matrix(alleles, nrow = n, byrow = TRUE)
}

# A matrix of numbered alleles as a .geno file, each locus with as many
# alleles as its largest number.
write_geno <- function(geno, path) {
  loci <- ncol(geno) / 2
  counts <- vapply(seq_len(loci), function(l) max(1L, geno[, c(2 * l - 1, 2 * l)]), numeric(1))
  lines <- c(loci, paste(counts, collapse = " "), nrow(geno), apply(geno, 1, paste, collapse = " "))
  writeLines(as.character(lines), path)
}

# The program's tables and summary for `geno` with `options`.
run_program <- function(geno, options = character(0)) {
  dir <- tempfile("hapfreq")
  dir.create(dir)
  input <- file.path(dir, "in.geno")
  write_geno(geno, input)
  files <- file.path(dir, c("report.txt", "haplotypes.tsv", "pairs.tsv", "summary.json", "stderr.txt"))
  status <- system2(hapfreq_program(),
                    c(options, "--haplotypes", files[2], "--pairs", files[3], "--summary", files[4], input, files[1]),
                    stdout = FALSE, stderr = files[5])
  list(status = status, stderr = readLines(files[5]),
       haplotypes = if (status == 0) utils::read.delim(files[2], colClasses = "character", check.names = FALSE),
       pairs = if (status == 0) utils::read.delim(files[3], colClasses = "character", na.strings = character(0)),
       summary = if (status == 0) jsonlite::fromJSON(files[4]))
}

example_file <- function(name) {
  path <- file.path(Sys.getenv("HAPFREQ_SOURCE"), name)
  if (!nzchar(Sys.getenv("HAPFREQ_SOURCE")) || !file.exists(path)) skip(paste(name, "is not at HAPFREQ_SOURCE"))
  path
}
