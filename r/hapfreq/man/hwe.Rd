\name{hwe}
\alias{hwe}
\title{Hardy-Weinberg exact tests of every locus}
\description{
Tests each locus for Hardy-Weinberg proportions over the subjects typed
there with both alleles, as the hapfreq program's \code{--hwe}: the exact
test of Wigginton, Cutler and Abecasis (2005) for two alleles, a Monte-Carlo
exact test of random pairings of the alleles for more.
}
\usage{
hwe(geno, locus.label = NA, miss.val = c(0, NA), draws = 100000, seed = 1,
    threads = 1)
}
\arguments{
\item{geno}{a matrix or data frame with two columns per locus, as
\code{\link{hapfreq.em}} takes it.}
\item{locus.label}{the loci's names; \code{NA}: L1, L2, ...}
\item{miss.val}{the values that mark a missing allele (\code{NA} always
does). A subject missing an allele of a locus is left out of that locus's
test only.}
\item{draws}{random pairings per locus of three or more alleles; the
p-value is (1 + k) / (draws + 1), k counting the pairings no more likely
than the data.}
\item{seed}{the seed of the draws' random streams.}
\item{threads}{threads for the draws, 0 for every core; the p-values are the
same for every count.}
}
\value{
A data frame with one row per locus: \code{locus}, \code{typed} (subjects
counted), \code{alleles} (seen among them), \code{observed_het},
\code{expected_het} (1 minus the sum of squared allele shares),
\code{p_value} (\code{NA} where nobody is typed), \code{method}
(\code{"exact"}, \code{"monte-carlo"}, \code{"monomorphic"} or
\code{"none"}) and \code{draws}. A p-value sums the probabilities of every
genotype table, given the allele counts, no more likely than the observed
one (no mid-p).
}
\examples{
geno <- matrix(c(1, 1, 2, 2, 2, 2, 1, 2, 1, 2), ncol = 2, byrow = TRUE)
hwe(geno)
}
