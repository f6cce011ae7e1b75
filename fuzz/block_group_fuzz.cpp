// The block group over the sector-family sample: the first bytes are a
// recipe (group type, the manager parameters the group reads, which
// sectors go to which thread and position or as dynamic blocks, frames of
// each block, partial-reconfiguration ranges); the rest, when present,
// replaces the text of the sample's "vl_sector_cl" device file. The
// generator loads and processes the sample, the blocks get their frames,
// and the group collects and reads both threads' data, its descriptor
// (walked as a sequence of action records whose sizes add up) and its
// interleaved pages (read with the exact page size and compared with the
// threads' data).
//
// Recipe, byte by byte (a missing byte reads as 0):
//   0      group type (index into k_types)
//   1      switches: bit 0 test mode, 1 interleaving, 2 s4_4bit, 3-4 flags_2d
//          bits 0-1, 5 stream_mode 2, 6 the sector-group header switch,
//          7 the knob fbgen_force_cram_phys_thr_remapping
//   2      layout_variant (mod 3)     3  group_variant (mod 3)
//   4      block count (mod 9), then per block 4 bytes: sector (bits 0-1:
//          x, y of the 2 x 2 grid), thread (bit 2), given as a dynamic block
//          (bit 3); frame count (mod 40); frame size (mod 17); fill seed
//   then   range count (bits 0-4, mod 9; bit 5 group_option, 6
//          store_uncompressed, 7 use_literal_codebook), per range 5 bytes: start (2 bytes, mod
//          0x4001), length (mod 64), thread (bit 0), position (bits 1-3),
//          skip spare rows (bit 4); action (mod 33)
//   then   unless the next byte is 0xA5, four bytes of stream settings:
//          stream mode (bits 0-2: the switch's mode, 0, 3, 4, 6, 7, 14, 2),
//          die type of the top device (bits 3-4: VL5, VL7, VL_FAKE, TK8),
//          device name (bits 5-6: vl5, wv7, tkm3, rkv8), s4_mode 0 (bit 7);
//          flagged frames (frame f: command flag when bit f mod 4 is set,
//          interrupt-wait flag when bit 4 + f mod 4 is set); chunks (bits
//          0-1: count, the frames split evenly; bit 7: the last chunk one
//          frame longer; bit 2 group_flag_4; bits 3-4 the second group
//          name: none, "IO", "IO_CONF", "SDM"; bit 5 the device name
//          "jq8revb"; bit 6 a 2D run: every sector's CRAM and ERAM block
//          gets an image and the generator processes them with the
//          switches' flags_2d bits, bit 3 (prediction) and s4_mode 0, so
//          that the VL CRAM and VL ERAM managers attach 2D engines and the
//          libraries are built; blocks with an engine keep their frames);
//          the hard-IP variant (mod 4: none, 15780, 15770, 16773)
//   then   a byte 0xA5 and the device text, when present
//
// The sector family gets further external-file blocks of the kinds whose
// streams differ (k_types from index 8 on).
#include "common/fuzz_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_group.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "knobfile/knobfile.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <cstdlib>
#include <vector>

