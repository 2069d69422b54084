# vantrel_use_shader_compiler(target): the target compiles HLSL with D3DCompile
# under Wine. Puts the stand-in d3dcompiler_47.dll, which scripts/setup.sh builds
# into the dependency cache (the folder it prints, VANTREL_SHADER_COMPILER_DIR),
# beside the target's executable or DLL, where Wine loads it in place of its own.
# The copy follows the cached DLL when the set-up builds a new one.
include_guard(GLOBAL)

set(VANTREL_SHADER_COMPILER_DIR "$ENV{VANTREL_SHADER_COMPILER_DIR}" CACHE PATH
  "folder of the stand-in d3dcompiler_47.dll built by scripts/setup.sh")

function(vantrel_use_shader_compiler target)
  if(NOT WIN32 OR NOT TARGET ${target})
    return()
  endif()
  set(dll "${VANTREL_SHADER_COMPILER_DIR}/d3dcompiler_47.dll")
  if(NOT VANTREL_SHADER_COMPILER_DIR OR NOT EXISTS "${dll}")
    message(FATAL_ERROR "no stand-in shader compiler at '${dll}': run scripts/setup.sh and pass the "
      "folder it prints before the dependency prefix as VANTREL_SHADER_COMPILER_DIR")
  endif()
  vantrel_copy_beside(${target} d3dcompiler_47.dll "${dll}" DEPENDS "${dll}")
endfunction()
