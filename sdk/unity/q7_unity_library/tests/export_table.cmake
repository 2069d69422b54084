# Checks the names in a DLL's export table against a list: exactly these, no
# other and none missing.
#   cmake -DOBJDUMP=... -DDLL=... "-DEXPECTED=a;b;c" -P export_table.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
# The name table: "[Ordinal/Name Pointer] Table", then one "[ n] name" line per
# export, up to the next empty line.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${start} -1 table)
string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  string(STRIP "${name}" name)
  list(APPEND names "${name}")
endforeach()

set(missing ${EXPECTED})
list(REMOVE_ITEM missing ${names})
set(extra ${names})
list(REMOVE_ITEM extra ${EXPECTED})
list(LENGTH names count)
list(LENGTH EXPECTED expected_count)
if(missing OR extra OR NOT count EQUAL expected_count)
  message(FATAL_ERROR "export table of ${DLL}: ${count} names, ${expected_count} expected\n"
    "  missing: ${missing}\n  not expected: ${extra}")
endif()
message(STATUS "${count} exports, as expected")
