// The frame generator's demo data sets end to end: fw_run --run on every
// run file of samples/pcf, its outputs checked against the checksum
// manifest stored beside the run file; the frame types the data sets cover
// against the manager catalogue; and the top bitstreams: a flat family's
// holds its blocks' bytes besides the hash blocks, the sector family's the
// groups and bitfields of the demo's composition.
#include "common/test_dir.h"
#include "progdata/progdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<unsigned char>;

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

BYTES read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return BYTES((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a command; its exit status, with standard output and error in `text`.
int run(const std::string& command, std::string& text)
{
    const std::string log = test_dir::path("command.log");
    const int status = std::system((command + " > \"" + log + "\" 2>&1").c_str());
    text = read_text(log);
    fs::remove(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run file of the samples and fw_run's outputs of it.
struct DEMO_RUN {
    std::string run_file;
    std::string manifest;
    std::string out;
    std::string report;
    int status = -1;
};

// Every run file "<name>_run.txtpb" under samples/pcf, run once per test
// process into its directory.
const std::vector<DEMO_RUN>& demo_runs()
{
    static const std::vector<DEMO_RUN> runs = [] {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(FW_SAMPLES_DIR "/pcf")) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.size() > 10 && name.ends_with("_run.txtpb"))
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        std::vector<DEMO_RUN> all;
        for (const std::string& file : files) {
            DEMO_RUN r;
            r.run_file = file;
            r.manifest = file.substr(0, file.size() - 6) + ".sha256";
            r.out = (fs::path(test_dir::here()).parent_path() / ("fw_demo_" + fs::path(file).stem().string())).string();
            fs::remove_all(r.out);
            r.status = run(std::string("\"") + FW_RUN + "\" --run \"" + file + "\" \"" + r.out + "\"", r.report);
            all.push_back(r);
        }
        return all;
    }();
    return runs;
}

// A sector family's report names its CRAM block group.
bool sector_family(const DEMO_RUN& r) { return r.report.find("block group CRAM: kind") != std::string::npos; }

// The report's frame-type lines: name -> (blocks, frames).
std::map<std::string, std::pair<unsigned long, unsigned long>> frame_types(const std::string& report)
{
    std::map<std::string, std::pair<unsigned long, unsigned long>> types;
    const std::regex line("  frame type ([A-Z0-9_]+) \\([0-9]+\\): ([0-9]+) block\\(s\\), ([0-9]+) frame\\(s\\)");
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it) {
        auto& t = types[(*it)[1]];
        t.first += std::stoul((*it)[2]);
        t.second += std::stoul((*it)[3]);
    }
    return types;
}

// The data of a top bitstream without its hash blocks: the 4096-byte
// bitfields at the positions the report names are left out.
BYTES without_hash_blocks(const BYTES& top, const std::string& report, std::size_t& hash_blocks)
{
    std::smatch m;
    hash_blocks = 0;
    if (!std::regex_search(report, m, std::regex("top bitstream: [0-9]+ bitfields, [0-9]+ after merging, hash blocks at ([0-9 ]+), ")))
        return top;
    std::vector<std::size_t> places;
    std::istringstream list(m[1].str());
    for (std::size_t p; list >> p;) places.push_back(p);
    hash_blocks = places.size();
    BYTES data;
    for (std::size_t at = 0, index = 0; at < top.size(); at += 4096, ++index)
        if (std::find(places.begin(), places.end(), index) == places.end())
            data.insert(data.end(), top.begin() + at, top.begin() + std::min(top.size(), at + 4096));
    return data;
}

bool holds(const BYTES& data, const BYTES& part)
{
    return part.empty() || std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
}

}  // namespace

TEST(FwDemo, EveryRunFileReproducesItsStoredChecksums)
{
    ASSERT_GE(demo_runs().size(), 6u);
    for (const DEMO_RUN& r : demo_runs()) {
        SCOPED_TRACE(r.run_file);
        ASSERT_EQ(r.status, 0) << r.report;
        ASSERT_TRUE(fs::exists(r.manifest)) << "no manifest: record it with ./scripts/fw_manifests " << r.run_file;
        std::string text;
        EXPECT_EQ(run(std::string("\"") + FW_RUN + "\" --check \"" + r.manifest + "\" \"" + r.out + "\"", text), 0)
            << text;
    }
}

