#pragma once
// The classic CRAM manager's test data: a classic family with its OPTION_BITS
// and CRAM blocks, the CRAM device data (maps, DRAs, LUTRAM geometry) with
// its mutations, a loaded set with its manager, and independent checksums.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_cram_frame_mgr.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace cram_fixture {

using gen_fixture::TEMP_DIR;
using namespace mgr_fixture;


constexpr UINT k_cram = NPCF_BLOCK_CRAM;
// Value words of FIRST_FRAME, LAST_FRAME and DEFAULT_FRAME.
constexpr DWORD k_first_word = 0xF1, k_last_word = 0xF2, k_default_word = 0xF3;
// Addresses of the instruction frames.
constexpr DWORD k_arin = 0x11, k_skip = 0x22, k_write_last = 0x33, k_clear = 0x44, k_done = 0x55;

inline std::vector<UINT> ramp(UINT count, UINT start = 0)
{
    std::vector<UINT> v(count);
    for (UINT i = 0; i < count; ++i) v[i] = start + i;
    return v;
}

// The CRAM block's instructions as family text, by type name; a test
// removes or changes entries before writing.
inline std::map<std::string, std::string> default_instructions()
{
    return {
        {"ASSERT_ARIN", "address: 0x11 padding_count: 1"},
        {"SKIP_DOWN", "address: 0x22 padding_count: -1"},
        {"WRITE_LAST_FRAME", "address: 0x33 padding_count: -1"},
        {"CLEAR_AR", "address: 0x44 doubled_header: true"},
        {"CONFIG_DONE", "address: 0x55 data_count: 1"},
        {"FIRST_FRAME", "address: 0xF1"},
        {"LAST_FRAME", "address: 0xF2"},
        {"DEFAULT_FRAME", "address: 0xF3"},
    };
}

// A classic family: the OPTION_BITS block (128 bits of fields) and the
// CRAM block with 3 header words.
struct FAMILY {
    UINT width = 32;
    std::map<std::string, std::string> instructions = default_instructions();
    std::string extra_fields;  // more option-bit fields

    std::string text() const
    {
        std::string t = "family { family_type: \"BRENIC\" config_width: " + std::to_string(width) + "\n";
        t += "  block { type: \"OPTION_BITS\" kind: STATIC length: " + std::to_string(128 / width) +
             " crc: true\n"
             "    dyn_data { type: \"OPTION_BITS\" first_word: 0 size: 128\n"
             "      field { type: \"CFG_WRITE_NWB_CNT\" index: 0 size: 4 value: 3 }\n"
             "      field { type: \"CFG_WRITE_ADDEN_HIGH\" index: 4 size: 4 value: 1 }\n"
             "      field { type: \"CFG_WRITE_WB_CNT\" index: 8 size: 4 value: 2 }\n"
             "      field { type: \"CFG_WRITE_ADDEN_LOW\" index: 12 size: 4 value: 1 }\n"
             "      field { type: \"USR_READ_7\" index: 16 size: 8 value: 5 }\n"
             "      field { type: \"N_EDCRC_COLUMNS\" index: 24 size: 8 value: 4 }\n" +
             extra_fields + "    } }\n";
        t += "  block { type: \"CRAM\" kind: DYNAMIC frame_info { frame_type: \"CRAM\" word: [0, 3] }\n";
        for (const auto& [type, fields] : instructions)
            t += "    instruction { type: \"" + type + "\" " + fields + " }\n";
        t += "  }\n}\n";
        return t;
    }
};

// The CRAM device data: `frames` image frames (all of them bitstream
// frames, identity frame maps) of `bits` bits, DRAs of `dras` words.
struct DEVICE {
    UINT frames = 10;
    UINT bits = 40;
    UINT width = 32;
    std::vector<UINT> dras = {2, 2};
    std::vector<UINT> order = {0, 1};
    std::vector<UINT> datalines = {8};
    std::vector<UINT> remap = {1, 0};  // N = 2
    std::vector<UINT> sof_to_rbf;      // empty: identity
    std::vector<UINT> rbf_to_sof;      // empty: identity on the image bits, dummies behind
    std::vector<UINT> sof_to_edcrc;    // empty: identity
    std::vector<UINT> sof_frame_map;   // empty: identity
    std::vector<UINT> bs_frame_map;    // empty: identity
    std::vector<UINT> edcrc_to_sof;    // empty: none (-1)
    std::vector<BYTE> s4_info;         // DRA_S4_INFO; empty: zeros
    std::set<UINT> omit_params;        // parameter types left out
    std::set<UINT> omit_args;          // argument types left out
    std::function<void(NPCF_BUILDER&)> extra;

    UINT dra_bits = 0;                 // DRA_BIT_INFO's width; 0: dras[0] x width
    UINT bs = 0;                       // bitstream frame bits; 0: DRA bits x DRAs

    UINT bs_bits() const { return bs != 0 ? bs : dras[0] * width * static_cast<UINT>(dras.size()); }
    UINT dra_width() const { return dra_bits != 0 ? dra_bits : dras[0] * width; }

