# Compiles, with the include directories one src/ library is built with, a file including
# one header of each src/ folder: those of the folder's own and lower layers must compile,
# every other must be a missing header. Run by ctest as
#   cmake -DLAYER=model -DCXX=c++ -DSOURCE_DIR=... -DWORK_DIR=... -DINCLUDES="a|b" -DDEFINES="X=1|Y" -P this
cmake_minimum_required(VERSION 3.25)

# The direction, written down here on its own so that widening a library's links in
# CMakeLists.txt shows up as a failure rather than a new rule.
set(sees_platform platform)
set(sees_model model platform)
set(sees_gammatools gammatools platform)
set(sees_import import model platform)
set(sees_sync sync model platform)
set(sees_gridfiles gridfiles gammatools platform)
set(sees_export export model platform gridfiles gammatools)
set(sees_cli cli import sync export model platform gridfiles gammatools)
set(sees_gsftool gsftool gridfiles gammatools platform)
set(folders platform model gammatools import sync gridfiles export cli gsftool)

if(NOT DEFINED sees_${LAYER})
  message(FATAL_ERROR "no rule for the library ${LAYER}")
endif()

# "../" would walk out of any include root.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(source ${sources})
  file(STRINGS ${source} escapes REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.")
  if(escapes)
    message(SEND_ERROR "${source}: ${escapes}")
  endif()
endforeach()

string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" defines "${DEFINES}")
set(flags -std=c++20 -fsyntax-only)
foreach(dir ${includes})
  list(APPEND flags -I${dir})
endforeach()
foreach(define ${defines})
  list(APPEND flags -D${define})
endforeach()

file(MAKE_DIRECTORY ${WORK_DIR})
set(failures 0)
foreach(folder ${folders})
  file(GLOB headers RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/${folder}/*.h)
  list(SORT headers)
  list(GET headers 0 header)
  set(probe ${WORK_DIR}/${LAYER}_sees_${folder}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} ${probe} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  list(FIND sees_${LAYER} ${folder} allowed)
  if(allowed GREATER_EQUAL 0)
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${LAYER} cannot include ${header}, which it may:\n${out}")
    endif()
  elseif(status EQUAL 0)
    message(SEND_ERROR "${LAYER} can include ${header}, against the direction")
  elseif(NOT out MATCHES "${header}: No such file or directory")
    message(SEND_ERROR "${LAYER} including ${header} failed for another reason than a missing header:\n${out}")
  endif()
endforeach()
