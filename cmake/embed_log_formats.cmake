# Writes a C++ source that holds every built-in log format description as a byte array.
# Run at build time:
#   cmake -DOUTPUT=<file.cc> -DINPUT_DIR=<data/log_formats> -P embed_log_formats.cmake
# The files are taken in name order; each array ends with a NUL byte that is
# not counted in its length.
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
  string(APPEND body "const char kFormat${count}[] = {\n${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", kFormat${count}, ${length}UL},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  set(table "    {nullptr, nullptr, 0UL},\n")
endif()
set(source "// Generated from data/log_formats by cmake/embed_log_formats.cmake. Do not edit.
#include \"logformat/log_formats.h\"

namespace {
${body}}  // namespace

const BuiltInLogFormat kBuiltInLogFormats[] = {
${table}};
const unsigned long kBuiltInLogFormatCount = ${count}UL;
")
# Rewrite only when the text changed, so that an unchanged data folder does not
# rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
