# Turns one GLSL file into a header holding its text as a constant char array.
# Called as a script: cmake -DIN=<file.glsl> -DOUT=<header> -DNAME=<identifier> -P embed_glsl.cmake
# A byte array (not a raw string literal) keeps compilers' literal-length limits out of the way.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}"
"// Generated from ${IN}; edit the .glsl file, not this one.\n#pragma once\n\nnamespace glsl {\ninline constexpr char ${NAME}[] = {\n    ${bytes}0x00};\n}  // namespace glsl\n")
