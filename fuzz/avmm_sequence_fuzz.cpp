// The managers that follow programming sequences, on arbitrary ones: the
// hard-IP AVMM manager, the NoC AVMM/AXI4-Lite manager and the transceiver
// AVMM manager. The first seven input bytes choose the run:
//   0  the manager (modulo 19): 0-11 the hard-IP manager with its variant
//      (0 an unknown code, 1-10 the table's kinds, 11 the empty code);
//      12-15 the NoC manager: frame type 22 (12, 13) or 24 (14, 15) at the
//      top (12, 14) or bottom edge (13, 15); 16-18 the transceiver manager:
//      3 quads of 256 bytes (16), 1 quad of 256 bytes (17), 0 quads of
//      4096 bytes (18);
//   1  the layout (FRAME_INFO's mode 0, 1 or 2);
//   2  the core frame size, one of k_core_words;
//   3  the frame-size knobs: 0 none, else 36 + 4 * (the byte as signed);
//   4  flags: 1 the large image (MOZ without a usable sequence, or the
//      transceiver without a sequence in frames of 4096 bytes, only),
//      2 the sector with the fixed-range segment table, 4 and 8 the LUF and
//      MOZ interrupt-wait knobs off, 16 the MOZ sequence knob off, 32 no
//      sequence handed over, 64 no outer packet headers;
//   5-6  the image length in 32-bit words (little-endian, up to 4096).
// The rest is parsed as a PB::BLOCKS_PROGRAMMING_SEQUENCE; inputs that do
// not parse are skipped, as a host hands over parsed records only.
//
// The data set: a top family with the CNOC and CNT headers (C = T = 8), a
// grid of two hard-IP sectors, one per segment table (a small one, and one
// that places segments over the fixed address lists), a grid of the two NoC
// edges (y = 0 and y = 1), and two grids of transceiver sectors (IO_ARRAY:
// QUAD_COUNT 3 and 1, QUAD_SIZE 256; UIB_ARRAY: QUAD_COUNT 0, QUAD_SIZE
// 4096); one data set per layout and core size, loaded once.
#include "records/programming_sequence.pb.h"
#include "common/fuzz_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_mgr_param.h"
#include "knobfile/knobfile.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr DWORD k_core_words[] = {0, 5, 9, 10, 16, 31, 64, 1024};
constexpr DWORD k_large_image = 0x3100000;  // the end of the fixed lists
constexpr DWORD k_max_words = 4096;

const char* const k_codes[] = {"99999", "15000", "15020", "15010", "15450", "15650",
                               "15770", "15780", "15781", "15771", "16773", ""};

std::string header(const char* type, const char* fields)
{
    return std::string("  block { type: \"") + type + "\" kind: STATIC length: 2\n    dyn_data { type: \"" + type +
           "\" size: 64\n" + fields + "    }\n  }\n";
}

std::string sector_device(const char* type, const char* rows)
{
    return std::string("device { family_type: \"VARLO_SECTOR\" device_type: \"") + type +
           "\"\n  parameter { type: \"IOCSR_LEADING_PADDING_COUNT\" block_type: \"HIP_AVMM\" values: [0] }\n"
           "  argument { type: \"SOF_OFFSETS\" block_type: \"HIP_AVMM\" width: 4 data: [" +
           rows + "] }\n}\n";
}

