// Writes the C source of the Wireshark plugin (from the registry, as the
// program writes the Lua dissector) into the file named on the command line.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "app/version.h"
#include "render/wireshark_plugin.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.c\n", argv[0]);
    return 2;
  }
  try {
    const std::string source = kesto::WiresharkPluginSource(kesto::kVersion);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
