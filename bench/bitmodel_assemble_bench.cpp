// The assembler's two steps per block: converting attribute values into bit
// values (attributes_to_bits) and storing the bits into a sector
// (assemble_sector), for a block type of 256 bits driven by one 256-bit
// vector and one enumeration, placed 16 times in a sector of CRAM 256 data
// bits by 256 addresses. The bit map cache is warm after the first block.
#include "bitmodel/asmm_instance.h"
#include "typevault/asmmdb_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBits = 256;
// The blocks lie along the sector's diagonal, so 16 blocks of 16 by 16 bits just fit the 256 by
// 256 area. A larger count needs a larger kData and kAdd.
constexpr std::uint32_t kBlocks = 16;
constexpr std::uint32_t kData = 256;
constexpr std::uint32_t kAdd = 256;

struct BENCH_ASSEMBLY {
    BENCH_ASSEMBLY()
    {
        ASMMDB_BUILDER b("varlo");
        auto big = b.block_type("big");
        big.enum_attribute("mode", {"off", "on"});
        big.bitvec_attribute("init", kBits);
        std::vector<std::string> names;
        std::vector<std::int32_t> positions;
        for (std::uint32_t k = 0; k < kBits; ++k) {
            names.push_back("b" + std::to_string(k));
            positions.push_back(static_cast<std::int32_t>(k));
            // 16 data bits by 16 addresses per block.
            big.bit_at(names.back(), IASMMDB::CRAM, k % 16, k / 16, k % 7 == 0);
        }
        big.map_enum("mode", {"b0", "b1"}, {{1, 1}, {2, 2}});
        // Vector position k drives bit b<k>, so b0 and b1 are mapped from both attributes: from
        // mode above and from init here.
        big.map_bitvec("init", names, positions);
        auto core = b.sector_type("core", IASMMDB::CORE);
        core.nspace_2d(IASMMDB::CRAM, kData, kAdd);
        // Block p starts at data bit 16 * p and at address 16 * p: big_3 covers 48 to 63 on both
        // axes and big_15 ends at 255. No two areas overlap.
        for (std::uint32_t p = 0; p < kBlocks; ++p)
            core.pblock("big_" + std::to_string(p), "big").area_2d(IASMMDB::CRAM, 16 * p, 16, 16 * p, 16);
        b.device("bench").sector(IASMMDB::CORE, 0, 0, "core");
        db.reset(b.build());
        instance.reset(bitmodel_create_iinstance(*db));
        ASMM_IVALUE_FACTORY& values = instance->get_value_factory();
        const ASMMDB_SYMBOLS& symbols = *db->get_symbols();
        device.reset(values.create_device(symbols.get_symbol("bench")));
        sector = &device->get_core_sector(0, 0, ASMMDB_SYMBOL());
        // The default member initializers have run before this body, so both arrays already have
        // their 8192 bytes. The sector is given raw pointers, so the vectors must not be resized
        // afterwards.
        sector->attach_storage_2d(IASMMDB::CRAM, kData, kAdd, cram.data(), cram_defined.data());
        attributes.reset(values.create_attributes(symbols.get_symbol("big")));
        // Attributes are addressed by index in the order they were declared above: 0 is mode, 1 is
        // init.
        attributes->set_enum_value(0, symbols.get_symbol("on"));
        VTL_BOOL_VECTOR init(kBits);
        for (std::uint32_t k = 0; k < kBits; k += 3) init.set(k, true);
        attributes->set_bitvec_value(1, init);
        bits.reset(values.create_bits(symbols.get_symbol("big")));
        // These names must match the ones given to pblock above, since assemble_sector finds a
        // block's place by its uid.
        for (std::uint32_t p = 0; p < kBlocks; ++p) uids.push_back(symbols.get_symbol(("big_" + std::to_string(p)).c_str()));
    }

    // Members are destroyed in reverse order, so the values and the device go before the instance
    // that made them, and the instance before its database.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db;
    std::unique_ptr<ASMM_IINSTANCE> instance;
    std::unique_ptr<ASMM_IDEVICE> device;
    ASMM_ISECTOR* sector = nullptr;
    std::unique_ptr<ASMM_IATTRIBUTES> attributes;
    std::unique_ptr<ASMM_IBITS> bits;
    std::vector<ASMMDB_SYMBOL> uids;
    std::vector<std::uint8_t> cram = std::vector<std::uint8_t>(kData * kAdd / 8);
    std::vector<std::uint8_t> cram_defined = std::vector<std::uint8_t>(kData * kAdd / 8);
};

BENCH_ASSEMBLY& bench()
{
    static BENCH_ASSEMBLY b;
    return b;
}

void BM_AttributesToBits(benchmark::State& state)
{
    BENCH_ASSEMBLY& b = bench();
    ASMM_IASSEMBLER& assembler = b.instance->get_assembler();
    ASMM_CONFLICTS conflicts;
    for (auto _ : state) {
        // Each pass starts from unset bits, not from the result of the pass before.
        b.bits->fill(IASMMDB::BIT_UNSET);
        assembler.attributes_to_bits(*b.attributes, *b.bits, conflicts, false);
        benchmark::DoNotOptimize(b.bits->get_bit_value(0));
    }
    state.SetItemsProcessed(state.iterations() * kBits);
}
BENCHMARK(BM_AttributesToBits);

// Every block of the sector, into undefined storage each time.
void BM_AssembleSector(benchmark::State& state)
{
    BENCH_ASSEMBLY& b = bench();
    ASMM_IASSEMBLER& assembler = b.instance->get_assembler();
    ASMM_CONFLICTS conflicts;
    // The bits are converted here, outside the timing, so this benchmark also works when a filter
    // leaves BM_AttributesToBits out.
    b.bits->fill(IASMMDB::BIT_UNSET);
    assembler.attributes_to_bits(*b.attributes, *b.bits, conflicts, false);
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing the defined flags is enough to make the storage undefined; the data bytes in
        // `cram` keep their old values.
        std::fill(b.cram_defined.begin(), b.cram_defined.end(), 0);
        state.ResumeTiming();
        for (ASMMDB_SYMBOL uid : b.uids) assembler.assemble_sector(uid, *b.bits, conflicts, *b.device, *b.sector);
    }
    state.SetItemsProcessed(state.iterations() * kBits * kBlocks);
}
BENCHMARK(BM_AssembleSector);

}  // namespace
