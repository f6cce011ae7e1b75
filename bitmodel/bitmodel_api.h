#pragma once
// Marks what libbitmodel.so exports: the two instance creators and the
// stream printers of the bit-model interfaces. Everything else of the
// library stays hidden (-fvisibility=hidden).
#define BITMODEL_API __attribute__((visibility("default")))
