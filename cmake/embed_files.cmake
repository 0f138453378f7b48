# Writes a C++ source that holds every file of a data folder as a byte array,
# with a table of names, arrays and lengths. Run at build time:
#   cmake -DOUTPUT=<file.cc> -DINPUT_DIR=<data/...> -DHEADER=<sub/header.h>
#         -DTABLE_TYPE=<Type> -DTABLE=<kTable> -DCOUNT=<kCount> -P embed_files.cmake
# The files are taken in name order; each array ends with a NUL byte that is
# not counted in its length. The output is rewritten only when it changes.
file(GLOB files RELATIVE "${INPUT_DIR}" "${INPUT_DIR}/*")
list(SORT files)
set(body "")
set(table "")
set(count 0)
foreach(name IN LISTS files)
  if(IS_DIRECTORY "${INPUT_DIR}/${name}")
    continue()
  endif()
  file(READ "${INPUT_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR length "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kFile${count}[] = {\n${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", kFile${count}, ${length}UL},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  set(table "    {nullptr, nullptr, 0UL},\n")
endif()
set(source "// Generated from ${INPUT_DIR} by cmake/embed_files.cmake. Do not edit.
#include \"${HEADER}\"

namespace {
${body}}  // namespace

const ${TABLE_TYPE} ${TABLE}[] = {
${table}};
const unsigned long ${COUNT} = ${count}UL;
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
