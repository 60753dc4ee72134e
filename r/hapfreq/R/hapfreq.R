# The genotype matrix as the library takes it: alleles numbered from 1 per
# locus (0 for missing), with each locus's labels where the alleles are not
# whole numbers already.
encode_genotypes <- function(geno, locus.label, miss.val) {
  # A data frame is read column by column: as.matrix() would turn a frame
  # mixing factor and number columns into padded text ("   0"), so that
  # missing alleles and numbered alleles were no longer seen as such.
  if (is.data.frame(geno)) {
    columns <- lapply(geno, function(x) if (is.factor(x)) as.character(x) else x)
  } else if (is.matrix(geno)) {
    columns <- lapply(seq_len(ncol(geno)), function(j) geno[, j])
  } else {
    columns <- list()
  }
  if (length(columns) == 0L || length(columns) %% 2L != 0L) {
    stop(errorCondition("geno must be a matrix or data frame with two columns per locus",
                        class = c("hapfreq_usage_error", "hapfreq_error"), call = NULL))
  }
  loci <- length(columns) %/% 2L
  n <- NROW(geno)
  if (length(locus.label) == 1L && is.na(locus.label)) {
    locus.label <- paste0("L", seq_len(loci))
  } else if (length(locus.label) != loci) {
    stop(errorCondition(sprintf("locus.label has %d names for %d loci", length(locus.label), loci),
                        class = c("hapfreq_usage_error", "hapfreq_error"), call = NULL))
  }
  codes <- matrix(0L, n, 2L * loci)
  labels <- vector("list", loci)
  counts <- integer(loci)
  for (l in seq_len(loci)) {
    pair <- c(2L * l - 1L, 2L * l)
    values <- c(columns[[pair[1]]], columns[[pair[2]]])
    missing <- is.na(values) | values %in% miss.val[!is.na(miss.val)]
    typed <- values[!missing]
    whole <- is.numeric(typed) && all(typed >= 1 & typed == round(typed) & typed <= .Machine$integer.max)
    if (whole) {
      # Whole numbers are the alleles' own numbers, as in a .geno file.
      code <- ifelse(missing, 0L, suppressWarnings(as.integer(values)))
      labels[[l]] <- character(0)
      counts[l] <- if (length(typed)) as.integer(max(typed)) else 1L
    } else {
      # Any other labels are numbered in their sorted order (byte order, so
      # the numbering does not depend on the locale).
      text <- as.character(values)
      levels <- sort(unique(text[!missing]), method = "radix")
      code <- ifelse(missing, 0L, match(text, levels))
      labels[[l]] <- if (length(levels)) levels else "1"
      counts[l] <- max(length(levels), 1L)
    }
    codes[, pair] <- code
  }
  # The library takes labels for every locus or for none; a numbered locus
  # beside labelled ones is labelled by its numbers.
  if (all(lengths(labels) == 0L)) {
    labels <- list()
  } else {
    for (l in which(lengths(labels) == 0L)) labels[[l]] <- as.character(seq_len(counts[l]))
  }
  list(alleles = as.integer(t(codes)), individuals = n, loci = loci,
       locus.label = as.character(locus.label), labels = labels, counts = counts)
}

# Options as the program names them, from R argument names ("max.iter" or
# "max_iter" for --max-iter), each value as the command line would give it.
option_texts <- function(options) {
  if (length(options) == 0L) return(list(names = character(0), values = character(0)))
  names <- names(options)
  if (is.null(names) || any(names == "")) {
    stop(errorCondition("every option needs a name, as in starts = 10",
                        class = c("hapfreq_usage_error", "hapfreq_error"), call = NULL))
  }
  values <- vapply(options, function(v) {
    if (is.logical(v) && length(v) == 1L && !is.na(v)) return(if (v) "on" else "off")
    if (is.numeric(v) && length(v) == 1L) return(format(v, digits = 17, scientific = FALSE, trim = TRUE))
    paste(as.character(v), collapse = ",")
  }, character(1))
  list(names = gsub("[._]", "-", names), values = unname(values))
}