namespace {

// A compressed thread: raw deflate (window bits -13) followed by 8 zero bytes.
void check_compressed(const std::vector<BYTE>& data)
{
    if (data.size() < 8) std::abort();
    for (std::size_t k = data.size() - 8; k < data.size(); ++k)
        if (data[k] != 0) std::abort();
    z_stream s{};
    if (inflateInit2(&s, -13) != Z_OK) std::abort();
    s.next_in = const_cast<BYTE*>(data.data());
    s.avail_in = static_cast<uInt>(data.size() - 8);
    BYTE chunk[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        rc = inflate(&s, Z_NO_FLUSH);
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END || s.avail_in != 0) std::abort();
}

namespace fs = std::filesystem;

const std::string k_sample_dir = FW_SAMPLES_DIR "/pcf/varlo";
const char* const k_types[] = {"CRAM",      "ERAM",      "REGSCAN", "CNT_FW",  "CRAM_HIPI", "BRAM",     "NO_SUCH",
                               "cram",      "BBUS",      "IO_CSR",  "AIB_CSR", "UIB_MMR",   "IO_VAMM",  "HVIO_BBUS",
                               "XCVR_AVMM", "AVMM2",     "XCVR",    "XCVR56",  "PCIE",      "ETH",      "XCVR32P",
                               "UIB_BBUS",  "HNOC_AVMM", "IO_BBUS", "FW"};
constexpr std::size_t k_type_count = sizeof k_types / sizeof k_types[0];
// External-file blocks added to the sample's sector family.
const char* const k_extra_blocks[] = {"BRAM",      "IO_CSR", "AIB_CSR", "UIB_MMR", "IO_VAMM", "HVIO_BBUS",
                                      "XCVR_AVMM", "AVMM2",  "XCVR",    "XCVR56",  "PCIE",    "ETH",
                                      "XCVR32P",   "UIB_BBUS", "HNOC_AVMM", "IO_BBUS"};
const int k_stream_modes[] = {-1, 0, 3, 4, 6, 7, 14, 2};
const char* const k_die_types[] = {"VL5", "VL7", "VL_FAKE", "TK8"};
const char* const k_device_names[] = {"vl5", "wv7", "tkm3", "rkv8"};
const char* const k_variants[] = {"", "15780", "15770", "16773"};
const char* const k_second_names[] = {"", "IO", "IO_CONF", "SDM"};

// A 2D run: the 2D settings for the generator and every sector's generator,
// and the CRAM and ERAM images of every sector of the sample's grid (the
// sample's sizes; each repeats, so that the engines find libraries), kept
// for the blocks that point into them.
void set_2d_settings(FBGEN_MGR_PARAM& param, DWORD flags_2d, bool s4_4bit)
{
    param.flags_2d = flags_2d;
    param.s4_4bit = s4_4bit;
    param.s4_mode = 0;
}

void prepare_2d_run(FBGEN_GEN& gen, DWORD flags_2d, bool s4_4bit)
{
    set_2d_settings(*gen.get_mgr_param(), flags_2d, s4_4bit);
    static std::vector<BYTE> cram, eram;
    if (cram.empty()) {
        cram.resize(2048 / 8);
        for (std::size_t k = 0; k < cram.size(); ++k) cram[k] = static_cast<BYTE>(k % 64 * 37 + 5);
        eram.resize(81312 / 8);
        for (std::size_t k = 0; k < eram.size(); ++k) eram[k] = static_cast<BYTE>(k % 5080 * 13 + 1);
    }
    for (DWORD x = 0; x < 2; ++x) {
        for (DWORD y = 0; y < 2; ++y) {
            FBGEN_IMBLOCK* sector = gen.get_meta_block("SECTOR_ARRAY", x, y);
            FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
            if (sector_gen == nullptr) continue;
            set_2d_settings(*sector_gen->get_mgr_param(), flags_2d, s4_4bit);
            if (FBGEN_IBLOCK* b = sector_gen->get_block("CRAM", false))
                b->set_data(FBGEN_BLOCK_DATA_CRAM, cram.data(), 2048, nullptr);
            if (FBGEN_IBLOCK* b = sector_gen->get_block("ERAM", false))
                b->set_data(FBGEN_BLOCK_DATA_ERAM, eram.data(), 81312, nullptr);
        }
    }
}

DWORD le32(const BYTE* at) { return DWORD(at[0]) | DWORD(at[1]) << 8 | DWORD(at[2]) << 16 | DWORD(at[3]) << 24; }

// The descriptor read whole is a sequence of action records (kind, byte
// size) whose sizes add up to it, with exactly one sector-group action.
void check_descriptor(FBGEN_IMBLOCK_GROUP& group)
{
    const DWORD size = group.get_group_descriptor_size();
    std::vector<BYTE> d(size);
    if (size > 0) group.get_group_descriptor_data(d.data(), size);
    std::size_t at = 0;
    int group_actions = 0;
    while (at < d.size()) {
        if (d.size() - at < 8) std::abort();
        const DWORD record = le32(&d[at + 4]);
        if (record < 8 || record > d.size() - at) std::abort();
        if (le32(&d[at]) == 23) ++group_actions;
        at += record;
    }
    if (group_actions != 1) std::abort();
}

// The pages, read with the exact page size, alternate the threads' data.
void check_pages(FBGEN_IMBLOCK_GROUP& group, bool compressed, const std::vector<BYTE> (&threads)[2])
{
    const DWORD full = group.get_group_full_size();
    const DWORD descriptor = group.get_group_descriptor_size();
    if (full < descriptor || (full - descriptor) % 4096 != 0) std::abort();
    std::vector<BYTE> pages(full - descriptor, 0xEE);
    group.get_group_data(pages.data(), static_cast<DWORD>(pages.size()));
    if (!compressed) {
        for (BYTE b : pages)
            if (b != 0xEE) std::abort();
        return;
    }
    std::size_t out = 0;
    for (std::size_t p = 0; out < pages.size(); ++p) {
        for (const std::vector<BYTE>& data : threads) {
            if (p * 4096 >= data.size()) continue;
            const std::size_t n = std::min<std::size_t>(4096, data.size() - p * 4096);
            if (out + 4096 > pages.size() || !std::equal(data.begin() + p * 4096, data.begin() + p * 4096 + n,
                                                          pages.begin() + out))
                std::abort();
            out += 4096;
        }
    }
}

// The working directory with a copy of the sample.
const std::string& sample_dir()
{
    static const std::string dir = [] {
        fs::path d = fs::path(fuzz::scratch_dir()) / "block_group";
        fs::create_directories(d);
        for (const auto& entry : fs::directory_iterator(k_sample_dir))
            fs::copy_file(entry.path(), d / entry.path().filename(), fs::copy_options::overwrite_existing);
        std::string family = fuzz::read_file(k_sample_dir + "/varlo_sector_family_npcf.ddb");
        std::string blocks;
        for (const char* name : k_extra_blocks)
            blocks += std::string("  block {\n    type: \"") + name +
                      "\"\n    kind: DYNAMIC\n    frame_info { frame_type: \"VL_EXT_FILE\" }\n  }\n";
        family.insert(family.rfind('}'), blocks);
        fuzz::write_file((d / "varlo_sector_family_npcf.ddb").string(), family);
        return d.string();
    }();
    return dir;
}

struct RECIPE {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool has() const { return at < size; }
    DWORD next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& dir = sample_dir();
    static const std::string sample_device = fuzz::read_file(k_sample_dir + "/vl_sector_cl.ddb");
    static const std::string top_device = fuzz::read_file(k_sample_dir + "/vl5_npcf.ddb");
    fuzz::run([&] {
        RECIPE r{data, size};
        const std::string type = k_types[r.next() % k_type_count];
        const DWORD switches = r.next();
        const DWORD layout = r.next() % 3;
        const DWORD pr_mode = r.next() % 3;
        struct BLOCK {
            DWORD sector, frames, frame_size, seed;
        };
        std::vector<BLOCK> blocks(r.next() % 9);
        for (BLOCK& b : blocks) b = {r.next(), r.next() % 40, r.next() % 17, r.next()};
        struct RANGE {
            DWORD start, length, where, action;
        };
        const BYTE range_byte = r.next();
        const BYTE compression = range_byte >> 5;
        std::vector<RANGE> ranges((range_byte & 0x1F) % 9);
        for (RANGE& g : ranges) {
            const DWORD start = (r.next() << 8 | r.next()) % 0x4001;
            g = {start, r.next() % 64, r.next(), r.next() % 33};
        }
        DWORD stream = 0, flagged = 0, chunks = 0, variant = 0;
        bool device_text = r.has() && r.data[r.at] == 0xA5;
        if (!device_text) {
            stream = r.next();
            flagged = r.next();
            chunks = r.next();
            variant = r.next() % 4;
            device_text = r.has() && r.data[r.at] == 0xA5;
        }
        std::string device = sample_device;
        if (device_text) {
            r.next();
            device.assign(reinterpret_cast<const char*>(data + r.at), size - r.at);
        }
        fuzz::write_file(dir + "/vl_sector_cl.ddb", device);
        std::string top = top_device;
        top.replace(top.find("\"VL5\""), 5, std::string("\"") + k_die_types[stream >> 3 & 3] + "\"");
        fuzz::write_file(dir + "/vl5_npcf.ddb", top);

        std::unique_ptr<FBGEN_GEN> gen(new FBGEN_GEN());
        gen->set_family_pcf(dir + "/varlo_family_npcf.ddb");
        gen->set_device_pcf(dir + "/vl5_npcf.ddb");
        if (gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_VL5) != FBGEN_NO_ERROR) return;
        FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
        const DWORD prediction = (chunks & 0x40) != 0 ? 8 : 0;
        if (prediction != 0) prepare_2d_run(*gen, (switches >> 3 & 3) | prediction, (switches & 4) != 0);
        if (!gen->do_all_blocks()) return;
        param.group_flag_2 = (switches & 1) != 0;
        param.s4_4bit = (switches & 4) != 0;
        param.flags_2d = (switches >> 3 & 3) | prediction;
        param.stream_mode = (switches & 0x20) != 0 ? 2 : 15;
        if (k_stream_modes[stream & 7] >= 0) param.stream_mode = k_stream_modes[stream & 7];
        if ((stream & 0x80) != 0) param.s4_mode = 0;
        gen->set_device_name((chunks & 0x20) != 0 ? "jq8revb" : k_device_names[stream >> 5 & 3]);
        param.group_flag_4 = (chunks & 4) != 0;
        param.layout_variant = static_cast<std::int32_t>(layout);
        param.group_variant = static_cast<std::int32_t>(pr_mode);
        param.group_option = (compression & 1) != 0;
        param.store_uncompressed = (compression & 2) != 0;
        param.use_literal_codebook = (compression & 4) != 0;

        std::unique_ptr<FBGEN_IMBLOCK_GROUP> group(gen->create_group());
        group->set_group_type(type, k_second_names[chunks >> 3 & 3]);
        group->enable_interleaving((switches & 2) != 0);
        group->get_sg_param()->sg_header = (switches & 0x40) != 0;
        for (const BLOCK& b : blocks) {
            FBGEN_IMBLOCK* sector = gen->get_meta_block("SECTOR_ARRAY", b.sector & 1, b.sector >> 1 & 1);
            FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
            if (sector_gen == nullptr) continue;
            auto* block = dynamic_cast<FBGEN_DBLOCK*>(sector_gen->get_block(type, false));
            if (block != nullptr && block->get_2d_engine() == nullptr) {
                block->clear_frames();
                for (DWORD f = 0; f < b.frames; ++f) {
                    auto* bytes = new BYTE[b.frame_size];
                    for (DWORD k = 0; k < b.frame_size; ++k) bytes[k] = static_cast<BYTE>(b.seed * 31 + f * 7 + k);
                    auto* frame = new FBGEN_FRAME();
                    frame->add_segment(new FBGEN_FRAME_SEGMENT(1, b.frame_size, bytes));
                    frame->m_command = flagged >> (f % 4) & 1;
                    frame->m_interrupt_wait = flagged >> (4 + f % 4) & 1;
                    block->add_frame(frame);
                }
                block->set_druvel_variant(k_variants[variant]);
                const DWORD count = chunks & 3;
                for (DWORD k = 0; k < count; ++k) {
                    const DWORD first = k * b.frames / count;
                    DWORD length = (k + 1) * b.frames / count - first;
                    if (k + 1 == count && (chunks & 0x80) != 0) ++length;
                    block->add_chunk({first, length});
                }
                if ((b.sector & 8) != 0) {
                    group->add_dblock(block, b.sector >> 2 & 1);
                    continue;
                }
            }
            group->add_mblock(sector, b.sector >> 2 & 1);
        }
        for (const RANGE& g : ranges)
            group->set_sector_frame_range(g.start, std::min<DWORD>(g.start + g.length, 0x3FFF), g.where & 1,
                                          g.where >> 1 & 7, g.action, type, (g.where & 0x10) != 0);

        if ((switches & 0x80) != 0) cfg_set_value("fbgen_force_cram_phys_thr_remapping", "1");
        struct KNOB_RESET {
            ~KNOB_RESET() { cfg_clear_value("fbgen_force_cram_phys_thr_remapping"); }
        } knob_reset;
        group->collect_data(false);
        std::vector<BYTE> threads[VL_MAX_DC_THREADS];
        for (DWORD t = 0; t < VL_MAX_DC_THREADS; ++t) {
            const DWORD bytes = group->get_thread_size(t);
            std::vector<BYTE>& out = threads[t];
            out.resize(bytes);
            group->get_thread_data(out.data(), bytes, t);
            if (param.group_option && bytes > 0) check_compressed(out);
            // The thread's 2D set-up data are exactly as long as their size.
            const DWORD setup = group->get_2d_setup_size(t);
            std::vector<BYTE> setup_data(setup + 1, 0xEE);
            if (group->get_2d_setup_data(setup_data.data(), t) != setup || setup_data[setup] != 0xEE) std::abort();
            (void)group->is_thread_active(t);
        }
        check_descriptor(*group);
        check_pages(*group, param.group_option, threads);
    });
    return 0;
}
