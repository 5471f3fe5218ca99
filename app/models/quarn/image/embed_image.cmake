# Writes the bytes of IMAGE as a C++ array into SOURCE:
#   cmake -DIMAGE=<file> -DSOURCE=<file.cpp> -P embed_image.cmake
cmake_policy(VERSION 3.25)
file(READ ${IMAGE} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "${IMAGE} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${SOURCE}
  "// Made by app/models/quarn/image/embed_image.cmake at build time.\n"
  "#include <cstddef>\n"
  "namespace quarn {\n"
  "extern const unsigned char kEmptyDatabaseBytes[] = {${bytes}};\n"
  "extern const std::size_t kEmptyDatabaseSize = ${size};\n"
  "}  // namespace quarn\n")