run_estimate <- function(geno, locus.label, miss.val, best, missing, options, progress, min.share, tables = TRUE) {
  input <- encode_genotypes(geno, locus.label, miss.val)
  texts <- option_texts(c(list(missing = missing), options))
  if (!is.null(progress) && !is.function(progress)) progress <- if (isTRUE(progress)) message else NULL
  out <- .hapfreq_estimate(input$alleles, input$individuals, input$loci, input$locus.label, input$labels,
                           input$counts, isTRUE(best), texts$names, texts$values, progress, min.share, tables)
  if (!is.null(out$error)) {
    stop(errorCondition(out$error, class = c(out$class, if (out$class != "hapfreq_error") "hapfreq_error"),
                        call = NULL))
  }
  for (w in out$warnings) warning(warningCondition(w, class = "hapfreq_warning", call = NULL))
  out$locus.label <- input$locus.label
  out
}

read_table_text <- function(text) {
  utils::read.delim(text = text, colClasses = "character", check.names = FALSE, na.strings = character(0))
}

# As haplo.em removes the subjects whose possible pairs pass its limit
# (rows.rem), hapfreq.em leaves out by default those with too many alleles
# missing together to phase: too.many.missing = "refuse" stops instead.
hapfreq.em <- function(geno, locus.label = NA, miss.val = c(0, NA), best = TRUE, missing = "use", ...,
                       progress = NULL, too.many.missing = "leave-out") {
  options <- c(list(too.many.missing = too.many.missing), list(...))
  out <- run_estimate(geno, locus.label, miss.val, best, missing, options, progress, 0.1, tables = FALSE)
  converged <- if (out$final_em) out$final_iterations < out$max_iterations else out$em_capped == 0
  fit <- em_fields(out)
  fit$converge <- as.integer(converged)
  class(fit) <- "hapfreq.em"
  fit
}

hapfreq <- function(geno, locus.label = NA, miss.val = c(0, NA), best = FALSE, missing = "drop", ...,
                    min.share = 0.1, progress = NULL) {
  out <- run_estimate(geno, locus.label, miss.val, best, missing, list(...), progress, min.share)
  haplotypes <- read_table_text(out$haplotype_table)
  haplotypes$row <- as.integer(haplotypes$row)
  haplotypes$frequency <- as.numeric(haplotypes$frequency)
  haplotypes$expected_count <- as.numeric(haplotypes$expected_count)
  pairs <- read_table_text(out$pair_table)
  for (column in c("pair", "first_row", "second_row")) {
    pairs[[column]] <- suppressWarnings(as.integer(pairs[[column]]))
  }
  pairs$share <- suppressWarnings(as.numeric(pairs$share))
  list(haplotypes = haplotypes, pairs = pairs,
       summary = jsonlite::fromJSON(out$summary, simplifyVector = TRUE))
}

hapfreq.strata <- function(geno, strata, locus.label = NA, miss.val = c(0, NA), best = FALSE, missing = "drop",
                           permutations = 0, ...) {
  input <- encode_genotypes(geno, locus.label, miss.val)
  if (length(strata) != input$individuals) {
    stop(errorCondition(sprintf("strata has %d values for %d individuals", length(strata), input$individuals),
                        class = c("hapfreq_usage_error", "hapfreq_error"), call = NULL))
  }
  populations <- ifelse(is.na(strata), "", as.character(strata))
  texts <- option_texts(c(list(missing = missing), list(...)))
  out <- .hapfreq_strata(input$alleles, input$individuals, input$loci, input$locus.label, input$labels,
                         input$counts, populations, as.integer(permutations), isTRUE(best), texts$names, texts$values)
  if (!is.null(out$error)) {
    stop(errorCondition(out$error, class = c(out$class, if (out$class != "hapfreq_error") "hapfreq_error"),
                        call = NULL))
  }
  for (w in out$warnings) warning(warningCondition(w, class = "hapfreq_warning", call = NULL))
  table <- read_table_text(out$table)
  table$row <- as.integer(table$row)
  table$frequency <- as.numeric(table$frequency)
  table$expected_count <- as.numeric(table$expected_count)
  list(haplotypes = table, lnlike = stats::setNames(out$lnlike, out$names), pooled.lnlike = out$pooled_lnlike,
       g = out$g, permutations = out$permutations, p.value = out$p_value, fst = out$fst, pairs = out$pairs)
}

