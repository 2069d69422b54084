// The stand-in d3dcompiler_47.dll as a program sees it: the copy beside the
// program is the one loaded; D3DCompile's blobs and HRESULTs for good and broken
// shaders; the profile choosing the byte code; macros; includes through the
// caller's handler, through the standard file include and with no handler; the
// packing shader for both profiles the splitter compiles for; D3DCreateBlob.
#include <gtest/gtest.h>

#include <windows.h>

#include <d3dcompiler.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hmd/client/d3d/splitter_shader.h"
#include "hmd/client/d3d/windows/com_ref.h"

namespace {

using hmd::client::d3d::ComRef;

// The HRESULT starts at E_UNEXPECTED, so a result that D3DCompile never filled can't read as
// success.
struct Compiled {
    HRESULT hr = E_UNEXPECTED;
    ComRef<ID3DBlob> code;
    ComRef<ID3DBlob> errors;

    // Copies the whole blob, trailing NUL included, so the string's size equals the blob's size;
    // with no error blob it is empty.
    std::string messages() const {
        if (!errors) return {};
        return {static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()};
    }
    // A view into the code blob without a copy; it is valid only while this Compiled still holds
    // the blob.
    std::string_view bytes() const {
        if (!code) return {};
        return {static_cast<const char*>(code->GetBufferPointer()), code->GetBufferSize()};
    }
};

// The defaults give the entry point main, no macros and no include handler, so any #include fails;
// the name is the prefix the syntax-error case looks for in its message.
struct Options {
    const char* entry = "main";
    const D3D_SHADER_MACRO* macros = nullptr;
    ID3DInclude* include = nullptr;
    const char* name = "test.hlsl";
};

// Both blobs are handed over through put(), so D3DCompile fills them; flags and effect flags are
// always 0 here.
Compiled compile(std::string_view source, const char* profile, const Options& options = {}) {
    Compiled out;
    out.hr = D3DCompile(source.data(), source.size(), options.name, options.macros, options.include, options.entry,
                        profile, 0, 0, out.code.put(), out.errors.put());
    return out;
}

// The text of a message blob ends with its NUL, and only there.
void expectMessageText(const Compiled& compiled) {
    // An ASSERT in a void helper returns only from the helper, and the calling test goes on.
    ASSERT_TRUE(compiled.errors);
    const std::string text = compiled.messages();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    // strlen stops at the first NUL, so strlen + 1 == size holds only when the last byte is the
    // sole NUL; for "ab\0", 2 + 1 == 3.
    EXPECT_EQ(std::strlen(text.c_str()) + 1, text.size());
}

// A minimal pixel shader that compiles for ps_4_0 and ps_5_0; other cases reuse it as valid input
// with a wrong entry point or profile.
constexpr std::string_view kPixelShader = "float4 main() : SV_Target { return float4(1, 0, 0, 1); }\n";

// Cuts at the last backslash or slash; with neither, npos keeps the whole string.
std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// The string is resized to the count GetModuleFileNameW returns, which drops the unused NULs; a
// failure returns 0 and gives an empty path.
std::wstring modulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

TEST(ShaderCompiler, TheCopyBesideTheProgramIsLoaded) {
    // GetModuleHandleW loads nothing, so the DLL is found only if the program has already loaded
    // it.
    HMODULE compiler = GetModuleHandleW(L"d3dcompiler_47.dll");
    ASSERT_NE(compiler, nullptr);
    // The folders are compared ignoring case, as Windows paths are; a null module gives the
    // executable's own path.
    EXPECT_EQ(CompareStringOrdinal(folderOf(modulePath(compiler)).c_str(), -1,
                                   folderOf(modulePath(nullptr)).c_str(), -1, TRUE),
              CSTR_EQUAL);
}

TEST(ShaderCompiler, PackingShaderCompilesForBothProfiles) {
    using namespace hmd::client::d3d;
    // A list holding only its terminator, so the macro loop stops on a null Name rather than on a
    // null list.
    const D3D_SHADER_MACRO noMacros[] = {{nullptr, nullptr}};
    for (const char* profile : {"cs_4_0", "cs_5_0"}) {
        Compiled out;
        // D3DCompile is called directly here to pass a null source name, the standard file include
        // and the strictness flag, which compile() does not expose.
        out.hr = D3DCompile(kSplitterShaderSource.data(), kSplitterShaderSource.size(), nullptr, noMacros,
                            D3D_COMPILE_STANDARD_FILE_INCLUDE, kSplitterShaderEntry, profile,
                            D3DCOMPILE_ENABLE_STRICTNESS, 0, out.code.put(), out.errors.put());
        EXPECT_EQ(out.hr, S_OK) << profile << ": " << out.messages();
        // Both profiles have a major version of at least 4, so both must give a DXBC container.
        EXPECT_EQ(out.bytes().substr(0, 4), "DXBC") << profile;
        // Warnings would also produce an error blob, so the shader must compile without any.
        EXPECT_FALSE(out.errors) << profile << ": " << out.messages();
    }
}

TEST(ShaderCompiler, BrokenShadersFailWithTheirMessages) {
    struct Case {
        const char* what;
        std::string_view source;
        const char* profile;
        const char* entry;
        const char* message;  // part of the error blob's text
    } cases[] = {
        {"syntax error", "float4 main( : SV_Target { return 0; }\n", "ps_4_0", "main", "test.hlsl:1:"},
        {"undefined name", "float4 main() : SV_Target { return missing; }\n", "ps_4_0", "main", "missing"},
        {"no such entry point", kPixelShader, "ps_4_0", "absent", "absent"},
        {"#error", "#error stop here\n", "ps_4_0", "main", "stop here"},
        {"structured buffer store", "RWStructuredBuffer<uint> b;\n[numthreads(1, 1, 1)] void main() { b[0] = 1; }\n",
         "cs_5_0", "main", "not implemented"},
        {"unknown profile", kPixelShader, "zz_5_0", "main", "zz_5_0"},
    };
    for (const auto& c : cases) {
        // Labels every failure inside the loop with the case's name.
        SCOPED_TRACE(c.what);
        const auto out = compile(c.source, c.profile, {.entry = c.entry});
        // Each case must map to E_FAIL; for the unknown profile, where vkd3d gives no message, the
        // text naming the profile is built by D3DCompile itself.
        EXPECT_EQ(out.hr, E_FAIL);
        EXPECT_FALSE(out.code);
        expectMessageText(out);
        EXPECT_NE(out.messages().find(c.message), std::string::npos) << out.messages();

        // Without an error blob to fill, the result is the same.
        ComRef<ID3DBlob> code;
        // With no error blob asked for, no messages are copied, but the HRESULT and the empty code
        // blob must not change.
        EXPECT_EQ(D3DCompile(c.source.data(), c.source.size(), "test.hlsl", nullptr, nullptr, c.entry, c.profile, 0,
                             0, code.put(), nullptr),
                  E_FAIL);
        EXPECT_FALSE(code);
    }
}

TEST(ShaderCompiler, WarningsOfASuccessfulCompileComeBackInTheErrorBlob) {
    // Assigning a float4 to a float truncates it, which draws a warning but no error.
    const auto out = compile("float4 main() : SV_Target { float4 v = 2; float f = v; return f; }\n", "ps_4_0");
    EXPECT_EQ(out.hr, S_OK) << out.messages();
    EXPECT_TRUE(out.code);
    // A successful compile still returns an error blob, carrying the warnings.
    expectMessageText(out);
    EXPECT_NE(out.messages().find("truncation"), std::string::npos) << out.messages();
}

TEST(ShaderCompiler, TheProfileChoosesTheByteCode) {
    struct Case {
        const char* profile;
        std::string_view source;
        std::string_view start;  // the byte code's first bytes
    } cases[] = {
        {"vs_2_0", "float4 main(float4 p : POSITION) : POSITION { return p; }\n", {"\x00\x02\xfe\xff", 4}},
        {"ps_3_0", "float4 main() : COLOR { return 1; }\n", {"\x00\x03\xff\xff", 4}},
        {"vs_4_0", "float4 main(float4 p : POSITION) : SV_Position { return p; }\n", "DXBC"},
        {"ps_5_0", kPixelShader, "DXBC"},
    };
    // Majors below 4 must give Direct3D 9 byte code and the rest DXBC; each case compares only the
    // leading bytes listed for it.
    for (const auto& c : cases) {
        const auto out = compile(c.source, c.profile);
        ASSERT_EQ(out.hr, S_OK) << c.profile << ": " << out.messages();
        EXPECT_EQ(out.bytes().substr(0, c.start.size()), c.start) << c.profile;
    }
}

TEST(ShaderCompiler, MacrosReachThePreprocessor) {
    constexpr std::string_view source =
        "#if VALUE != 7\n#error VALUE is not 7\n#endif\n"
        "#ifndef FLAG\n#error FLAG is not defined\n#endif\n"
        "float4 main() : SV_Target { return VALUE; }\n";
    // FLAG has a null definition but is still defined, so the #ifndef passes.
    const D3D_SHADER_MACRO right[] = {{"VALUE", "7"}, {"FLAG", nullptr}, {nullptr, nullptr}};
    const auto good = compile(source, "ps_4_0", {.macros = right});
    EXPECT_EQ(good.hr, S_OK) << good.messages();

    // VALUE is 8, so the first #error fires.
    const D3D_SHADER_MACRO wrong[] = {{"VALUE", "8"}, {"FLAG", nullptr}, {nullptr, nullptr}};
    const auto bad = compile(source, "ps_4_0", {.macros = wrong});
    EXPECT_EQ(bad.hr, E_FAIL);
    EXPECT_NE(bad.messages().find("VALUE is not 7"), std::string::npos) << bad.messages();

    // With no macros, an undefined VALUE counts as 0 in #if, so both #error lines fire; finding
    // the second shows preprocessing goes on past the first.
    const auto none = compile(source, "ps_4_0");
    EXPECT_EQ(none.hr, E_FAIL);
    EXPECT_NE(none.messages().find("FLAG is not defined"), std::string::npos) << none.messages();
}

// Serves named texts and records what the compiler asked for.
class MemoryInclude final : public ID3DInclude {
public:
    // The map is keyed by the name the compiler asks for.
    explicit MemoryInclude(std::map<std::string, std::string> files) : files_(std::move(files)) {}

