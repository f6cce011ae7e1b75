#include "framewright/fbgen_eblock.h"

const char* FBGEN_EBLOCK::s_vl_sector_types[37] = {
    "dummy",       "cl",          "f1",          "f6",          "fc",          "ir",          "jl",
    "kl",          "kr",          "lr",          "mi",          "pl",          "pr",          "rl",
    "yl",          "g1",          "pb",          "ll",          "f6_top",      "lr_top",      "rl_top",
    "ir_top",      "jl_top",      "f1_top",      "ip",          "mp",          "f1prime",     "f6prime",
    "irprime",     "jlprime",     "pbprime",     "rlprime",     "f1prime_top", "f6prime_top", "irprime_top",
    "jlprime_top", "rlprime_top"};

const char* FBGEN_EBLOCK::s_tk_sector_types[69] = {
    "dummy",  "fs",     "apls",   "afs",    "pls",    "vpls",   "vfs",    "f7",     "apl7",   "af7",
    "pl7",    "vpl7",   "vf7",    "ansfn",  "anspln", "aqsfn",  "arsfn",  "nnmfn",  "nnmpln", "nnnfn",
    "nnnpln", "nnsfn",  "nnspln", "nqmfn",  "nqnfn",  "nqsfn",  "nrmfn",  "nrnfn",  "nrsfn",  "vnnfn",
    "vnnpln", "vnspln", "vqnfn",  "vrnfn",  "vrsfn",  "ansplf", "ansff",  "arsff",  "nnsplf", "nnsff",
    "nrsff",  "nnmplf", "nnmff",  "nrmff",  "nnnplf", "nnnff",  "nrnff",  "vnnplf", "vnnff",  "vrnff",
    "aplf",   "aff",    "plf",    "ff",     "vplf",   "vff",    "anxfv",  "nnxfv",  "vnxfv",  "anxplv",
    "nnxplv", "vnxplv", "bnxplv", "anxfx",  "nnxfx",  "vnxfx",  "anxplx", "nnxplx", "vnxplx"};

const char* FBGEN_EBLOCK::s_gh_sector_types[2] = {"dummy", "cbssm"};
const char* FBGEN_EBLOCK::s_aib_types[10] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
const char* FBGEN_EBLOCK::s_io_types[6] = {"1", "2", "3", "4", "5", "6"};
const char* FBGEN_EBLOCK::s_uib_types[3] = {"1", "2", "3"};
const char* FBGEN_EBLOCK::s_dib_types[1] = {"1"};
const char* FBGEN_EBLOCK::s_esram_types[1] = {"1"};
const char* FBGEN_EBLOCK::s_crypto_types[1] = {"1"};
const char* FBGEN_EBLOCK::s_hnoc_types[1] = {"1"};
const char* FBGEN_EBLOCK::s_cssm_types[1] = {"1"};

std::map<std::string, FBGEN_SECTOR_NAMES> FBGEN_EBLOCK::s_npcf_map;

void FBGEN_EBLOCK::init_static_data(NPCF_FAMILY_TYPE family_type)
{
    switch (family_type) {
    case NPCF_FAMILY_VARLO:
    case NPCF_FAMILY_VARLO_SECTOR:
        s_npcf_map["sector_"] = s_vl_sector_types;
        break;
    case NPCF_FAMILY_TESKAR:
    case NPCF_FAMILY_TESKAR_SECTOR:
        s_npcf_map["sector_"] = s_tk_sector_types;
        break;
    case NPCF_FAMILY_GHELT:
    case NPCF_FAMILY_GHELT_SECTOR:
        s_npcf_map["sector_"] = s_gh_sector_types;
        break;
    default:
        break;
    }
    s_npcf_map["aib_"] = s_aib_types;
    s_npcf_map["io_"] = s_io_types;
    s_npcf_map["dib_"] = s_dib_types;
    s_npcf_map["uib_"] = s_uib_types;
    s_npcf_map["esram_"] = s_esram_types;
    s_npcf_map["crypto_"] = s_crypto_types;
    s_npcf_map["hnoc_"] = s_hnoc_types;
    s_npcf_map["cssm_"] = s_cssm_types;
}

const char* FBGEN_EBLOCK::get_npcf_mapped_name(const std::string& prefix, DWORD index)
{
    auto it = s_npcf_map.find(prefix);
    if (it == s_npcf_map.end() || index >= it->second.size()) return "";
    return it->second[index];
}
