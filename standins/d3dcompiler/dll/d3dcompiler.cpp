// The stand-in shader compiler's D3DCompile and D3DCreateBlob: a thin layer over
// vkd3d-shader's HLSL compiler. It maps the profile to vkd3d's target (fx_ profiles
// to effects, shader models 1 to 3 to Direct3D 9 byte code, the rest to DXBC), the
// entry point, the macros and the include handler, and returns the byte code or
// the compiler's messages in blobs. Compile errors give E_FAIL with the messages
// in the error blob; warnings of a successful compile come back there too.
//
// The standard file include opens files relative to the working directory. The
// compile and effect flags change nothing here.
#include <windows.h>

#include <d3dcompiler.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "vkd3d_shader.h"

// The environment variable from which vkd3d's debug output takes its channels.
extern "C" const char* const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

namespace {

class Blob final : public ID3DBlob {
public:
    explicit Blob(SIZE_T size) : bytes_(size) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(ID3D10Blob)) || IsEqualIID(iid, __uuidof(IUnknown))) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    void* STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

private:
    std::atomic<ULONG> references_{1};
    std::vector<unsigned char> bytes_;
};

HRESULT makeBlob(const void* data, SIZE_T size, ID3DBlob** out) {
    try {
        auto* blob = new Blob(size);
        if (data != nullptr && size != 0) std::memcpy(blob->GetBufferPointer(), data, size);
        *out = blob;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Messages come back as text with its terminating NUL, as the caller prints them.
HRESULT messageBlob(const char* messages, ID3DBlob** out) {
    if (messages == nullptr || *messages == '\0') return S_OK;
    return makeBlob(messages, std::strlen(messages) + 1, out);
}

HRESULT hresultOf(int result) {
    switch (result) {
    case VKD3D_OK: return S_OK;
    case VKD3D_ERROR_OUT_OF_MEMORY: return E_OUTOFMEMORY;
    case VKD3D_ERROR_INVALID_ARGUMENT: return E_INVALIDARG;
    default: return E_FAIL;
    }
}

// The shader model's major version in a profile such as "cs_5_0" or "vs_2_x".
int profileMajor(const char* profile) {
    const char* underscore = std::strchr(profile, '_');
    return underscore != nullptr && underscore[1] >= '0' && underscore[1] <= '9' ? underscore[1] - '0' : 0;
}

vkd3d_shader_target_type targetOf(const char* profile) {
    if (std::strncmp(profile, "fx_", 3) == 0) return VKD3D_SHADER_TARGET_FX;
    return profileMajor(profile) < 4 ? VKD3D_SHADER_TARGET_D3D_BYTECODE : VKD3D_SHADER_TARGET_DXBC_TPF;
}

// The caller's include handler behind vkd3d's include callbacks.
int openThroughHandler(const char* filename, bool local, const char* parentData, void* context,
                       vkd3d_shader_code* out) {
    auto* handler = static_cast<ID3DInclude*>(context);
    const void* data = nullptr;
    UINT size = 0;
    if (FAILED(handler->Open(local ? D3D_INCLUDE_LOCAL : D3D_INCLUDE_SYSTEM, filename, parentData, &data, &size))) {
        return VKD3D_ERROR;
    }
    out->code = data;
    out->size = size;
    return VKD3D_OK;
}

void closeThroughHandler(const vkd3d_shader_code* code, void* context) {
    static_cast<ID3DInclude*>(context)->Close(code->code);
}

// With no handler at all an #include fails, as it does with the system compiler.
int refuseInclude(const char*, bool, const char*, void*, vkd3d_shader_code*) { return VKD3D_ERROR; }
void closeNothing(const vkd3d_shader_code*, void*) {}

}  // namespace

extern "C" HRESULT WINAPI D3DCreateBlob(SIZE_T size, ID3DBlob** blob) {
    if (blob == nullptr) return E_INVALIDARG;
    *blob = nullptr;
    return makeBlob(nullptr, size, blob);
}

extern "C" HRESULT WINAPI D3DCompile(const void* data, SIZE_T size, const char* sourceName,
                                     const D3D_SHADER_MACRO* defines, ID3DInclude* include, const char* entryPoint,
                                     const char* profile, UINT /*flags*/, UINT /*effectFlags*/, ID3DBlob** code,
                                     ID3DBlob** errors) {
    if (code != nullptr) *code = nullptr;
    if (errors != nullptr) *errors = nullptr;
    if (data == nullptr || profile == nullptr || code == nullptr) return E_INVALIDARG;

    std::vector<vkd3d_shader_macro> macros;
    try {
        for (const D3D_SHADER_MACRO* m = defines; m != nullptr && m->Name != nullptr; ++m) {
            macros.push_back({m->Name, m->Definition});
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    vkd3d_shader_hlsl_source_info hlsl{};
    hlsl.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
    hlsl.entry_point = entryPoint;
    hlsl.profile = profile;

    vkd3d_shader_preprocess_info preprocess{};
    preprocess.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
    preprocess.next = &hlsl;
    preprocess.macros = macros.data();
    preprocess.macro_count = static_cast<unsigned int>(macros.size());
    if (include == nullptr) {
        preprocess.pfn_open_include = refuseInclude;
        preprocess.pfn_close_include = closeNothing;
    } else if (include != D3D_COMPILE_STANDARD_FILE_INCLUDE) {
        preprocess.pfn_open_include = openThroughHandler;
        preprocess.pfn_close_include = closeThroughHandler;
        preprocess.include_context = include;
    }  // else vkd3d's own file include

    vkd3d_shader_compile_info info{};
    info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    info.next = &preprocess;
    info.source = {data, size};
    info.source_type = VKD3D_SHADER_SOURCE_HLSL;
    info.target_type = targetOf(profile);
    info.log_level = VKD3D_SHADER_LOG_WARNING;
    info.source_name = sourceName;

    vkd3d_shader_code output{};
    char* messages = nullptr;
    const int result = vkd3d_shader_compile(&info, &output, &messages);
    HRESULT hr = hresultOf(result);
    if (errors != nullptr) {
        HRESULT messagesHr = S_OK;
        if (FAILED(hr) && (messages == nullptr || *messages == '\0')) {
            // vkd3d refuses some input (an unknown profile among it) without a message.
            char text[160];
            std::snprintf(text, sizeof text, "%s: cannot compile for profile %s (vkd3d-shader result %d)\n",
                          sourceName != nullptr ? sourceName : "<source>", profile, result);
            messagesHr = messageBlob(text, errors);
        } else {
            messagesHr = messageBlob(messages, errors);
        }
        if (SUCCEEDED(hr)) hr = messagesHr;
    }
    vkd3d_shader_free_messages(messages);
    if (SUCCEEDED(hr)) {
        hr = makeBlob(output.code, output.size, code);
        if (FAILED(hr) && errors != nullptr && *errors != nullptr) {
            (*errors)->Release();
            *errors = nullptr;
        }
    }
    vkd3d_shader_free_shader_code(&output);
    return hr;
}
