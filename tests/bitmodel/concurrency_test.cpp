// Assembling different sectors from many threads at once gives, byte for
// byte, what a serial run gives; the shared log and standard output keep
// their lines whole.
#include "bitmodel/assembly_db.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One instance, device and storage for every core sector, with each
// sector's conflicts.
struct RUN {
    // instance is declared before device, so it is initialised first and the device initialiser
    // can use it; on destruction the device goes before the instance that made it.
    RUN(ASMMDB_ITYPE_FACTORY& db, std::uint32_t rows, std::uint32_t columns)
        : instance(bitmodel_create_iinstance(db)),
          device(instance->get_value_factory().create_device(db.get_symbols()->get_symbol("dev1")))
    {
        for (std::uint32_t row = 0; row < rows; ++row)
            for (std::uint32_t column = 0; column < columns; ++column) {
                // The order is row by row, so with 3 columns sector index 4 is row 1, column 1.
                // Both runs fill the vector the same way, which lets expect_equal pair sectors by
                // index.
                sectors.push_back(&device->get_core_sector(row, column, ASMMDB_SYMBOL()));
                // Held through unique_ptr so that each storage object keeps its address while the
                // vector grows.
                storage.push_back(std::make_unique<SECTOR_STORAGE>(*sectors.back()));
            }
        // Sized before any thread starts: each thread then works on its own element and the vector
        // never reallocates under them.
        conflicts.resize(sectors.size());
    }

    std::unique_ptr<ASMM_IINSTANCE> instance;
    std::unique_ptr<ASMM_IDEVICE> device;
    std::vector<ASMM_ISECTOR*> sectors;
    std::vector<std::unique_ptr<SECTOR_STORAGE>> storage;
    std::vector<ASMM_CONFLICTS> conflicts;
};

class ConcurrencyTest : public AssemblyTest {
protected:
    static constexpr std::uint32_t kRows = 2;
    static constexpr std::uint32_t kColumns = 3;

    // The blocks of sector s, with values that differ from sector to
    // sector; odd sectors get conversion conflicts (pre against vec), and
    // every sector a conflict with a bit set before assembly.
    void assemble_sector(RUN& run, std::size_t s) const
    {
        ASMM_IVALUE_FACTORY& factory = run.instance->get_value_factory();
        ASMM_IASSEMBLER& asm_ = run.instance->get_assembler();
        ASMM_ISECTOR& sector = *run.sectors[s];
        ASMM_CONFLICTS& conflicts = run.conflicts[s];
        sector.set_bit(core_cram(5, 0), true);  // "twice" puts v0 (always 0) there
        static const char* const modes[] = {"off", "weak", "on", "bypass"};
        static const char* const auxes[] = {"x", "y", "w"};
        static const char* const requests[] = {"r0", "r1", "r2", "r3", "r4"};
        for (const char* uid : {"c0", "c1", "twice"}) {
            std::unique_ptr<ASMM_IATTRIBUTES> attributes(factory.create_attributes(sym("cell")));
            std::unique_ptr<ASMM_IBITS> bits(factory.create_bits(sym("cell")));
            // With the six sectors of this fixture the modes run off, weak, on, bypass, off, weak.
            set_enum(*attributes, "mode", modes[s % 4]);
            if (s % 2 == 1) set_enum(*attributes, "pre", "set");
            // Sectors 1 and 4 get y, sectors 2 and 5 get w, and sectors 0 and 3 leave aux unset,
            // so the unset case is covered too.
            if (s % 3 != 0) set_enum(*attributes, "aux", auxes[s % 3]);
            // The rightmost character is v0. Sector 3, for example, gives "1110": v3, v2 and v1
            // are 1 and v0 is 0.
            const std::string vec = {(s & 1) ? '1' : '0', '1', (s & 2) ? '1' : '0', '0'};
            set_vector(*attributes, "vec", vec);
            // Conversion and assembly get the same list, so a sector's conflicts of both kinds are
            // compared together, in the order in which they were recorded.
            asm_.attributes_to_bits(*attributes, *bits, conflicts, false);
            asm_.assemble_sector(sym(uid), *bits, conflicts, *run.device, sector);
        }
        std::unique_ptr<ASMM_IATTRIBUTES> probe(factory.create_attributes(sym("probe")));
        std::unique_ptr<ASMM_IBITS> probe_bits(factory.create_bits(sym("probe")));
        // Sector 5 wraps round to r0.
        set_enum(*probe, "req", requests[s % 5]);
        asm_.attributes_to_bits(*probe, *probe_bits, conflicts, false);
        asm_.assemble_sector(sym("p0"), *probe_bits, conflicts, *run.device, sector);
    }

