# The AAC sampling rates from the standard's table, as aac_rates.h: every
# reader and writer of AAC headers links aac_rates rather than keeping a
# copy of its own.
file(STRINGS "${SUITE_TABLES_DIR}/aac/sampling_frequency_index.txt" rate_rows REGEX "^[0-9]+ [0-9]+$")
set(AAC_RATES "")
foreach(row IN LISTS rate_rows)
  string(REGEX REPLACE "^[0-9]+ ([0-9]+)$" "\\1" rate "${row}")
  string(APPEND AAC_RATES "${rate}, ")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/aac_rates.h.in" "${CMAKE_BINARY_DIR}/generated/aac_rates/aac_rates.h" @ONLY)
add_library(aac_rates INTERFACE)
target_include_directories(aac_rates INTERFACE "${CMAKE_BINARY_DIR}/generated/aac_rates")
