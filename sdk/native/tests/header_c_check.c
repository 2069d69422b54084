/* The public header must stay valid C: this file compiles it as C, with its
 * layout checks, and hands one value back to the C++ tests. */
#include "sdk/native/VantrelNative.h"

size_t vantrelHeaderCheckParamSize(void) { return sizeof(Q7_Param); }
