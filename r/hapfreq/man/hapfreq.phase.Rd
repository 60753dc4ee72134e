\name{hapfreq.phase}
\alias{hapfreq.phase}
\title{Haplotype pairs under fixed frequencies}
\description{
Every subject's haplotype pairs and their posterior probabilities under a
haplotype table given rather than estimated, as the hapfreq program's
\code{--frequencies}: for example the frequencies of a reference sample, of
a registry, or of an earlier \code{hapfreq.em} fit.
}
\usage{
hapfreq.phase(geno, haplotypes, freq, locus.label = NA, miss.val = c(0, NA),
              missing = "use")
}
\arguments{
\item{geno}{the genotype matrix, as for \code{hapfreq.em}.}
\item{haplotypes}{a matrix or data frame with one column per locus of
\code{geno} and one row per haplotype, holding alleles as \code{geno} does
(the \code{haplotype} of a \code{hapfreq.em} fit).}
\item{freq}{the haplotypes' frequencies, taken as they stand (not
renormalised).}
\item{locus.label, miss.val, missing}{as for \code{hapfreq.em}.}
}
\value{
A list of class \code{hapfreq.em} with the fields \code{hapfreq.em} gives:
\code{post} holds, for every subject used, every pair of two haplotypes of
positive frequency that fits its genotype (a partly typed subject's, every
pair consistent with its typed alleles), its posterior p(h1)p(h2), twice for
h1 != h2, over the subject's total; \code{lnlike} is the log-likelihood of
the subjects under the table (\code{-Inf} when some subject has no pair);
\code{converge} is \code{NA}; \code{unexplained} counts the subjects no pair
explains. An allele of \code{haplotypes} that \code{geno} lacks is an error
of class \code{hapfreq_input_error}.
}
\examples{
geno <- matrix(c(1, 2, 1, 2,
                 1, 1, 2, 2), nrow = 2, byrow = TRUE)
fit <- hapfreq.phase(geno, matrix(c(1, 1, 2, 2, 1, 2, 2, 1), ncol = 2, byrow = TRUE),
                     c(0.4, 0.3, 0.2, 0.1))
fit$post
}