TEST(FwDemo, TheDataSetsCoverTheCatalogueAndEveryManagerMakesFrames)
{
    std::map<std::string, std::pair<unsigned long, unsigned long>> all;
    for (const DEMO_RUN& r : demo_runs()) {
        ASSERT_EQ(r.status, 0) << r.run_file << "\n" << r.report;
        for (const auto& [name, t] : frame_types(r.report)) {
            all[name].first += t.first;
            all[name].second += t.second;
        }
    }
    for (UINT type = NPCF_FRAME_IOCSR; type <= NPCF_FRAME_PXR_CLOCK_BBUS; ++type) {
        std::string name;
        ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_FRAME, type, &name)) << type;
        SCOPED_TRACE(name);
        const auto found = all.find(name);
        ASSERT_NE(found, all.end()) << "no data set has a block of frame type " << name;
        EXPECT_GT(found->second.first, 0u);
        // The external-file manager and the two dummies make no frames.
        const bool makes_frames =
            type != NPCF_FRAME_VL_EXT_FILE && type != NPCF_FRAME_TK_ESRAM_BBUS && type != NPCF_FRAME_GH_ESRAM_BBUS;
        if (makes_frames)
            EXPECT_GT(found->second.second, 0u);
        else
            EXPECT_EQ(found->second.second, 0u);
    }
}

TEST(FwDemo, FlatTopBitstreamsCarryTheBlocksBytesBesidesTheirHashBlocks)
{
    std::size_t flat = 0;
    for (const DEMO_RUN& r : demo_runs()) {
        if (sector_family(r)) continue;
        SCOPED_TRACE(r.run_file);
        ASSERT_EQ(r.status, 0) << r.report;
        ++flat;
        std::smatch m;
        const std::string report = "\n" + r.report;
        ASSERT_TRUE(std::regex_search(report, m, std::regex("\n[0-9]+ blocks, ([0-9]+) bytes"))) << r.report;
        const std::size_t bt_size = std::stoul(m[1]);
        const BYTES top = read_bytes(r.out + "/top.bin");
        std::size_t hash_blocks = 0;
        const BYTES data = without_hash_blocks(top, r.report, hash_blocks);
        EXPECT_GT(hash_blocks, 0u);
        // The chunks besides the hash blocks hold bt_size bytes of data (a
        // chunk is filled up to 4096 bytes where the next bitfield does not fit).
        ASSERT_TRUE(std::regex_search(r.report, m, std::regex("top bitstream: ([0-9]+) bytes of data besides")));
        EXPECT_EQ(std::stoul(m[1]), bt_size);
        EXPECT_EQ(data.size() % 4096, 0u);
        EXPECT_GE(data.size(), bt_size);
        EXPECT_LT(data.size(), bt_size + 4096 * (data.size() / 4096));
        // Among them the real frames of every block that made frames.
        std::size_t raw = 0;
        if (fs::is_directory(r.out + "/frames"))
            for (const auto& entry : fs::recursive_directory_iterator(r.out + "/frames")) {
                if (!entry.is_regular_file() || entry.path().parent_path() != fs::path(r.out + "/frames")) continue;
                ++raw;
                EXPECT_TRUE(holds(data, read_bytes(entry.path().string()))) << entry.path();
            }
        EXPECT_GT(raw, 0u);
    }
    EXPECT_GE(flat, 5u);  // Brenic, YASTRO, legacy, PELLIX and the SSM pair
}

