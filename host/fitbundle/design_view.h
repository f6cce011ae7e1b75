#pragma once
// An instance or a sector of a design file as the loader reads it: views of
// its texts where they lie (in the file's bytes, or in a message parsed from
// them), so that reading the bulk of a design makes no string per field. A
// view holds what the message would: each field's value and whether it was
// given. Internal to the loader.
#include "fitbundle/fitbundle_design.pb.h"
#include "hostsim_api.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace fitbundle_view {

struct SETTING {
    // The oneof `value`, by the number of the member given.
    enum VALUE : int { NONE = 0, SYM = fitbundle::SETTING::kSym, BITS = fitbundle::SETTING::kBits };

    std::string_view name;
    std::string_view value;  // sym or bits
    std::string_view used_mask;
    VALUE value_case = NONE;
    bool has_name = false;
    bool has_unused = false;
    bool unused = false;
    bool has_used_mask = false;
};

struct RPI_SETTING {
    std::int64_t element = 0;
    bool bit = false;
    bool has_element = false;
    bool has_bit = false;
};

struct INSTANCE {
    std::string_view name;
    std::string_view type;
    std::string_view parent;
    std::string_view path_element;
    bool has_name = false;
    bool has_type = false;
    bool has_parent = false;
    bool has_path_element = false;
    // In file order; only the first `nattr` and `nrpi` are this instance's
    // (the vectors keep their elements for the next instance).
    std::vector<SETTING> attr;
    std::vector<RPI_SETTING> rpi;
    std::size_t nattr = 0;
    std::size_t nrpi = 0;

    void clear();
    SETTING& add_attr();
    RPI_SETTING& add_rpi();
    // The views of a parsed message, which must outlive them.
    HOST_API void assign(const fitbundle::INSTANCE& in);
    // The message the view stands for.
    HOST_API void to_message(fitbundle::INSTANCE& out) const;
};

struct SECTOR {
    std::string_view name;
    std::string_view name2;
    bool has_name = false;
    bool has_name2 = false;
    std::vector<std::string_view> instance;

    void clear();
    HOST_API void assign(const fitbundle::SECTOR& in);
    HOST_API void to_message(fitbundle::SECTOR& out) const;
};

inline void INSTANCE::clear()
{
    name = type = parent = path_element = {};
    has_name = has_type = has_parent = has_path_element = false;
    nattr = nrpi = 0;
}

inline SETTING& INSTANCE::add_attr()
{
    if (nattr == attr.size()) attr.emplace_back();
    SETTING& s = attr[nattr++];
    s = SETTING();
    return s;
}

inline RPI_SETTING& INSTANCE::add_rpi()
{
    if (nrpi == rpi.size()) rpi.emplace_back();
    RPI_SETTING& r = rpi[nrpi++];
    r = RPI_SETTING();
    return r;
}

inline void SECTOR::clear()
{
    name = name2 = {};
    has_name = has_name2 = false;
    instance.clear();
}

}  // namespace fitbundle_view