    std::string text() const
    {
        NPCF_BUILDER b;
        b.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
        const auto param = [&](UINT type, std::vector<UINT> values) {
            if (!omit_params.count(type)) b.parameter(type, k_cram, values);
        };
        const auto uarg = [&](UINT type, UINT w, std::vector<UINT> data) {
            if (!omit_args.count(type)) b.uint_arg(type, k_cram, w, std::move(data));
        };
        const auto barg = [&](UINT type, UINT w, std::vector<BYTE> data) {
            if (!omit_args.count(type)) b.byte_arg(type, k_cram, w, std::move(data));
        };
        const UINT bs_count = bs_bits();
        param(NPCF_PARAMETER_CRAM_ALGO, {0});
        param(NPCF_PARAMETER_CRAM_FRAME_COUNT, {frames});
        param(NPCF_PARAMETER_CRAM_BIT_COUNT, {bits});
        param(NPCF_PARAMETER_DRAS, dras);
        param(NPCF_PARAMETER_DRAS_ORDER, order);
        uarg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, frames, sof_frame_map.empty() ? ramp(frames) : sof_frame_map);
        uarg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, frames, bs_frame_map.empty() ? ramp(frames) : bs_frame_map);
        uarg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, bits, sof_to_rbf.empty() ? ramp(bits) : sof_to_rbf);
        std::vector<UINT> reverse = rbf_to_sof;
        if (reverse.empty()) {
            reverse.assign(bs_count, 0xFFFFFFFFu);
            for (UINT i = 0; i < bits && i < bs_count; ++i) reverse[i] = i;
        }
        uarg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, bs_count, reverse);
        barg(NPCF_ARGUMENT_DRA_BIT_INFO, dra_width(), std::vector<BYTE>(dra_width(), 1));
        barg(NPCF_ARGUMENT_DRA_S4_INFO, frames, s4_info.empty() ? std::vector<BYTE>(frames, 0) : s4_info);
        uarg(NPCF_ARGUMENT_LUTRAM_DATALINES, static_cast<UINT>(datalines.size()), datalines);
        uarg(NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES, static_cast<UINT>(remap.size()), remap);
        uarg(NPCF_ARGUMENT_SOF_TO_EDCRC_MAP, bits, sof_to_edcrc.empty() ? ramp(bits) : sof_to_edcrc);
        uarg(NPCF_ARGUMENT_EDCRC_TO_SOF_MAP, bs_count,
             edcrc_to_sof.empty() ? std::vector<UINT>(bs_count, 0xFFFFFFFFu) : edcrc_to_sof);
        if (extra) extra(b);
        return NPCF_DATA_SERVER::print_npcf_text(*b.info());
    }
};

// A loaded data set, its CRAM block and manager, and the image it was given.
struct CRAM_SET {
    TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    FBGEN_DBLOCK* block = nullptr;
    FBGEN_CRAM_FRAME_MGR* mgr = nullptr;
    USER_BITS image;

    FBGEN_ERROR_CODE load_only(const FAMILY& family, const DEVICE& device)
    {
        FBGEN_ERROR_CODE code;
        gen = gen_fixture::load(dir.write("fam.ddb", family.text()), dir.write("dev.ddb", device.text()), code);
        return code;
    }
    // Loads with the manager parameters of the fixture (s4_mode 0, no
    // LUTRAM-mode table) and an empty image.
    void load(const FAMILY& family, const DEVICE& device)
    {
        ASSERT_EQ(load_only(family, device), FBGEN_NO_ERROR);
        block = gen_fixture::dblock(*gen, "CRAM");
        ASSERT_NE(block, nullptr);
        mgr = dynamic_cast<FBGEN_CRAM_FRAME_MGR*>(block->frame_mgr());
        ASSERT_NE(mgr, nullptr);
        gen->get_mgr_param()->s4_mode = 0;
        gen->get_mgr_param()->cram_lutram_info = false;
        set_image(bits_set(device.frames * device.bits, {}));
    }
    void set_image(USER_BITS bits)
    {
        image = std::move(bits);
        give(*block, FBGEN_BLOCK_DATA_CRAM, image);
    }
    FBGEN_MGR_PARAM& param() { return *gen->get_mgr_param(); }
    bool run() { return block->process(false); }
};

// The own data segment of frame `i` (no children).
inline std::vector<BYTE> data_of(FBGEN_DBLOCK& block, DWORD i) { return view_frame(block, i).segment(FBGEN_SEGMENT_DATA); }

inline bool bit_of(const std::vector<BYTE>& bytes, DWORD bit) { return (bytes[bit / 8] >> (bit % 8)) & 1u; }

// Independent checksums: reflected CRC-16 (0xA001) and the reflected
// CRC-32 of a polynomial, bit by bit, LSB-first.
inline WORD crc16(const std::vector<BYTE>& bytes, DWORD bits, WORD crc)
{
    for (DWORD i = 0; i < bits; ++i) {
        const bool x = ((crc & 1u) != 0) != bit_of(bytes, i);
        crc = static_cast<WORD>(crc >> 1);
        if (x) crc ^= 0xA001;
    }
    return crc;
}

inline DWORD crc32(const std::vector<BYTE>& bytes, DWORD bits, DWORD polynomial)
{
    DWORD crc = 0;
    for (DWORD i = 0; i < bits; ++i) {
        const bool x = ((crc & 1u) != 0) != bit_of(bytes, i);
        crc >>= 1;
        if (x) crc ^= polynomial;
    }
    return crc;
}

// The address word of an instruction frame and its padding bytes.
struct CHILD {
    DWORD address;
    std::size_t padding_bytes;
    bool operator==(const CHILD&) const = default;
};

inline std::vector<CHILD> children(const std::vector<FBGEN_FRAME*>& frames)
{
    std::vector<CHILD> out;
    for (const FBGEN_FRAME* f : frames) {
        BYTE bytes[4] = {};
        f->read_segment(FBGEN_SEGMENT_HEADER, bytes, 4, 0);
        out.push_back(CHILD{fbgen_get_le32(bytes), f->get_segment_size(FBGEN_SEGMENT_PADDING)});
    }
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const CHILD& c)
{
    return os << "{0x" << std::hex << c.address << std::dec << ", " << c.padding_bytes << "}";
}

}  // namespace cram_fixture
