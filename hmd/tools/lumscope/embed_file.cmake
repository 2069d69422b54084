# Writes a C++ source whose function returns a copy of one file's bytes.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=include/path.h -DNAMESPACE=ns -DFUNCTION=name -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} at build time; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr std::uint8_t kBytes[${size}] = {
${bytes}
};
}  // namespace

std::vector<std::uint8_t> ${FUNCTION}() { return std::vector<std::uint8_t>(kBytes, kBytes + sizeof kBytes); }

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
