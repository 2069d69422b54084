# Fails when a stand-in, or any DLL but the deliverables themselves, lies in the
# folder of a deliverable: on Windows a program loads the DLLs of its own folder
# ahead of the system's, so a viewer started from its build folder would talk to
# the simulated glasses, and a plug-in copied with its neighbours would carry
# them along.
#   cmake "-DDELIVERABLES=dir/a.exe;dir/b.dll" "-DSTANDINS=winusb.dll;..." -P deliverables_alone.cmake
cmake_minimum_required(VERSION 3.25)
set(names "")
foreach(deliverable IN LISTS DELIVERABLES)
  get_filename_component(name "${deliverable}" NAME)
  string(TOLOWER "${name}" name)
  list(APPEND names "${name}")
endforeach()
string(TOLOWER "${STANDINS}" standins)

set(found "")
foreach(deliverable IN LISTS DELIVERABLES)
  if(NOT EXISTS "${deliverable}")
    message(FATAL_ERROR "${deliverable} has not been built")
  endif()
  get_filename_component(dir "${deliverable}" DIRECTORY)
  file(GLOB neighbours LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  foreach(neighbour IN LISTS neighbours)
    string(TOLOWER "${neighbour}" lower)
    if(lower IN_LIST names)
      continue()
    endif()
    if(lower IN_LIST standins OR lower MATCHES "\\.dll$")
      list(APPEND found "${dir}/${neighbour}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "beside the deliverables:\n  ${lines}")
endif()
