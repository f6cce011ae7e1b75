#pragma once
// Marks what framewright exports: the interfaces and classes a host holds
// (the generator and block interfaces, the static, dynamic and embedded
// blocks it finds by a dynamic cast, the block configuration), their
// public members, and the factory functions. The generator's class, its
// factory's class and the frame managers' parameter structures stay
// hidden: a host reaches them through FBGEN_IGEN, FBGEN_IGEN_FACTORY and
// get_mgr_param.
#define FBGEN_API __attribute__((visibility("default")))
// Marks the private helpers of an exported class, which stay hidden.
#define FBGEN_LOCAL __attribute__((visibility("hidden")))
