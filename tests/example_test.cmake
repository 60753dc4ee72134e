# examples/estimate_matrix prints what the program reports for the same
# genotypes written as examples/estimate_matrix.geno: one line per
# haplotype, its alleles then its frequency, in the report's order
# (run with cmake -P -DEXAMPLE=... -DHAPFREQ=... -DGENO=...).

execute_process(COMMAND "${EXAMPLE}" OUTPUT_VARIABLE printed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} exited with ${status}")
endif()
execute_process(COMMAND "${HAPFREQ}" "${GENO}" - OUTPUT_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "hapfreq ${GENO} exited with ${status}")
endif()

# The report's haplotype lines are "row<TAB>alleles each followed by a
# blank<TAB>frequency", between "Haplotypes:" and the line of hyphens.
string(FIND "${report}" "\n---" end)
string(SUBSTRING "${report}" 0 ${end} table)
string(REGEX REPLACE "^Haplotypes:\n" "" table "${table}")
string(REGEX REPLACE "(^|\n)[0-9]+\t" "\\1" expected "${table}")
set(expected "${expected}\n")

if(expected STREQUAL "\n")
  message(FATAL_ERROR "the report of ${GENO} lists no haplotype:\n${report}")
endif()
if(NOT printed STREQUAL expected)
  message(FATAL_ERROR "the example printed\n${printed}\nbut the program reports\n${expected}")
endif()
