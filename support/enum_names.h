#pragma once
// Names of enumeration values from constant tables of our own.
//
// A table is a specialisation of enum_table<E> with a constexpr array
// `entries` of {value, "NAME"} pairs:
//
//   template <> struct enum_table<COLOUR> {
//       static constexpr std::array<enum_entry<COLOUR>, 2> entries{{{RED, "RED"}, {BLUE, "BLUE"}}};
//   };
//
// enum_name(v) gives the name ("" for a value the table lacks) and
// enum_value<E>(name) the value of a name.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

template <class E>
struct enum_entry {
    E value;
    std::string_view name;
};

template <class E>
struct enum_table;

template <class E>
constexpr std::string_view enum_name(E value)
{
    for (const auto& e : enum_table<E>::entries)
        if (e.value == value) return e.name;
    return {};
}

template <class E>
constexpr std::optional<E> enum_value(std::string_view name)
{
    for (const auto& e : enum_table<E>::entries)
        if (e.name == name) return e.value;
    return std::nullopt;
}

template <class E>
constexpr std::size_t enum_count()
{
    return enum_table<E>::entries.size();
}
