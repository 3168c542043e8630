# The AAC sampling rates from the standard's table, as generated/aac_rates.h
# in the current binary folder.
file(STRINGS "${SUITE_TABLES_DIR}/aac/sampling_frequency_index.txt" rate_rows REGEX "^[0-9]+ [0-9]+$")
set(AAC_RATES "")
foreach(row IN LISTS rate_rows)
  string(REGEX REPLACE "^[0-9]+ ([0-9]+)$" "\\1" rate "${row}")
  string(APPEND AAC_RATES "${rate}, ")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/aac_rates.h.in" "${CMAKE_CURRENT_BINARY_DIR}/generated/aac_rates.h" @ONLY)
