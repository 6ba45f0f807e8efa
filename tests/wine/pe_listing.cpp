// SPDX-License-Identifier: Apache-2.0
// Lists what a 32-bit Windows DLL exports or imports.
//   nb57_pe_listing [-D] [--defined-only] <dll>   exports, one "<rva> T <name>" line each
//                                                   (the shape of nm's listing)
//   nb57_pe_listing --imports <dll>               imports, one "<dll> <name>" line each
// Exit status 0, or 1 when the file is not a readable PE32 image.
#include <cstdio>
#include <cstring>
#include <string>

#include "pe_image.h"

int main(int argc, char** argv) {
  bool imports = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--imports") == 0) {
      imports = true;
    } else if (argv[i][0] != '-') {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: nb57_pe_listing [-D --defined-only | --imports] <dll>\n");
    return 1;
  }
  const nb57::pe::Image image = nb57::pe::read_image(path);
  if (!image.ok) {
    std::fprintf(stderr, "nb57_pe_listing: %s\n", image.error.c_str());
    return 1;
  }
  if (imports) {
    for (const auto& i : image.imports) std::printf("%s %s\n", i.dll.c_str(), i.name.c_str());
  } else {
    for (const auto& e : image.exports) std::printf("%08x T %s\n", static_cast<unsigned>(e.rva), e.name.c_str());
  }
  return 0;
}