// The generator of a layout and core size, loaded on first use.
FBGEN_GEN* generator(DWORD layout, DWORD core)
{
    static std::map<std::pair<DWORD, DWORD>, std::unique_ptr<FBGEN_GEN>> generators;
    auto& gen = generators[{layout, core}];
    if (gen) return gen.get();
    const fs::path dir = fs::path(fuzz::scratch_dir()) / ("avmm_" + std::to_string(layout) + "_" + std::to_string(core));
    fs::create_directories(dir);
    fuzz::write_file((dir / "top_family.ddb").string(),
                     "family { family_type: \"VARLO\" config_width: 32\n" +
                         header("CNOC_HEADER",
                                "      field { type: \"CNOC_HDR_SRC\" index: 0 size: 4 }\n"
                                "      field { type: \"CNOC_HDR_LEN\" index: 4 size: 32 }\n"
                                "      field { type: \"CNOC_HDR_X\" index: 40 size: 8 }\n"
                                "      field { type: \"CNOC_HDR_Y\" index: 48 size: 8 }\n"
                                "      field { type: \"CNOC_HDR_MSG_TYPE\" index: 56 size: 4 }\n") +
                         header("CNT_HEADER",
                                "      field { type: \"CNT_HDR_WRITE_OP\" index: 0 size: 4 }\n"
                                "      field { type: \"CNT_HDR_LEN\" index: 4 size: 20 }\n"
                                "      field { type: \"CNT_HDR_AREG\" index: 24 size: 4 }\n"
                                "      field { type: \"CNT_HDR_RSVD\" index: 28 size: 4 }\n"
                                "      field { type: \"CNT_HDR_OFFSET\" index: 32 size: 32 }\n") +
                         "  block { type: \"SECTOR_ARRAY\" kind: EMBEDDED }\n"
                         "  block { type: \"HNOC_ARRAY\" kind: EMBEDDED }\n"
                         "  block { type: \"IO_ARRAY\" kind: EMBEDDED }\n"
                         "  block { type: \"UIB_ARRAY\" kind: EMBEDDED }\n}\n");
    fuzz::write_file((dir / "top_device.ddb").string(),
                     "device { family_type: \"VARLO\" device_type: \"VL5\"\n"
                     "  parameter { type: \"ARRAY_COUNT\" block_type: \"SECTOR_ARRAY\" values: [2, 1] }\n"
                     "  parameter { type: \"ARRAY_TYPE\" block_type: \"SECTOR_ARRAY\" values: [1, 2] }\n"
                     "  argument { type: \"CNOC_ADDRESSES\" block_type: \"SECTOR_ARRAY\" width: 4 "
                     "data: [1, 2, 256, 0, 3, 4, 512, 1] }\n"
                     "  parameter { type: \"ARRAY_COUNT\" block_type: \"HNOC_ARRAY\" values: [1, 2] }\n"
                     "  parameter { type: \"ARRAY_TYPE\" block_type: \"HNOC_ARRAY\" values: [0, 0] }\n"
                     "  argument { type: \"CNOC_ADDRESSES\" block_type: \"HNOC_ARRAY\" width: 4 "
                     "data: [5, 0, 768, 2, 5, 1, 1024, 3] }\n"
                     "  parameter { type: \"ARRAY_COUNT\" block_type: \"IO_ARRAY\" values: [2, 1] }\n"
                     "  parameter { type: \"ARRAY_TYPE\" block_type: \"IO_ARRAY\" values: [0, 0] }\n"
                     "  argument { type: \"CNOC_ADDRESSES\" block_type: \"IO_ARRAY\" width: 4 "
                     "data: [0, 3, 1280, 4, 1, 3, 1536, 5] }\n"
                     "  parameter { type: \"QUAD_COUNT\" block_type: \"IO_ARRAY\" values: [3, 1] }\n"
                     "  parameter { type: \"QUAD_SIZE\" block_type: \"IO_ARRAY\" values: [256] }\n"
                     "  parameter { type: \"ARRAY_COUNT\" block_type: \"UIB_ARRAY\" values: [1, 1] }\n"
                     "  parameter { type: \"ARRAY_TYPE\" block_type: \"UIB_ARRAY\" values: [0] }\n"
                     "  argument { type: \"CNOC_ADDRESSES\" block_type: \"UIB_ARRAY\" width: 4 "
                     "data: [4, 0, 1792, 6] }\n"
                     "  parameter { type: \"QUAD_COUNT\" block_type: \"UIB_ARRAY\" values: [0] }\n"
                     "  parameter { type: \"QUAD_SIZE\" block_type: \"UIB_ARRAY\" values: [4096] }\n}\n");
    const std::string core_word = std::to_string(core);
    auto dynamic = [&core_word](const char* type, const char* frame_type) {
        return std::string("  block { type: \"") + type + "\" kind: DYNAMIC frame_info { frame_type: \"" + frame_type +
               "\" word: [0, 0, " + core_word + "] } }\n";
    };
    auto device = [](const char* family, const char* type, const char* block) {
        return std::string("device { family_type: \"") + family + "\" device_type: \"" + type +
               "\"\n  parameter { type: \"IOCSR_LEADING_PADDING_COUNT\" block_type: \"" + block +
               "\" values: [0] }\n  argument { type: \"IP_SIZES\" block_type: \"" + block +
               "\" width: 1 data: [16] }\n}\n";
    };
    fuzz::write_file((dir / "varlo_hnoc_family_npcf.ddb").string(),
                     "family { family_type: \"VARLO_IO\" config_width: 32\n" +
                         dynamic("HNOC_AVMM", "VL_HNOC_AVMM") + dynamic("HNOC_AXI4LITE", "VL_HNOC_AXI4LITE") + "}\n");
    fuzz::write_file((dir / "vl_hnoc_1.ddb").string(), device("VARLO_IO", "VL_IO_1", "HNOC_AVMM"));
    fuzz::write_file((dir / "varlo_io_family_npcf.ddb").string(),
                     "family { family_type: \"VARLO_IO\" config_width: 32\n" + dynamic("XCVR_AVMM", "VL_XCVR_AVMM") +
                         "}\n");
    fuzz::write_file((dir / "vl_io_1.ddb").string(), device("VARLO_IO", "VL_IO_1", "XCVR_AVMM"));
    fuzz::write_file((dir / "varlo_uib_family_npcf.ddb").string(),
                     "family { family_type: \"VARLO_UIB\" config_width: 32\n" + dynamic("XCVR_AVMM", "VL_XCVR_AVMM") +
                         "}\n");
    fuzz::write_file((dir / "vl_uib_1.ddb").string(), device("VARLO_UIB", "VL_AIB_1", "XCVR_AVMM"));
    fuzz::write_file((dir / "varlo_sector_family_npcf.ddb").string(),
                     "family { family_type: \"VARLO_SECTOR\" config_width: 32\n"
                     "  block { type: \"HIP_AVMM\" kind: DYNAMIC frame_info { frame_type: \"VL_HIP_AVMM\" word: [0, 0, " +
                         std::to_string(core) + ", 0, 0, 0, " + std::to_string(layout) + "] } }\n}\n");
    fuzz::write_file((dir / "vl_sector_cl.ddb").string(),
                     sector_device("VL_SECTOR_CL", "0, 3, 0, 0, 5, 6, 10, 0, 7, 7, 40, 0, 0, 15, 2, 0"));
    fuzz::write_file((dir / "vl_sector_f1.ddb").string(),
                     sector_device("VL_SECTOR_F1",
                                   "0, 64, 524288, 9, 0, 4, 11206656, 0, 0, 2, 11651072, 0, 0, 20, 12682840, 0"));
    gen = std::make_unique<FBGEN_GEN>();
    gen->set_family_pcf((dir / "top_family.ddb").string());
    gen->set_device_pcf((dir / "top_device.ddb").string());
    if (gen->process_pcfs(false, false, false, nullptr, 0) != FBGEN_NO_ERROR) std::abort();
    return gen.get();
}

