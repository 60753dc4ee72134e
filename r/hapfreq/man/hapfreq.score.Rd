\name{hapfreq.score}
\alias{hapfreq.score}
\title{Score tests of association between haplotypes and a trait}
\description{
Estimates the haplotype frequencies of \code{geno} with the hapfreq library
and tests their association with a trait by the score statistics of Schaid
et al. (2002), each subject's haplotype effects averaged over its pairs with
their posterior shares: the program's \code{--trait} options. The arguments
are those of \code{haplo.score} (package haplo.stats).
}
\usage{
hapfreq.score(y, geno, trait.type = "gaussian", x.adj = NA, min.count = 5,
              locus.label = NA, miss.val = c(0, NA), haplo.effect = "additive",
              permutations = 0, best = FALSE, missing = "use", ...)
}
\arguments{
\item{y}{the trait, one value per row of \code{geno} (\code{NA} leaves the
subject out); 0 or 1 for \code{trait.type = "binomial"}.}
\item{geno}{a matrix or data frame with two columns per locus, as for
\code{hapfreq.em}.}
\item{trait.type}{\code{"gaussian"} (identity link) or \code{"binomial"}
(logit link).}
\item{x.adj}{a matrix of covariates, one row per subject, or \code{NA}.}
\item{min.count}{haplotypes expected fewer times (twice the subjects
estimated times their frequency) are pooled into one rare haplotype.}
\item{locus.label, miss.val}{as for \code{hapfreq.em}.}
\item{haplo.effect}{\code{"additive"}, \code{"dominant"} or
\code{"recessive"}.}
\item{permutations}{permutations of the trait (with its covariates) for
p-values \eqn{(1 + k)/(B + 1)}; 0 for none. Their streams follow the
\code{seed} option.}
\item{best, missing}{the estimate's settings, as for \code{hapfreq.em}.}
\item{...}{options of the program by name, as for \code{hapfreq.em}
(\code{seed = 3}, \code{threads = 2}).}
}
\value{
A list: \code{score.global}, \code{df}, \code{score.global.p}; per tested
haplotype \code{row} (its row in the estimate's haplotype table),
\code{haplotype} (allele labels), \code{hap.prob}, \code{score.haplo},
\code{score.haplo.p} and \code{score.haplo.p.sim}; \code{score.global.p.sim}
and \code{score.max.p.sim} (\code{NA} without permutations), \code{n.sim},
\code{rare.haplotypes} and \code{n.individuals}.
}
\examples{
\dontrun{
fit <- hapfreq.score(y, geno, trait.type = "binomial", permutations = 1000)
fit$score.global.p
}
}
