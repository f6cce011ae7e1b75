#pragma once
// Generators over small configuration data sets written to a temporary
// directory of the test process, and over the classic sample.
#include "common/test_dir.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_dblock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace gen_fixture {

namespace fs = std::filesystem;

inline const std::string k_brenic_family = FW_SAMPLES_DIR "/pcf/brenic/brenic_family_npcf.ddb";
inline const std::string k_brenic_device = FW_SAMPLES_DIR "/pcf/brenic/brenic3_npcf.ddb";

// A device of the classic family with one parameter and one argument,
// both of a static block.
inline const char* k_plain_device =
    "device { family_type: \"BRENIC\" device_type: \"BRENIC3\"\n"
    "  parameter { type: \"ENABLE_FBGEN\" block_type: \"SYNC1\" values: [1] }\n"
    "  argument { type: \"DRA_BIT_INFO\" block_type: \"SYNC1\" width: 1 data: [0] } }\n";

struct TEMP_DIR {
    TEMP_DIR() : path(test_dir::here()) {}
    ~TEMP_DIR() { fs::remove_all(path); }
    TEMP_DIR(const TEMP_DIR&) = delete;
    TEMP_DIR& operator=(const TEMP_DIR&) = delete;

    // Writes a file (making its folders); returns its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << text;
        return (path / name).string();
    }
    std::string at(const std::string& name) const { return (path / name).string(); }

    fs::path path;
};

// A family of the classic kind with the given blocks (text of `block`
// entries) and 32-bit words.
inline std::string family_text(const std::string& blocks)
{
    return "family { family_type: \"BRENIC\" config_width: 32\n" + blocks + "}\n";
}

inline std::unique_ptr<FBGEN_GEN> make_gen(const std::string& family, const std::string& device)
{
    std::unique_ptr<FBGEN_GEN> gen(new FBGEN_GEN());
    gen->set_family_pcf(family);
    gen->set_device_pcf(device);
    return gen;
}

// Loads; the caller checks the code.
inline std::unique_ptr<FBGEN_GEN> load(const std::string& family, const std::string& device,
                                       FBGEN_ERROR_CODE& code)
{
    auto gen = make_gen(family, device);
    code = gen->process_pcfs(false, false, false, nullptr, 0);
    return gen;
}

inline FBGEN_DBLOCK* dblock(FBGEN_GEN& gen, const std::string& name)
{
    return dynamic_cast<FBGEN_DBLOCK*>(gen.get_block(name, false));
}

// Fixed user data of `bits` bits (its bytes kept for the process's life).
inline BYTE* fixed_bits(DWORD bits, unsigned seed)
{
    static std::vector<std::vector<BYTE>> kept;
    std::vector<BYTE> bytes((bits + 7) / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 37 + seed);
    kept.push_back(std::move(bytes));
    return kept.back().data();
}

// The classic sample, loaded, its CRAM block given a fixed image of its
// 104 frames of 64 bits, its ERAM block one of 4 rows of 120 bits, its
// IOCSR block an IOCSR stream of 759 bits (slot 3) and an MCU stream of
// 252 bits (slot 2).
inline std::unique_ptr<FBGEN_GEN> classic()
{
    FBGEN_ERROR_CODE code;
    auto gen = load(k_brenic_family, k_brenic_device, code);
    EXPECT_EQ(code, FBGEN_NO_ERROR);
    static BYTE* const cram_image = fixed_bits(104 * 64, 11);
    static BYTE* const eram_image = fixed_bits(4 * 120, 5);
    static BYTE* const iocsr_stream = fixed_bits(759, 3);
    static BYTE* const mcu_stream = fixed_bits(252, 7);
    if (FBGEN_DBLOCK* cram = dblock(*gen, "CRAM")) cram->set_data(FBGEN_BLOCK_DATA_CRAM, cram_image, 104 * 64, nullptr);
    if (FBGEN_DBLOCK* eram = dblock(*gen, "ERAM")) eram->set_data(FBGEN_BLOCK_DATA_ERAM, eram_image, 4 * 120, nullptr);
    if (FBGEN_DBLOCK* iocsr = dblock(*gen, "IOCSR")) {
        iocsr->set_data(FBGEN_BLOCK_DATA_CSR, iocsr_stream, 759, nullptr);
        iocsr->set_data(FBGEN_BLOCK_DATA_IOCSR, mcu_stream, 252, nullptr);
    }
    return gen;
}

}  // namespace gen_fixture
