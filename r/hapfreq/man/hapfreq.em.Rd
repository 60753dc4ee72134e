\name{hapfreq.em}
\alias{hapfreq.em}
\alias{hapfreq}
\alias{print.hapfreq.em}
\title{Haplotype frequencies from unphased genotypes}
\description{
Estimates haplotype frequencies and each subject's haplotype pairs with the
hapfreq library. \code{hapfreq.em} takes the genotype matrix of
\code{haplo.em} (package haplo.stats) and returns its fields;
\code{hapfreq} returns the hapfreq program's haplotype and pair tables as
data frames and its summary as a list.
}
\usage{
hapfreq.em(geno, locus.label = NA, miss.val = c(0, NA), best = TRUE,
           missing = "use", ..., progress = NULL,
           too.many.missing = "leave-out")
hapfreq(geno, locus.label = NA, miss.val = c(0, NA), best = FALSE,
        missing = "drop", ..., min.share = 0.1, progress = NULL)
\method{print}{hapfreq.em}(x, ...)
}
\arguments{
\item{geno}{a matrix or data frame with two columns per locus, one row per
subject. Alleles are whole numbers from 1 (used as they are, each locus
having as many alleles as its largest number) or any labels
(\code{"A*02:01"}), numbered in sorted byte order.}
\item{locus.label}{the loci's names; \code{NA}: L1, L2, ...}
\item{miss.val}{the values that mark a missing allele (\code{NA} always does).}
\item{best}{the program's \code{--best}: alleles numbered by count, a final
EM from as many starts as the data allow, pruning by likelihood.}
\item{missing}{\code{"use"} keeps partly typed subjects (each missing allele
standing for any allele of its locus), \code{"drop"} leaves them out. A
subject with nothing typed is always left out.}
\item{...}{options of the program by name, \code{.} or \code{_} for its
dashes: \code{starts = 20}, \code{max.iter = 50}, \code{seed = 3},
\code{threads = 2}, \code{max.memory = "4G"}. Values set here win over
\code{best}.}
\item{too.many.missing}{\code{"leave-out"} (\code{hapfreq.em}'s default, as
\code{haplo.em} removes such subjects) leaves out a subject whose missing
alleles allow more phasings than the estimation holds, listing it in
\code{rows.rem} with one warning; \code{"refuse"} (the program's default)
stops with an error naming it.}
\item{min.share}{pairs with a share above this are listed in \code{pairs}.}
\item{progress}{\code{NULL}, \code{TRUE} (lines through \code{message}) or a
function called with each line of progress.}
\item{x}{a \code{hapfreq.em} result.}
}
\value{
\code{hapfreq.em}: a list of class \code{hapfreq.em} with \code{haplotype}
(a data frame of allele labels, one row per haplotype), \code{hap.prob}
(their frequencies), for every pair of every subject used \code{indx.subj}
(the subject's row), \code{hap1code} and \code{hap2code} (its haplotypes'
rows of \code{haplotype}) and \code{post} (its posterior probability among
the subject's pairs), \code{nreps} (pairs per subject used), \code{subj.id}
(1 to the number of rows), \code{rows.rem} (rows left out), \code{lnlike}
(the log-likelihood) and \code{converge} (1 when the last EM stopped by its
tolerance rather than its iteration cap).

\code{hapfreq}: a list with \code{haplotypes} and \code{pairs}, the
program's \code{--haplotypes} and \code{--pairs} tables, and \code{summary},
its \code{--summary} as a list (\code{settings} there holds the options
given to the call).

Failures are conditions of class \code{hapfreq_error} and one of
\code{hapfreq_usage_error}, \code{hapfreq_input_error},
\code{hapfreq_capacity_error}, with the program's messages; warnings are of
class \code{hapfreq_warning}. An interrupt stops the estimation.
}
\examples{
geno <- matrix(c(1, 2, 1, 1,
                 1, 1, 2, 2,
                 2, 2, 1, 2,
                 1, 2, 0, 0), ncol = 4, byrow = TRUE)
fit <- hapfreq.em(geno, locus.label = c("A", "B"))
cbind(fit$haplotype, freq = fit$hap.prob)
hapfreq(geno, missing = "use")$haplotypes
}
