#pragma once
// Loading a fitted design from its file, in protobuf text format or in
// protobuf binary form against fitbundle/fitbundle_design.proto (the form is
// chosen by the file name's suffix, ".binpb" binary and ".txtpb" or
// ".textproto" text, else by the content: a control character other than
// white space among its first 4096 bytes means binary). Both forms pass the
// same checks. A malformed file is rejected with "<file>:<line>: <message>"
// (text) or "<file>: byte <offset>: <message>" (binary); nothing of it is
// kept.
#include "fitbundle/dbcm.h"
#include "hostsim_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the project gives the SOF.
struct HOST_API DBCM_PROJECT_DATA {
    std::string revision;
    std::optional<std::string> sof_file_name;
    std::optional<std::string> sof_path;
    std::int32_t legacy_number = 0;
    std::uint8_t legacy_flag = 0;
    std::int32_t pofid = 0;
    std::string project_hash;
    std::int32_t option_number = -1;
    std::int32_t extra_number = 0;
    bool sof_tag = false;
    bool gzip = false;
    std::optional<std::string> debug_text;
    std::optional<std::string> debug_files;
    bool has_encrypted_ip = false;
    std::string encrypted_ip_text;
    // The core strings, each followed by ",".
    std::string encrypted_ip_cores;
};

// A sector shared with the hard processor's IO.
struct HOST_API DBCM_HPSIO_SECTOR {
    std::uint32_t x0 = 0;
    std::uint32_t x1 = 0;
    std::int32_t units = -1;  // -1: the whole sector
    // (x0 << 16) | x1
    std::uint32_t key() const { return (x0 << 16) | x1; }
};

// The design's CRF routing-element network: nodes linked by indices (-1
// for none); root -1 for an empty network.
struct HOST_API DBCM_CRF_NETWORK {
    struct NODE {
        std::int32_t graph_index = 0;
        std::int32_t first_child = -1;
        std::int32_t next_sibling = -1;
        std::int32_t parent = -1;
    };
    std::vector<NODE> nodes;
    std::int32_t root = -1;
};

// A loaded design: the device side, the chip, and the project's data.
// Not copyable: the chip and the store refer into it.
class HOST_API DBCM_DESIGN {
public:
    DBCM_DESIGN() : chip(device), bundle(&asm_data) {}
    DBCM_DESIGN(const DBCM_DESIGN&) = delete;
    DBCM_DESIGN& operator=(const DBCM_DESIGN&) = delete;

    std::string file;
    std::string part;
    DBCM_DEVICE device;
    DBCM_CHIP chip;
    DBCM_DEVICE_ASM_DATA asm_data;
    DBCM_BUNDLE bundle;
    DBCM_PROJECT_DATA project;
    std::vector<DBCM_HPSIO_SECTOR> hpsio;
    bool hpsio_uib = false;
    // The die's routing-graph file (a file of the design's folder); none
    // when the design names none.
    std::optional<std::string> routing_graph_file;
    // The intents file the design's intents were read from (a file of the
    // design's folder); none when the design names none.
    std::optional<std::string> intents_file;
    // None when the design has no CRF network.
    std::optional<DBCM_CRF_NETWORK> crf_network;
};

// The most bytes a design file (or an intents file) may hold: over four
// times the largest generated design the benchmarks load (400,000 blocks
// of 16 attributes: 227 MB as text, 85 MB in binary). A file that is not
// a regular file, or holds more, is refused by name before anything is
// allocated for it.
inline constexpr std::uint64_t kDbcmMaxDesignBytes = std::uint64_t{1} << 30;

// Loads the design file at `path`; null with `error` set on failure.
HOST_API std::unique_ptr<DBCM_DESIGN> dbcm_load_design(const std::string& path, std::string& error);
// The same for a file's bytes already read; `file` names it in messages and
// chooses the form by its suffix.
HOST_API std::unique_ptr<DBCM_DESIGN> dbcm_parse_design(const std::string& text, const std::string& file,
                                                        std::string& error);
