library(testthat)
library(hapfreq)
test_check("hapfreq")