    HRESULT STDMETHODCALLTYPE Open(D3D_INCLUDE_TYPE type, const char* name, const void* parent, const void** data,
                                   UINT* bytes) override {
        // Every request is recorded before the lookup, refused ones included.
        opened.push_back({name, type, parent});
        const auto found = files_.find(name);
        if (found == files_.end()) return E_FAIL;
        *data = found->second.data();
        *bytes = static_cast<UINT>(found->second.size());
        // Only texts actually handed out are recorded, since a refused open gives nothing to
        // close.
        open.push_back(*data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(const void* data) override {
        closed.push_back(data);
        return S_OK;
    }
    // The pointer Open hands out for that name, as the map's strings stay in place after
    // construction; an unknown name throws.
    const void* dataOf(const std::string& name) const { return files_.at(name).data(); }

    struct Request {
        std::string name;
        D3D_INCLUDE_TYPE type;
        const void* parent;
    };
    // Requests in the order they came; the two pointer lists let opens be paired with closes.
    std::vector<Request> opened;
    std::vector<const void*> open, closed;

private:
    std::map<std::string, std::string> files_;
};

TEST(ShaderCompiler, IncludesGoThroughTheCallersHandler) {
    // part.hlsli pulls in inner.hlsli with angle brackets, so the second request must arrive as a
    // system include.
    MemoryInclude handler({{"part.hlsli", "#include <inner.hlsli>\nfloat4 red() { return float4(RED, 0, 0, 1); }\n"},
                           {"inner.hlsli", "#define RED 1\n"}});
    const auto out =
        compile("#include \"part.hlsli\"\nfloat4 main() : SV_Target { return red(); }\n", "ps_4_0",
                {.include = &handler});
    EXPECT_EQ(out.hr, S_OK) << out.messages();
    ASSERT_EQ(handler.opened.size(), 2u);
    EXPECT_EQ(handler.opened[0].name, "part.hlsli");
    EXPECT_EQ(handler.opened[0].type, D3D_INCLUDE_LOCAL);
    EXPECT_EQ(handler.opened[1].name, "inner.hlsli");
    EXPECT_EQ(handler.opened[1].type, D3D_INCLUDE_SYSTEM);
    // The parent of a nested include is the text of the file that includes it.
    EXPECT_EQ(handler.opened[1].parent, handler.dataOf("part.hlsli"));
    // Every text handed out is given back once.
    auto open = handler.open, closed = handler.closed;
    // Closes may come in a different order from opens, so both lists are sorted before comparing.
    std::sort(open.begin(), open.end());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(open, closed);
}

TEST(ShaderCompiler, AnIncludeTheHandlerRefusesFailsTheCompile) {
    // An empty map, so every Open fails.
    MemoryInclude handler({});
    const auto out =
        compile("#include \"missing.hlsli\"\n" + std::string(kPixelShader), "ps_4_0", {.include = &handler});
    EXPECT_EQ(out.hr, E_FAIL);
    EXPECT_NE(out.messages().find("missing.hlsli"), std::string::npos) << out.messages();
    // The refused open handed out nothing, so nothing may be closed.
    EXPECT_TRUE(handler.closed.empty());
}

// A file in the test's working directory, removed again at the end.
class WorkingDirectoryFile {
public:
    // Written in binary, so the text is not changed on the way; if fopen fails, nothing is written
    // and the standard include compile fails later.
    WorkingDirectoryFile(std::string name, std::string_view text) : name_(std::move(name)) {
        std::FILE* f = std::fopen(name_.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    // Removed in the destructor, so the file goes even when an assertion fails.
    ~WorkingDirectoryFile() { std::remove(name_.c_str()); }

private:
    std::string name_;
};

TEST(ShaderCompiler, StandardIncludeReadsFilesAndNoHandlerReadsNone) {
    // A bare name, so the standard file include finds it in the working directory.
    WorkingDirectoryFile part("shader_compiler_test_part.hlsli", "#define RED 1\n");
    constexpr std::string_view source =
        "#include \"shader_compiler_test_part.hlsli\"\nfloat4 main() : SV_Target { return float4(RED, 0, 0, 1); }\n";

    const auto standard = compile(source, "ps_4_0", {.include = D3D_COMPILE_STANDARD_FILE_INCLUDE});
    EXPECT_EQ(standard.hr, S_OK) << standard.messages();

    // With no handler, D3DCompile refuses every #include, and the message names the file.
    const auto none = compile(source, "ps_4_0");
    EXPECT_EQ(none.hr, E_FAIL);
    EXPECT_NE(none.messages().find("shader_compiler_test_part.hlsli"), std::string::npos) << none.messages();
}

TEST(ShaderCompiler, MissingArgumentsAreRefused) {
    ComRef<ID3DBlob> code, errors;
    const char* source = kPixelShader.data();
    const SIZE_T size = kPixelShader.size();
    // A refused call still sets both blob pointers to null first, so code and errors stay empty.
    EXPECT_EQ(D3DCompile(nullptr, size, nullptr, nullptr, nullptr, "main", "ps_4_0", 0, 0, code.put(), errors.put()),
              E_INVALIDARG);
    EXPECT_EQ(D3DCompile(source, size, nullptr, nullptr, nullptr, "main", nullptr, 0, 0, code.put(), errors.put()),
              E_INVALIDARG);
    EXPECT_FALSE(code);
    EXPECT_FALSE(errors);
    // A null code pointer is refused even when an error blob is offered.
    EXPECT_EQ(D3DCompile(source, size, nullptr, nullptr, nullptr, "main", "ps_4_0", 0, 0, nullptr, errors.put()),
              E_INVALIDARG);
    EXPECT_FALSE(errors);
}

TEST(ShaderCompiler, CreatedBlobsAreZeroedAndCounted) {
    // Both an empty blob and one of an odd size.
    for (SIZE_T size : {SIZE_T{0}, SIZE_T{17}}) {
        ComRef<ID3DBlob> blob;
        ASSERT_EQ(D3DCreateBlob(size, blob.put()), S_OK);
        ASSERT_EQ(blob->GetBufferSize(), size);
        const auto* bytes = static_cast<const unsigned char*>(blob->GetBufferPointer());
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), std::vector<unsigned char>(size, 0));

        ComRef<ID3D10Blob> same;
        ASSERT_EQ(blob->QueryInterface(__uuidof(ID3D10Blob), reinterpret_cast<void**>(same.put())), S_OK);
        EXPECT_EQ(same.get(), blob.get());
        ComRef<IUnknown> unknown;
        ASSERT_EQ(blob->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(unknown.put())), S_OK);
        EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(blob.get()));
        // Preset to a non-null value, to see that a failed QueryInterface clears it.
        void* other = &size;
        EXPECT_EQ(blob->QueryInterface(__uuidof(IClassFactory), &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        // Ours and the two from QueryInterface.
        EXPECT_EQ(blob->AddRef(), 4u);
        // The ComRefs give back the remaining references when they go out of scope.
        EXPECT_EQ(blob->Release(), 3u);
    }
    // A null blob pointer is refused.
    EXPECT_EQ(D3DCreateBlob(4, nullptr), E_INVALIDARG);
}

}  // namespace
