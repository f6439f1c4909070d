# The file-name macro core: template scanning, expansion and the page number of single-page
# output over arbitrary templates.
tsl_fuzzer(driver_shared_macro_template_fuzzer
  SOURCES driver_shared_macro_template_fuzzer.cpp
  DEPENDS tsl_driver_shared_macros)
