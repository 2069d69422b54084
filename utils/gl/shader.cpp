/*
 * Compiles GLSL source into shader objects and links them into programs, logging each failure with
 * the driver's info log when it has one. Both program builders create the program object first,
 * compile and attach each stage through compileShader, then call linkProgram; the first failed
 * step returns, and the owners made so far delete their GL objects as they leave scope.
 */
#include "utils/gl/shader.h"

#include <string>

#include "logg/log.h"

namespace gl {

namespace {

// The driver's log of a shader or program, without the terminating NUL; empty
// when the driver gives none.
template <typename GetIv, typename GetLog>
std::string infoLog(GLuint object, GetIv getIv, GetLog getLog) {
    GLint length = 0;
    getIv(object, GL_INFO_LOG_LENGTH, &length);
    // A length of 0 or less means the driver has no log, and nothing is read.
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    getLog(object, length, &written, text.data());
    // GL_INFO_LOG_LENGTH counts the NUL, so without a usable written count the text is cut to
    // length - 1. Example: length 12 and written 11 gives 11 characters; written 0 or 12 also
    // gives 11.
    text.resize(static_cast<std::size_t>(written > 0 && written < length ? written : length - 1));
    return text;
}

}  // namespace

core::Result<Shader> compileShader(GLenum type, const std::string& source) {
    auto shader = createShaderObject(type);
    if (!shader) return logg::logResultError(LOGG_HERE, shader, "failed to create shader object");
    const GLchar* text = source.c_str();
    glShaderSource(shader->get(), 1, &text, nullptr);
    glCompileShader(shader->get());
    GLint status = 0;
    glGetShaderiv(shader->get(), GL_COMPILE_STATUS, &status);
    // On success the owner is returned; on failure it is dropped on return, deleting the failed
    // shader.
    if (status == GL_TRUE) return shader;

    const std::string log = infoLog(shader->get(), glGetShaderiv, glGetShaderInfoLog);
    if (log.empty()) return logg::logInternalError(LOGG_HERE, "shader compile failed with no compile log.");
    return logg::logInternalErrorFmt(LOGG_HERE, "shader compile failed:\n{}\n", log);
}

core::Result<void> linkProgram(GLuint program) {
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE) return {};

    const std::string log = infoLog(program, glGetProgramiv, glGetProgramInfoLog);
    if (log.empty()) return logg::logInternalError(LOGG_HERE, "program link failed with no link log.");
    return logg::logInternalErrorFmt(LOGG_HERE, "program link failed:\n{}\n", log);
}

core::Result<Program> createComputeProgram(const std::string& source) {
    auto program = createProgramObject();
    if (!program) return logg::logResultError(LOGG_HERE, program, "failed to create program object");
    // The program object exists before compiling, so a compile failure also deletes the empty
    // program when program leaves scope.
    auto shader = compileShader(GL_COMPUTE_SHADER, source);
    if (!shader) return logg::logResultError(LOGG_HERE, shader, "failed to create compute shader");
    glAttachShader(program->get(), shader->get());
    if (auto linked = linkProgram(program->get()); !linked) {
        return logg::logResultError(LOGG_HERE, linked, "failed to link program");
    }
    // The program keeps its attached shader alive; only our name for it goes.
    return program;
}

core::Result<Program> createProgram(const std::string& vertexSource, const std::string& fragmentSource) {
    auto program = createProgramObject();
    if (!program) return logg::logResultError(LOGG_HERE, program, "failed to create program object");
    // The entries refer to the callers' strings, so no source is copied.
    const struct {
        GLenum type;
        const std::string& source;
        const char* failure;
    } stages[] = {
        {GL_VERTEX_SHADER, vertexSource, "failed to create vertex shader"},
        {GL_FRAGMENT_SHADER, fragmentSource, "failed to create fragment shader"},
    };
    for (const auto& stage : stages) {
        // An empty source leaves its stage out: the program links with only the other stage
        // attached.
        if (stage.source.empty()) continue;
        auto shader = compileShader(stage.type, stage.source);
        if (!shader) return logg::logResultError(LOGG_HERE, shader, stage.failure);
        glAttachShader(program->get(), shader->get());
    }
    if (auto linked = linkProgram(program->get()); !linked) {
        return logg::logResultError(LOGG_HERE, linked, "failed to link program");
    }
    return program;
}

}  // namespace gl
