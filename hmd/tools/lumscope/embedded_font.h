// The viewer's one font, built into the program: the Roboto typeface in style
// Regular, a TrueType file taken from the system's font package when the program
// is built. Dear ImGui draws the menus and windows with it.
#pragma once

#include <cstdint>
#include <vector>

namespace lumscope {

// A copy of the whole TrueType file.
std::vector<std::uint8_t> loadEmbeddedFont();

}  // namespace lumscope
