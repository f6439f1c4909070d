# Writes a C++ source that places the bytes of IN in the program's ".tsl_version" section.
# Called by tsl_version_info.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n"
  "__attribute__((used, section(\".tsl_version\")))\n"
  "static const unsigned char tsl_version_block[] = {\n${body}};\n")
