\name{hapfreq.glm}
\alias{hapfreq.glm}
\title{Regression of a trait on haplotypes}
\description{
Estimates the haplotypes of \code{geno}, then fits the regression of
\code{y} on them and on the covariates \code{x}, as the program's
\code{--glm} does: each subject stands for each of its haplotype pairs,
weighted by the pair's posterior given its genotype and its trait; the
coefficients, the weights and the haplotype frequencies are fitted together
by EM, with Louis's standard errors. The most frequent haplotype is the
base; those with a frequency below \code{min.frequency} share one rare term.
}
\usage{
hapfreq.glm(y, geno, x = NULL, family = c("gaussian", "binomial"),
            effect = c("additive", "dominant", "recessive"), min.frequency = 0.01,
            locus.label = NA, miss.val = c(0, NA), best = FALSE, missing = "use", ...)
}
\arguments{
\item{y}{the trait, one value per row of \code{geno} (0 or 1 for
\code{"binomial"}); \code{NA} leaves the subject out.}
\item{geno}{the genotype matrix, as \code{\link{hapfreq.em}} takes it.}
\item{x}{covariates: a matrix or data frame, one row per subject (its
column names name the terms), or \code{NULL}.}
\item{family}{\code{"gaussian"} (identity link) or \code{"binomial"} (logit).}
\item{effect}{how a pair's copies of a haplotype enter the model.}
\item{min.frequency}{haplotypes below this frequency are pooled as rare.}
\item{locus.label, miss.val, best, missing, ...}{as for \code{\link{hapfreq.em}}.}
}
\value{
A list with \code{coefficients}, the program's \code{--glm} table as a data
frame (term, alleles, frequency, coefficient, se, z, p, and or, or_low,
or_high for a binomial trait; the last row the base), and \code{summary},
the fit as the program's summary gives it.
}