    void expect_equal(const RUN& serial, const RUN& parallel) const
    {
        for (std::size_t s = 0; s < serial.sectors.size(); ++s) {
            SCOPED_TRACE(testing::Message() << "sector " << s);
            EXPECT_TRUE(*serial.storage[s] == *parallel.storage[s]);
            EXPECT_EQ(serial.conflicts[s], parallel.conflicts[s]);
            // Two empty lists would also be equal, so this makes sure that there were conflicts to
            // compare.
            EXPECT_FALSE(serial.conflicts[s].empty());
        }
    }
};

TEST_F(ConcurrencyTest, SectorsFromManyThreadsEqualASerialRun)
{
    std::ostringstream serial_log;
    // The log is set before RUN is built, here and in each round, so anything logged during
    // construction would land in both texts.
    asmmdb_get_iasmmdb()->set_log(&serial_log);
    RUN serial(*db, kRows, kColumns);
    for (std::size_t s = 0; s < serial.sectors.size(); ++s) assemble_sector(serial, s);

    // Fresh instances, so that the bit maps are also built concurrently.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::ostringstream parallel_log;
        asmmdb_get_iasmmdb()->set_log(&parallel_log);
        RUN parallel(*db, kRows, kColumns);
        // The count must equal the number of threads started below, since a missing arrival would
        // leave the others waiting forever. The last arrival releases them together, which makes
        // overlap likely.
        std::latch start(static_cast<std::ptrdiff_t>(parallel.sectors.size()));
        std::vector<std::thread> threads;
        // The lambda copies s because the loop changes it, and takes the rest by reference, which
        // holds because the threads are joined within the same round.
        for (std::size_t s = 0; s < parallel.sectors.size(); ++s)
            threads.emplace_back([&, s] {
                start.arrive_and_wait();
                assemble_sector(parallel, s);
            });
        // Everything below reads what the threads wrote, so all of them must have finished.
        for (std::thread& t : threads) t.join();
        expect_equal(serial, parallel);

        // The same lines, whole, in some order.
        std::multiset<std::string> serial_lines, parallel_lines;
        std::string line;
        // A multiset ignores the order of lines but counts repeats, so a lost, doubled or broken
        // line makes the two sets differ.
        for (std::istringstream in(serial_log.str()); std::getline(in, line);) serial_lines.insert(line);
        for (std::istringstream in(parallel_log.str()); std::getline(in, line);) parallel_lines.insert(line);
        EXPECT_EQ(serial_lines, parallel_lines);
    }
    // The stream of the last round is already gone and serial_log goes at the end of the test, so
    // the shared log must not keep pointing to either.
    asmmdb_get_iasmmdb()->set_log(nullptr);
    // Without any logged line the comparisons above would hold trivially.
    EXPECT_NE(serial_log.str(), "");
}

// Warnings of sectors without physical blocks from many threads stay whole
// lines on standard output.
TEST_F(ConcurrencyTest, WarningLinesStayWhole)
{
    std::unique_ptr<ASMM_IDEVICE> device(values.create_device(sym("dev1")));
    ASMM_ISECTOR& bare = device->get_sector(IASMMDB::HSSI, 0, 0, ASMMDB_SYMBOL());
    constexpr int kThreads = 8;
    constexpr int kCalls = 50;
    // Capturing begins before the first thread starts and ends after the last join, so it takes in
    // the output of every call.
    testing::internal::CaptureStdout();
    {
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                // Bits and conflicts belong to one thread; the assembler, the device and the
                // sector are shared by all eight.
                std::unique_ptr<ASMM_IBITS> bits(values.create_bits(sym("cell")));
                ASMM_CONFLICTS conflicts;
                start.arrive_and_wait();
                for (int k = 0; k < kCalls; ++k) assembler.assemble_sector(sym("c0"), *bits, conflicts, *device, bare);
            });
        for (std::thread& t : threads) t.join();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream in(out);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        EXPECT_EQ(line, "Warning: pblocks for sector bare is not built into assembler database");
        ++count;
    }
    // Each call must print exactly one line, 8 * 50 = 400 in all. The comparison in the loop finds
    // mixed lines, the count finds missing or extra ones.
    EXPECT_EQ(count, kThreads * kCalls);
}

}  // namespace
