#pragma once
// Visibility of bitforge's external interface: the library is built with
// hidden symbols and exports only what is marked BITFORGE_API.
#define BITFORGE_API __attribute__((visibility("default")))
