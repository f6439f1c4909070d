// Writes the engine's type-library file from the engine's automation tables: library 1 for
// 32-bit clients and library 2 for 64-bit ones, both with every interface, enumeration and
// coclass the automation objects answer from. Run by the build: tslcore_typelib OUTPUT.
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/api/TypeLibrary.h"
#include "platform/com/TypeLibFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tslcore_typelib OUTPUT\n");
    return 2;
  }
  // The tables live as long as the program.
  std::shared_ptr<const com::LibraryDesc> types(std::shared_ptr<const com::LibraryDesc>(),
                                                &TSL::API::TslLibrary());
  const std::string text =
      com::FormatTypeLibFile({com::TypeLibraryOf(types, SYS_WIN32, LIBFLAG_FHASDISKIMAGE),
                              com::TypeLibraryOf(types, SYS_WIN64, LIBFLAG_FHASDISKIMAGE)});
  // The file must read back as written: a table the reader refuses fails the build here.
  std::vector<com::TypeLibrary> check;
  if (!com::ParseTypeLibFile(text, &check) || check.size() != 2) {
    std::fprintf(stderr, "tslcore_typelib: the written library does not read back\n");
    return 1;
  }
  const std::string output = argv[1];
  const std::string temporary = output + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "tslcore_typelib: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "tslcore_typelib: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
