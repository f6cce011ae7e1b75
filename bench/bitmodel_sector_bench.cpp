// Sector set_bit / get_bit / set_bit_checked: the inner loop of every
// assembly. A CRAM of 4096 address positions by 1024 data bits and an
// OPTION of 4096 bits, over caller storage; positions are spread by a
// fixed pseudo-random sequence so the caches see a realistic scatter.
// Each benchmark runs through the interface (virtual, as callers holding
// an ASMM_ISECTOR& do) and through the concrete sector.
#include "bitmodel/asmm_sector.h"
#include "bitmodel/asmm_value_factory.h"
#include "typevault/asmmdb_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kAdd = 4096;
constexpr std::uint32_t kData = 1024;
constexpr std::uint32_t kOption = 4096;
constexpr std::size_t kPositions = 1 << 16;

struct BENCH_DEVICE {
    BENCH_DEVICE()
    {
        ASMMDB_BUILDER b("varlo");
        auto core = b.sector_type("core", IASMMDB::CORE);
        core.nspace_2d(IASMMDB::CRAM, kData, kAdd);
        core.nspace_1d(IASMMDB::OPTION, kOption);
        core.nspace_1d(IASMMDB::SHADOW_OPTION, kOption);
        b.device("bench").sector(IASMMDB::CORE, 0, 0, "core");
        db.reset(b.build());
        factory = std::make_unique<ASMM_VALUE_FACTORY>(*db);
        device.reset(factory->create_device(db->get_symbols()->get_symbol("bench")));
        ASMM_ISECTOR& s = device->get_core_sector(0, 0, ASMMDB_SYMBOL());
        s.attach_storage_2d(IASMMDB::CRAM, kData, kAdd, cram.data(), cram_defined.data());
        s.attach_storage_1d(IASMMDB::OPTION, kOption, option.data(), option_defined.data());
        s.attach_storage_1d(IASMMDB::SHADOW_OPTION, kOption, shadow.data(), shadow_defined.data());
        sector = &s;
    }

    // Scattered positions in one namespace of `bits` bits.
    static std::vector<ASMMDB_TYPE_DPOS> positions(std::uint32_t nspace, std::uint32_t bits)
    {
        std::vector<ASMMDB_TYPE_DPOS> out(kPositions);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& p : out) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            p = ASMMDB_TYPE_DPOS::make(nspace, (x >> 33) % bits);
        }
        return out;
    }

    // Every bit undefined again, no conflicts.
    void reset()
    {
        for (auto* v : {&cram, &cram_defined, &option, &option_defined, &shadow, &shadow_defined})
            std::fill(v->begin(), v->end(), 0);
        sector->clear_conflicts();
    }

    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db;
    std::unique_ptr<ASMM_VALUE_FACTORY> factory;
    std::unique_ptr<ASMM_IDEVICE> device;
    std::vector<std::uint8_t> cram = std::vector<std::uint8_t>(kAdd * kData / 8);
    std::vector<std::uint8_t> cram_defined = std::vector<std::uint8_t>(kAdd * kData / 8);
    std::vector<std::uint8_t> option = std::vector<std::uint8_t>(kOption / 8);
    std::vector<std::uint8_t> option_defined = std::vector<std::uint8_t>(kOption / 8);
    std::vector<std::uint8_t> shadow = std::vector<std::uint8_t>(kOption / 8);
    std::vector<std::uint8_t> shadow_defined = std::vector<std::uint8_t>(kOption / 8);
    ASMM_ISECTOR* sector = nullptr;
};

BENCH_DEVICE& bench_device()
{
    static BENCH_DEVICE d;
    return d;
}

const std::vector<ASMMDB_TYPE_DPOS>& cram_positions()
{
    static const auto p = BENCH_DEVICE::positions(IASMMDB::CRAM, kAdd * kData);
    return p;
}

const std::vector<ASMMDB_TYPE_DPOS>& option_positions()
{
    static const auto p = BENCH_DEVICE::positions(IASMMDB::OPTION, kOption);
    return p;
}

// The bench sector, its storage reset, as the interface or the concrete class.
template <class SECTOR>
SECTOR& sector_as();
template <>
ASMM_ISECTOR& sector_as<ASMM_ISECTOR>()
{
    bench_device().reset();
    return *bench_device().sector;
}
template <>
ASMM_SECTOR& sector_as<ASMM_SECTOR>()
{
    bench_device().reset();
    return static_cast<ASMM_SECTOR&>(*bench_device().sector);
}

template <class SECTOR>
void set_bit(benchmark::State& state, const std::vector<ASMMDB_TYPE_DPOS>& positions)
{
    SECTOR& sector = sector_as<SECTOR>();
    bool b = false;
    for (auto _ : state) {
        for (ASMMDB_TYPE_DPOS p : positions) {
            sector.set_bit(p, b);
            b = !b;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * positions.size()));
}

template <class SECTOR>
void BM_SetBitCram(benchmark::State& state) { set_bit<SECTOR>(state, cram_positions()); }

template <class SECTOR>
void BM_SetBitOption(benchmark::State& state) { set_bit<SECTOR>(state, option_positions()); }

template <class SECTOR>
void BM_GetBitCram(benchmark::State& state)
{
    SECTOR& sector = sector_as<SECTOR>();
    const auto& positions = cram_positions();
    // Half the positions defined.
    for (std::size_t i = 0; i < positions.size(); i += 2) sector.set_bit(positions[i], (i & 4) != 0);
    std::uint32_t ones = 0;
    for (auto _ : state) {
        for (ASMMDB_TYPE_DPOS p : positions) {
            bool out = false;
            ones += sector.get_bit(p, out) && out;
        }
        benchmark::DoNotOptimize(ones);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * positions.size()));
}

template <class SECTOR>
void BM_SetBitCheckedCram(benchmark::State& state)
{
    SECTOR& sector = sector_as<SECTOR>();
    const auto& positions = cram_positions();
    // The values a design asks for: each position always the same bit,
    // every fourth request weak, so after the first pass the bits are
    // defined and agree (no conflicts), as when blocks share bits.
    std::vector<IASMMDB::BIT_VALUE> values(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const bool one = (positions[i].get_position() & 1) != 0;
        values[i] = (i % 4 == 3) ? (one ? IASMMDB::BIT_WEAK_1 : IASMMDB::BIT_WEAK_0) : IASMMDB::definite(one);
    }
    std::size_t conflicts = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < positions.size(); ++i) conflicts += sector.set_bit_checked(positions[i], values[i]);
        benchmark::ClobberMemory();
    }
    state.counters["conflicts"] = static_cast<double>(conflicts);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * positions.size()));
}

BENCHMARK_TEMPLATE(BM_SetBitCram, ASMM_ISECTOR);
BENCHMARK_TEMPLATE(BM_SetBitCram, ASMM_SECTOR);
BENCHMARK_TEMPLATE(BM_SetBitOption, ASMM_ISECTOR);
BENCHMARK_TEMPLATE(BM_SetBitOption, ASMM_SECTOR);
BENCHMARK_TEMPLATE(BM_GetBitCram, ASMM_ISECTOR);
BENCHMARK_TEMPLATE(BM_GetBitCram, ASMM_SECTOR);
BENCHMARK_TEMPLATE(BM_SetBitCheckedCram, ASMM_ISECTOR);
BENCHMARK_TEMPLATE(BM_SetBitCheckedCram, ASMM_SECTOR);

}  // namespace
