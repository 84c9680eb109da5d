# Reads the resources of a Windows .exe back with windres and checks that
# they hold the CMake version, the names and the manifest as built.
# Usage: cmake -DWINDRES=... -DEXE=... -DNAME=starmap-merge -DVERSION=1.2.3
#              -P check_version_resource.cmake
execute_process(COMMAND ${WINDRES} -i ${EXE} -O rc
                OUTPUT_VARIABLE resources RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres could not read the resources of ${EXE}")
endif()

string(REPLACE "." ", " numbers "${VERSION}")
set(expected
  " FILEVERSION ${numbers}, 0\n"
  " PRODUCTVERSION ${numbers}, 0\n"
  "VALUE \"FileVersion\", \"${VERSION}\"\n"
  "VALUE \"ProductVersion\", \"${VERSION}\"\n"
  "VALUE \"ProductName\", \"starmap-merge\"\n"
  "VALUE \"OriginalFilename\", \"${NAME}.exe\"\n"
  "VALUE \"FileDescription\", \"${NAME}: "
  "VALUE \"LegalCopyright\", \"Copyright (C) "
  "1 24 /* RT_MANIFEST */"
  "<supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\"/>"
  "<requestedExecutionLevel level=\"\"asInvoker\"\"")
foreach(text IN LISTS expected)
  string(FIND "${resources}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${EXE} lacks: ${text}\nIts resources:\n${resources}")
  endif()
endforeach()

# Labels are bytes of the system's 8-bit code page: no manifest may switch
# the process to another one.
string(FIND "${resources}" "activeCodePage" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${EXE}'s manifest sets an active code page")
endif()
message(STATUS "${EXE}: version ${VERSION}, manifest without an active code page")
