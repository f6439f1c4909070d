# Fuzz targets of platform/user: the dialog-template decoder.
tsl_fuzzer(platform_user_dlgtemplate_fuzzer
  SOURCES platform_user_dlgtemplate_fuzzer.cpp
  DEPENDS tsl_platform_user)
