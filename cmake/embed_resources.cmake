# Run as a script: writes OUT, a C++ source that defines the embedded resource
# table from the files NAMES ("|"-separated, relative to BASE).
string(REPLACE "|" ";" names "${NAMES}")
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${BASE}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kResource${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kResource${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated at build time from the resources folder; do not edit.
#include \"common/resources/embedded_resources.h\"

namespace oskel::common {
namespace {
${body}
const EmbeddedResource kResources[] = {
${table}};
}  // namespace

std::span<const EmbeddedResource> EmbeddedResources::All() { return kResources; }

}  // namespace oskel::common
")
# Rewrite only on change so that dependants do not rebuild needlessly.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
