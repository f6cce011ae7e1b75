// A shared library is built from its whole static archive; this file only gives CMake a source.
