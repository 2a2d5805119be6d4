# Turns framlet's (FRAMLET) conversion of data/xdisk.lst (IN_LST) and the
# listing's symbol table into a C++ source (OUT): the words of the transfer
# program's disk driver part in load order and the labels kelmo needs.
execute_process(COMMAND "${FRAMLET}" "${IN_LST}" -l -n OUTPUT_FILE "${OUT}.cmd"
                RESULT_VARIABLE converted)
if(NOT converted EQUAL 0)
  message(FATAL_ERROR "framlet could not convert ${IN_LST}")
endif()
file(STRINGS "${OUT}.cmd" cmd_lines)
set(words "")
foreach(line IN LISTS cmd_lines)
  if(line MATCHES "^([0-7]+)/([0-7]+)")
    string(APPEND words "    {true, 0${CMAKE_MATCH_1}, 0${CMAKE_MATCH_2}},\n")
  elseif(line MATCHES "^([0-7]+)")
    string(APPEND words "    {false, 0, 0${CMAKE_MATCH_1}},\n")
  endif()
endforeach()
file(READ "${IN_LST}" listing)
string(FIND "${listing}" "Symbol table" at)
if(at LESS 0)
  message(FATAL_ERROR "${IN_LST}: no symbol table")
endif()
string(SUBSTRING "${listing}" ${at} -1 symbols)
set(labels "")
foreach(name DKDRV DKUNIT DKDA DKBA DKWC DKN DKMP DKLIST DKST DKEND)
  if(NOT symbols MATCHES "[ \n]${name} *= *([0-7]+)")
    message(FATAL_ERROR "${IN_LST}: no symbol ${name}")
  endif()
  string(APPEND labels "    0${CMAKE_MATCH_1},  // ${name}\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by tools/cmake/embed_xdisk.cmake from data/xdisk.lst; do not edit.
#include \"console/xdisk.h\"

const XferListedWord xdisk_listed_words[] = {
${words}};
const size_t xdisk_listed_count = sizeof xdisk_listed_words / sizeof xdisk_listed_words[0];
const uint32_t xdisk_listed_labels[XDISK_LABEL_COUNT] = {
${labels}};
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
