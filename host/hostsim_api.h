#pragma once
// Visibility of the stand-in host library's interface. Everything a host
// library offers is exported from the one shared library libhostsim.so, so
// its process-wide state exists once however many libraries link it.
#define HOST_API __attribute__((visibility("default")))
