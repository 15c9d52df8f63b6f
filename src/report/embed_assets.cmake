# SPDX-License-Identifier: GPL-3.0-or-later
# Turns the files the report page inlines into a C++ source of byte arrays.
# Run as: cmake -DOUTPUT=file.cpp "-DASSETS=name=path|name=path" -P embed_assets.cmake
# Each asset becomes `std::string_view name()` in namespace krvl2::report::assets.
set(body "// Made by embed_assets.cmake from the files of src/report; do not edit.\n")
string(APPEND body "#include \"report/page_assets.h\"\n\nnamespace krvl2::report::assets {\n")
string(REPLACE "|" ";" ASSETS "${ASSETS}")
foreach(asset IN LISTS ASSETS)
  string(REPLACE "=" ";" parts "${asset}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 32 bytes keep the file readable by editors and compilers alike.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "\nnamespace {\nconst unsigned char k_${name}[] = {\n${bytes}0};\n}  // namespace\n")
  string(APPEND body "std::string_view ${name}() { return {reinterpret_cast<const char*>(k_${name}), ${size}}; }\n")
endforeach()
string(APPEND body "\n}  // namespace krvl2::report::assets\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
