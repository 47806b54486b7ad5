#pragma once
// Identity of an ICC profile: a 32-byte digest of the profile bytes.
#include <array>

using ColorProfileHash = std::array<unsigned char, 32>;
