#pragma once
// The ASD test data: the text file "asd_check_points.txt" in the working
// directory, per ASD region (in partition order) lines "(S,A,D) R" of CRAM
// bits that are set in the region, drawn at random among its members'
// physical blocks: S the device sector number of the core sector, A and D
// the bit's address and data bit in device coordinates (sector coordinates
// when the SMH description has no coordinate converter), R the region id.
// Each draw of a member adds a line per physical block of it that has a
// set bit, so a region can get more lines than asked for.
//
// Decisions:
//   - a description that cannot be read or parsed writes "Cannot read
//     SMH description file <path>: <reason>" on the regions debug stream
//     and nothing else (the sensitivity data, made before, post the error);
//   - a region without members writes "ASD test data - region R has no
//     members" on the regions debug stream and is passed over;
//   - N is bounded at 65,536 check points per region (so the file holds at
//     most about 2 MB per region): a larger N writes "WARNING:
//     asm2_asd_generate_test_data asks for N check points per ASD region;
//     it is bounded at 65536" at debug level 0 and counts as 65,536;
//   - draws are bounded per region at 64 x max(N, 1), and a region stops
//     after 1,024 draws in a row that gave no check point (a member outside
//     the CORE sectors, or no set bit found in its blocks), writing "ASD
//     test data - region R: no check point in 1024 draws in a row"; a
//     region that has fewer than N check points then writes "ASD test data
//     - region R: K of N check points after D draws" and the next region
//     follows;
//   - the file is written to a temporary name and put in place after a
//     clean close; a file that cannot be made writes "Cannot open file
//     <full path> for writing", one that cannot be completed "Cannot write
//     file <full path>" on the regions debug stream, and the earlier file
//     stays as it was.
//
// The generators are MT19937, seeded from the system clock (100 ns ticks,
// low 32 bits) unless a test fixes the seed.
#include <cstdint>
#include <optional>

// Draws per region per check point asked for (at least one check point).
inline constexpr std::int64_t kAsm2AsdDrawsPerCheckPoint = 64;
// The most check points asked of one region.
inline constexpr int kAsm2AsdMaxCheckPoints = 65536;
// Draws in a row without a check point after which a region stops.
inline constexpr std::int64_t kAsm2AsdFruitlessDraws = 1024;

// Test seam: fixes the seed of every test-data generator; std::nullopt
// (the program's setting) seeds them from the clock.
void asm2_asd_set_test_data_seed(std::optional<std::uint32_t> seed);