# The fields of a hapfreq.em fit from the library's result.
em_fields <- function(out) {
  haplotype <- as.data.frame(out$haplotypes$labels, stringsAsFactors = FALSE)
  names(haplotype) <- out$locus.label
  pairs <- out$pairs
  n <- length(out$used)
  list(lnlike = out$lnlike,
       hap.prob = out$haplotypes$frequency,
       haplotype = haplotype,
       post = pairs$share,
       hap1code = pairs$first,
       hap2code = pairs$second,
       indx.subj = pairs$individual,
       subj.id = seq_len(n),
       nreps = as.vector(table(factor(pairs$individual, levels = which(out$used)))),
       rows.rem = which(!out$used))
}

# The score test of haplotype-trait association (as the program's --trait
# options) on hapfreq's estimate of `geno`, with haplo.score's arguments:
# y per row of geno (NA left out; 0/1 for "binomial"), x.adj a matrix of
# covariates, haplotypes expected fewer than min.count times pooled as rare.
# permutations > 0 adds permutation p-values (streams of the seed option).
hapfreq.score <- function(y, geno, trait.type = "gaussian", x.adj = NA, min.count = 5, locus.label = NA,
                          miss.val = c(0, NA), haplo.effect = "additive", permutations = 0, best = FALSE,
                          missing = "use", ...) {
  input <- encode_genotypes(geno, locus.label, miss.val)
  texts <- option_texts(c(list(missing = missing), list(...)))
  x <- if (length(x.adj) == 1L && is.na(x.adj)) matrix(0, input$individuals, 0) else as.matrix(x.adj)
  storage.mode(x) <- "double"
  out <- .hapfreq_score(input$alleles, input$individuals, input$loci, input$locus.label, input$labels,
                        input$counts, isTRUE(best), texts$names, texts$values, as.double(y), x,
                        trait.type, haplo.effect, as.double(min.count), as.integer(permutations))
  if (!is.null(out$error)) {
    stop(errorCondition(out$error, class = c(out$class, if (out$class != "hapfreq_error") "hapfreq_error"),
                        call = NULL))
  }
  for (w in out$warnings) warning(warningCondition(w, class = "hapfreq_warning", call = NULL))
  out$warnings <- NULL
  haplotype <- as.data.frame(out$haplotype, stringsAsFactors = FALSE)
  names(haplotype) <- input$locus.label
  out$haplotype <- haplotype
  out
}

# The regression of y on the haplotypes (and the covariates x) over the
# estimate of geno, as the program's --glm fits it.
hapfreq.glm <- function(y, geno, x = NULL, family = c("gaussian", "binomial"),
                        effect = c("additive", "dominant", "recessive"), min.frequency = 0.01,
                        locus.label = NA, miss.val = c(0, NA), best = FALSE, missing = "use", ...) {
  family <- match.arg(family)
  effect <- match.arg(effect)
  input <- encode_genotypes(geno, locus.label, miss.val)
  texts <- option_texts(c(list(missing = missing), list(...)))
  if (is.null(x)) x <- matrix(numeric(0), nrow = length(y), ncol = 0)
  if (is.data.frame(x) || is.vector(x)) x <- as.matrix(x)
  names <- colnames(x)
  if (is.null(names)) names <- if (ncol(x)) paste0("x", seq_len(ncol(x))) else character(0)
  out <- .hapfreq_glm(input$alleles, input$individuals, input$loci, input$locus.label, input$labels,
                      input$counts, isTRUE(best), texts$names, texts$values, as.numeric(y),
                      as.numeric(x), as.character(names), family == "binomial", effect, as.numeric(min.frequency))
  if (!is.null(out$error)) {
    stop(errorCondition(out$error, class = c(out$class, if (out$class != "hapfreq_error") "hapfreq_error"),
                        call = NULL))
  }
  for (w in out$warnings) warning(warningCondition(w, class = "hapfreq_warning", call = NULL))
  table <- read_table_text(out$table)
  for (column in setdiff(names(table), c("term", "alleles"))) {
    table[[column]] <- suppressWarnings(as.numeric(table[[column]]))
  }
  list(coefficients = table, summary = jsonlite::fromJSON(out$summary, simplifyVector = TRUE))
}

