\name{hapfreq.strata}
\alias{hapfreq.strata}
\title{Haplotype frequencies of populations compared}
\description{
Estimates each population (stratum) on its own and the pooled sample on all
of them, as the hapfreq program's \code{--strata}: the long table of every
population's haplotypes, the likelihood ratio
\eqn{G = 2(\sum_k \ln L_k - \ln L_{pooled})} with its permutation p-value,
and Hudson's haplotype \eqn{F_{ST}}, overall and for each pair of populations.
}
\usage{
hapfreq.strata(geno, strata, locus.label = NA, miss.val = c(0, NA),
               best = FALSE, missing = "drop", permutations = 0, ...)
}
\arguments{
\item{geno}{the genotype matrix, as for \code{\link{hapfreq}}.}
\item{strata}{each subject's population; \code{NA} leaves the subject out.}
\item{locus.label, miss.val, best, missing, ...}{as for \code{\link{hapfreq}}.}
\item{permutations}{the population labels are permuted this many times
(each from its own stream of \code{seed}) for G's p-value
\eqn{(1 + k) / (B + 1)}; 0 gives no p-value.}
}
\value{
A list: \code{haplotypes} (the \code{--strata-out} table: population,
\code{"pooled"} for the pooled rows, then the haplotype table's columns),
\code{lnlike} (each population's log-likelihood, named),
\code{pooled.lnlike}, \code{g}, \code{permutations}, \code{p.value},
\code{fst}, and \code{pairs} (a data frame of each pair's \code{g},
\code{p.value} and \code{fst}).
}
\examples{
geno <- matrix(c(1, 1, 1, 1,  2, 2, 2, 2,  1, 1, 1, 1,  2, 2, 2, 2,
                 1, 2, 1, 2,  1, 1, 2, 2), ncol = 4, byrow = TRUE)
hapfreq.strata(geno, c("a", "b", "a", "b", "a", "b"), permutations = 9)$g
}