TEST(FwDemo, SectorTopBitstreamHoldsTheGroupsAndBitfieldsOfTheComposition)
{
    std::size_t sector = 0;
    for (const DEMO_RUN& r : demo_runs()) {
        if (!sector_family(r)) continue;
        SCOPED_TRACE(r.run_file);
        ASSERT_EQ(r.status, 0) << r.report;
        ++sector;
        const BYTES top = read_bytes(r.out + "/top.bin");
        std::size_t hash_blocks = 0;
        const BYTES data = without_hash_blocks(top, r.report, hash_blocks);
        EXPECT_GT(hash_blocks, 0u);
        // The groups in the composition's order, each with its kind; their
        // descriptors and pages are in the bitstream.
        // The 2D run lists only the sectors' CRAM and ERAM blocks; its
        // bitstream also carries the 2D libraries.
        const bool two_d = r.run_file.find("_2d_") != std::string::npos;
        std::vector<std::pair<std::string, std::string>> groups = {
            {"group", "CRAM: kind 1"}, {"group_ERAM", "ERAM: kind 2"}, {"group_REGSCAN", "REGSCAN: kind 5"},
            {"group_FW", "FW: kind 4"}, {"group_BRAM", "BRAM: kind 6"}, {"group_XCVR", "XCVR: kind 6"}};
        if (two_d) {
            groups.resize(2);
            EXPECT_NE(r.report.find("2D libraries in the top bitstream: "), std::string::npos);
        }
        std::size_t last = 0;
        for (const auto& [file, line] : groups) {
            SCOPED_TRACE(file);
            const std::size_t at = r.report.find("block group " + line);
            ASSERT_NE(at, std::string::npos) << r.report;
            EXPECT_GT(at, last);
            last = at;
            const BYTES descriptor = read_bytes(r.out + "/" + file + ".descriptor");
            const BYTES pages = read_bytes(r.out + "/" + file + ".pages");
            EXPECT_FALSE(descriptor.empty());
            EXPECT_FALSE(pages.empty());
            EXPECT_TRUE(holds(data, descriptor));
            EXPECT_TRUE(holds(data, pages));
        }
        // Every block the report lists as of no group is a bitfield of its
        // own: its frames are in the bitstream.
        const std::size_t list = r.report.find("blocks of no group, one bitfield each (routing 1): ");
        ASSERT_NE(list, std::string::npos);
        std::istringstream lines(r.report.substr(list));
        std::string line;
        std::getline(lines, line);
        const std::size_t count = std::stoul(line.substr(line.rfind(' ') + 1));
        if (!two_d) {
            EXPECT_GT(count, 0u);
        }
        for (std::size_t i = 0; i < count && std::getline(lines, line); ++i) {
            const std::string block = line.substr(2, line.find(" (") - 2);
            SCOPED_TRACE(block);
            EXPECT_TRUE(holds(data, read_bytes(r.out + "/frames/" + block + ".bin")));
        }
    }
    EXPECT_GE(sector, 1u);
}

TEST(FwDemo, CheckNamesEveryDifferingFileWithBothSums)
{
    const DEMO_RUN& r = demo_runs().front();
    ASSERT_EQ(r.status, 0) << r.report;
    const std::string out = test_dir::path("out");
    fs::copy(r.out, out, fs::copy_options::recursive);
    const std::string manifest = test_dir::path("outputs.sha256");
    std::string text;
    ASSERT_EQ(run(std::string("\"") + FW_RUN + "\" --manifest \"" + out + "\" \"" + manifest + "\"", text), 0) << text;
    ASSERT_EQ(run(std::string("\"") + FW_RUN + "\" --check \"" + manifest + "\" \"" + out + "\"", text), 0) << text;
    const std::string listed = read_text(manifest);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listed, m, std::regex("([0-9a-f]{64})  top\\.bin\n"))) << listed;
    const std::string old_sum = m[1];

    // One file changed, one removed, one added: each named, exit 1.
    std::ofstream(out + "/top.bin", std::ios::app) << "x";
    fs::remove(out + "/blocks.txt");
    std::ofstream(out + "/extra.bin") << "y";
    EXPECT_EQ(run(std::string("\"") + FW_RUN + "\" --check \"" + manifest + "\" \"" + out + "\"", text), 1);
    EXPECT_TRUE(std::regex_search(text, std::regex("top\\.bin: differs: manifest " + old_sum +
                                                   ", output (?!" + old_sum + ")[0-9a-f]{64}\n")))
        << text;
    EXPECT_NE(text.find("blocks.txt: missing (manifest "), std::string::npos) << text;
    EXPECT_NE(text.find("extra.bin: not in the manifest"), std::string::npos) << text;
    EXPECT_NE(text.find("3 file(s) differ"), std::string::npos) << text;

    // A malformed manifest line is refused by file and line.
    std::ofstream(manifest) << listed << "not a sum\n";
    EXPECT_EQ(run(std::string("\"") + FW_RUN + "\" --check \"" + manifest + "\" \"" + out + "\"", text), 1);
    EXPECT_NE(text.find("outputs.sha256:" + std::to_string(std::count(listed.begin(), listed.end(), '\n') + 1) +
                        ": expected \"<SHA-256>  <file>\""),
              std::string::npos)
        << text;
}