// The register image: a fixed pattern, as long as the largest run needs.
BYTE* image(DWORD bytes)
{
    static std::vector<BYTE> small;
    static std::vector<BYTE> large;
    std::vector<BYTE>& data = bytes > 4 * k_max_words ? large : small;
    if (data.size() < bytes) {
        data.resize(bytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 31 + 7);
    }
    return data.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 7) return 0;
    PB::BLOCKS_PROGRAMMING_SEQUENCE record;
    if (!record.ParseFromArray(data + 7, static_cast<int>(size - 7))) return 0;
    const DWORD choice = data[0] % 19;
    const DWORD variant = choice < 12 ? choice : 0;
    const bool hnoc = choice >= 12 && choice < 16;
    const bool xcvr = choice >= 16;
    const DWORD layout = data[1] % 3;
    const DWORD core = k_core_words[data[2] % std::size(k_core_words)];
    const BYTE flags = data[4];
    DWORD words = (DWORD(data[5]) | DWORD(data[6]) << 8) % (k_max_words + 1);
    const bool moz = variant == 6 || variant == 9;
    const bool no_sequence = (flags & 32) != 0;
    // The large image only where the run reads no more than the segments'
    // share of the fixed lists.
    // (for the transceiver only with frames of 4096 bytes: the default list
    // of three quads in frames of a few bytes is millions of frames, work
    // in proportion to the image but beyond a fuzzing run's time)
    if ((flags & 1) && ((choice < 12 && moz && (no_sequence || (flags & 16))) || (xcvr && no_sequence && core == 1024)))
        words = k_large_image / 4;

    FBGEN_GEN* gen = generator(layout, core);
    // The block of the run and the slot of its image.
    const char* grid_name = "SECTOR_ARRAY";
    const char* block_name = "HIP_AVMM";
    DWORD column = (flags & 2) ? 1 : 0;
    DWORD row = 0;
    FBGEN_BLOCK_DATA_TYPE slot = FBGEN_BLOCK_DATA_AVMM;
    if (hnoc) {
        grid_name = "HNOC_ARRAY";
        block_name = choice < 14 ? "HNOC_AVMM" : "HNOC_AXI4LITE";
        column = 0;
        row = choice % 2;
        slot = FBGEN_BLOCK_DATA_HNOC_AVMM;
    } else if (xcvr) {
        grid_name = choice == 18 ? "UIB_ARRAY" : "IO_ARRAY";
        block_name = "XCVR_AVMM";
        column = choice == 17 ? 1 : 0;
    }
    auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block(grid_name, false));
    auto* sector = dynamic_cast<FBGEN_GEN*>(grid->get_sector(column, row)->generator());
    auto* block = dynamic_cast<FBGEN_DBLOCK*>(sector->get_block(block_name, false));
    sector->get_mgr_param()->no_packet_headers = (flags & 64) ? 1 : 0;

    cfg_clear_all();
    if (data[3] != 0) {
        const std::string knob = std::to_string(36 + 4 * int(static_cast<signed char>(data[3])));
        for (const char* name : {"fbgen_zuv_avmm2_frame_size", "fbgen_luf_avmm2_frame_size",
                                 "fbgen_moz_avmm2_frame_size"})
            cfg_set_value(name, knob);
        // (the NoC manager's one knob: one run per frame)
        cfg_set_value("fbgen_avmm_single_segment", (data[3] & 1) ? "on" : "off");
    }
    if (flags & 4) cfg_set_value("fbgen_enable_luf_avmm2_interrupt_wait", "off");
    if (flags & 8) cfg_set_value("fbgen_enable_moz_avmm2_interrupt_wait", "off");
    if (flags & 16) cfg_set_value("fbgen_moz_avmm2_frm_prog_seq", "off");

    block->set_druvel_variant(k_codes[variant]);
    block->set_programming_seq_vdata(no_sequence ? nullptr : &record);
    block->set_data(slot, image(4 * words), 32 * words, nullptr);
    fuzz::run([&] {
        if (!block->process(false)) return;
        std::vector<BYTE> bytes;
        for (DWORD i = 0; i < block->get_number_of_frames(); ++i) {
            bytes.resize(block->get_frame_size(i));
            if (!bytes.empty()) block->get_frame_data(i, bytes.data());
        }
    });
    // The record is this input's: the block keeps no pointer to it.
    block->set_programming_seq_vdata(nullptr);
    block->clear_frames();
    cfg_clear_all();
    return 0;
}
