#pragma once
// Marks what framewright exports: its classes and factory functions are
// its whole interface; everything else stays hidden.
#define FBGEN_API __attribute__((visibility("default")))
