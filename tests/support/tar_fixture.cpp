// Tar fixtures for tests: ustar archives of named members, built byte by byte.
#include "tests/support/tar_fixture.h"

#include <cstdio>

// Each member is one 512-byte header of mode 0644, owner and group 0, modification time 0 and type
// '0' (a plain file), followed by its bytes; every numeric field is octal text ending in a NUL.
std::string tarof(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    std::snprintf(&h[100], 8, "%07o", 0644);
    std::snprintf(&h[108], 8, "%07o", 0);
    std::snprintf(&h[116], 8, "%07o", 0);
    std::snprintf(&h[124], 12, "%011o", static_cast<unsigned>(data.size()));
    std::snprintf(&h[136], 12, "%011o", 0);
    h[156] = '0';
    h.replace(257, 6, std::string("ustar\0", 6));
    h[263] = '0';
    h[264] = '0';
    // The checksum is the sum of all header bytes with its own eight counted as spaces, then
    // written as six octal digits, a NUL and a space.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(&h[148], 8, "%06o", sum);
    h[155] = ' ';
    // A 700-byte member is padded with (512 - 188) % 512 = 324 zeros to two blocks; an empty
    // member gets none.
    out += h + data + std::string((512 - data.size() % 512) % 512, '\0');
  }
  return out + std::string(1024, '\0');
}
