// How many GL objects of one kind live in the share group of the context current
// on the calling thread, found by asking a query such as glIsBuffer or
// glIsProgram about each name from 1 on: a test compares the counts before and
// after to tell whether objects were left behind. Users link the GL utilities.
#pragma once

#include "utils/gl/gl.h"

namespace testsupport {

// Names above `upTo` are not looked at.
template <typename IsName>
int liveGlNames(IsName isName, GLuint upTo = 4096) {
    int live = 0;
    for (GLuint name = 1; name <= upTo; ++name) live += isName(name) == GL_TRUE;
    return live;
}

}  // namespace testsupport
