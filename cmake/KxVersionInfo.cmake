# kx_version_info(<target>
#     [FILE_VERSION a.b.c.d]          four numbers 0..65535 (default: the project's version)
#     [PRODUCT_VERSION "a, b, c, d"]  text (default: FILE_VERSION as "a, b, c, d")
#     [PRODUCT_NAME text]             (default: the project's name)
#     [LANGUAGE 0x0409] [CODEPAGE 1200]
#     [DESCRIPTION text] [COMPANY text]
#     [STRINGS key value ...])        further texts
#
# Writes the version information into the binary of an executable or shared
# library as an ELF note (section ".note.calyra.version", owner "Calyra",
# type 1), which port/version reads back from the file. The note's layout is
# described in port/version/VersionInfo.h; a test reads a built library back,
# so the two cannot drift apart unnoticed.

# A C++ string literal for any text.
function(_kx_version_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\\0\"" PARENT_SCOPE)
endfunction()

function(_kx_version_number value limit what out)
  if(NOT "${value}" MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "kx_version_info: ${what} '${value}' is not a number")
  endif()
  math(EXPR number "${value}")
  if(number GREATER ${limit})
    message(FATAL_ERROR "kx_version_info: ${what} ${value} is larger than ${limit}")
  endif()
  set(${out} ${number} PARENT_SCOPE)
endfunction()

function(kx_version_info target)
  # PARSE_ARGV keeps empty values ("" as a text).
  cmake_parse_arguments(PARSE_ARGV 1 V ""
    "FILE_VERSION;PRODUCT_VERSION;PRODUCT_NAME;LANGUAGE;CODEPAGE;DESCRIPTION;COMPANY"
    "STRINGS")
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kx_version_info: unknown arguments ${V_UNPARSED_ARGUMENTS}")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    # An object in a static library would only be linked when referenced.
    message(FATAL_ERROR "kx_version_info: ${target} is a ${type}; only executables and shared libraries carry version information")
  endif()

  if(NOT DEFINED V_FILE_VERSION)
    set(V_FILE_VERSION "${PROJECT_VERSION}")
  endif()
  if(NOT V_FILE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "kx_version_info: FILE_VERSION '${V_FILE_VERSION}' is not four numbers a.b.c.d")
  endif()
  set(parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  set(numbers "")
  foreach(part ${parts})
    _kx_version_number(${part} 65535 "FILE_VERSION part" n)
    list(APPEND numbers ${n})
  endforeach()
  list(JOIN numbers ", " fileNumbers)
  if(NOT DEFINED V_PRODUCT_VERSION)
    set(V_PRODUCT_VERSION "${fileNumbers}")
  endif()
  if(NOT DEFINED V_PRODUCT_NAME)
    set(V_PRODUCT_NAME "${PROJECT_NAME}")
  endif()
  if(NOT DEFINED V_LANGUAGE)
    set(V_LANGUAGE 0x0409)
  endif()
  if(NOT DEFINED V_CODEPAGE)
    set(V_CODEPAGE 1200)
  endif()
  _kx_version_number(${V_LANGUAGE} 65535 LANGUAGE language)
  _kx_version_number(${V_CODEPAGE} 65535 CODEPAGE codePage)

  set(pairs
    FileVersion "${V_FILE_VERSION}"
    ProductVersion "${V_PRODUCT_VERSION}"
    ProductName "${V_PRODUCT_NAME}"
    OriginalFilename "$<TARGET_FILE_NAME:${target}>")
  if(DEFINED V_DESCRIPTION)
    list(APPEND pairs FileDescription "${V_DESCRIPTION}")
  endif()
  if(DEFINED V_COMPANY)
    list(APPEND pairs CompanyName "${V_COMPANY}")
  endif()
  list(LENGTH V_STRINGS extra)
  math(EXPR odd "${extra} % 2")
  if(odd)
    message(FATAL_ERROR "kx_version_info: STRINGS takes pairs of key and value")
  endif()
  list(APPEND pairs ${V_STRINGS})

  set(literals "")
  foreach(item IN LISTS pairs)
    _kx_version_literal("${item}" literal)
    string(APPEND literals " \\\n    ${literal}")
  endforeach()

  set(output ${CMAKE_CURRENT_BINARY_DIR}/kx_version/${target}_version.cpp)
  file(GENERATE OUTPUT ${output} CONTENT
"// Version information of ${target}, written by kx_version_info. Do not edit.
#include <cstddef>
#include <cstdint>

namespace {

#define KX_VERSION_TEXTS ${literals}

struct VersionNote {
    std::uint32_t nameSize;
    std::uint32_t descriptorSize;
    std::uint32_t type;
    char name[8];
    std::uint32_t format;
    std::uint16_t fileVersion[4];
    std::uint16_t language;
    std::uint16_t codePage;
    char texts[sizeof(KX_VERSION_TEXTS)];  // the final NUL is the empty end key
};

[[gnu::used, gnu::section(\".note.calyra.version\"), gnu::aligned(4)]]
const VersionNote kVersionNote = {
    7, sizeof(VersionNote) - offsetof(VersionNote, format), 1, \"Calyra\",
    1, {${fileNumbers}}, ${language}, ${codePage}, KX_VERSION_TEXTS};

}  // namespace
")
  target_sources(${target} PRIVATE ${output})
endfunction()