# Every subject's haplotype pairs under the frequencies `freq` of the
# haplotypes `haplotypes` (a matrix or data frame, one column per locus of
# geno, of the alleles as geno writes them), with no estimation: the fields
# of hapfreq.em, post holding every pair of two table haplotypes that fits
# the subject. Frequencies are taken as they stand, not renormalised.
hapfreq.phase <- function(geno, haplotypes, freq, locus.label = NA, miss.val = c(0, NA), missing = "use") {
  input <- encode_genotypes(geno, locus.label, miss.val)
  if (is.data.frame(haplotypes)) haplotypes <- as.matrix(haplotypes)
  if (!is.matrix(haplotypes) || ncol(haplotypes) != input$loci || nrow(haplotypes) != length(freq)) {
    stop(errorCondition(sprintf("haplotypes must have one column per locus (%d) and a row per frequency",
                                input$loci),
                        class = c("hapfreq_usage_error", "hapfreq_error"), call = NULL))
  }
  codes <- matrix(0L, nrow(haplotypes), input$loci)
  for (l in seq_len(input$loci)) {
    values <- haplotypes[, l]
    if (length(input$labels) == 0L || identical(input$labels[[l]], as.character(seq_len(input$counts[l])))) {
      code <- suppressWarnings(as.integer(values))
    } else {
      code <- match(as.character(values), input$labels[[l]])
    }
    bad <- which(is.na(code))
    if (length(bad)) {
      stop(errorCondition(sprintf("haplotype %d: allele '%s' of locus %s is not among the alleles of geno",
                                  bad[1], as.character(values[bad[1]]), input$locus.label[l]),
                          class = c("hapfreq_input_error", "hapfreq_error"), call = NULL))
    }
    codes[, l] <- code
  }
  texts <- option_texts(list(missing = missing))
  out <- .hapfreq_phase(input$alleles, input$individuals, input$loci, input$locus.label, input$labels, input$counts,
                        as.integer(t(codes)), as.numeric(freq), texts$names, texts$values)
  if (!is.null(out$error)) {
    stop(errorCondition(out$error, class = c(out$class, if (out$class != "hapfreq_error") "hapfreq_error"),
                        call = NULL))
  }
  for (w in out$warnings) warning(warningCondition(w, class = "hapfreq_warning", call = NULL))
  out$locus.label <- input$locus.label
  fit <- em_fields(out)
  fit$unexplained <- out$unexplained
  fit$converge <- NA_integer_
  class(fit) <- "hapfreq.em"
  fit
}

print.hapfreq.em <- function(x, ...) {
  cat(sprintf("hapfreq.em: %d haplotypes, lnlike %.4f, %d subjects\n",
              length(x$hap.prob), x$lnlike, length(x$subj.id)))
  invisible(x)
}

# The Hardy-Weinberg test of every locus over its typed subjects, as the
# program's --hwe table.
hwe <- function(geno, locus.label = NA, miss.val = c(0, NA), draws = 100000, seed = 1, threads = 1) {
  input <- encode_genotypes(geno, locus.label, miss.val)
  out <- .hapfreq_hwe(input$alleles, input$individuals, input$loci, input$locus.label, input$labels,
                      input$counts, as.numeric(draws), as.numeric(seed), as.integer(threads))
  if (!is.null(out$error)) {
    stop(errorCondition(out$error, class = c(out$class, if (out$class != "hapfreq_error") "hapfreq_error"),
                        call = NULL))
  }
  data.frame(out, stringsAsFactors = FALSE, check.names = FALSE)
}
