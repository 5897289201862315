// Tar fixtures for tests: ustar archives of named members, built byte by byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A ustar archive of (name, bytes) members, closed by the two empty blocks.
std::string tarof(const std::vector<std::pair<std::string, std::string>>& members);
