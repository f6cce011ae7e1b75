// Generated designs with regions (tools/synthetic): a design with PR
// partitions assembles through the PR road and writes its mask files, the
// same from the text and the binary form; a design with ASD regions loads
// with its region set.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "common/scratch_files.h"
#include "coreshare/coreshare.h"
#include "hostprog/host_chip.h"
#include "noticeboard/noticeboard.h"
#include "tools/synthetic/synthetic_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Drives generated designs through assembly and compares what lands on disk, what the profiler
// recorded and what the partitions report. One helper generates, activates, loads and assembles a
// design under its own root folder. The partition test runs it for the text and the binary form
// and compares the two output folders byte for byte. The other tests stop earlier, at loading the
// design or at the generator's refusal of a region count. The profiler bins are shared static
// state, so they must be read before the next assembly clears them.
std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files of a folder by name, with their bytes.
std::map<std::string, std::string> files_in(const std::string& directory)
{
    std::map<std::string, std::string> files;
    // The iterator gives no fixed order and throws if the folder is missing; the map sorts by
    // name, so two folders compare equal only when both names and bytes match.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename()] = read_bytes(entry.path());
    return files;
}

// Two rows by three columns give 6 sectors, the number the region counts below are measured
// against.
SYNTHETIC_SIZE small_size()
{
    SYNTHETIC_SIZE size;
    size.rows = 2;
    size.columns = 3;
    size.blocks = 8;
    size.attributes = 4;
    return size;
}

// Generates the design of `size` under `root`, loads it and assembles it
// with its output in `root`/out; answers the partitions' report lines.
std::vector<std::string> assemble_generated(const std::string& root, const SYNTHETIC_SIZE& size)
{
    std::string error;
    EXPECT_TRUE(synthetic_write(root, size, error)) << error;
    ASMMDB_ITYPE_FACTORY* factory = synthetic_activate(root, error);
    EXPECT_NE(factory, nullptr) << error;
    std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(synthetic_design_path(root, size.binary), error);
    EXPECT_TRUE(chip) << error;
    // The EXPECT checks above record a failure but do not stop, so this return keeps null pointers
    // from being dereferenced below.
    if (!factory || !chip) return {};
    std::filesystem::create_directories(root + "/out");
    chip->set_output_path(root + "/out/syn.sof");
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, "synf1"));
    std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
    device->set_project(chip.get());
    device->setup_druvel();
    std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*factory));
    // Drops earlier records, so the caller sees the bins of this run alone.
    GEN_PROFILE_BINS::clear();
    instance->assemble_to_bits(*chip, *device);
    device->write(FIO_PATH(root + "/out/syn.sof"));
    // The reference cast throws std::bad_cast if the partitions are of another type.
    const std::vector<std::string>* lines =
        dynamic_cast<ASM2_IPR_PARTITIONS&>(chip->get_pr_partitions()).get_report_lines();
    // Returns a copy because the chip that supplied the lines is destroyed on return; a null list
    // becomes an empty one.
    return lines ? *lines : std::vector<std::string>();
}

TEST(GeneratedRegions, PartitionsAssembleThroughThePrRoadAndWriteTheirMaskFiles)
{
    // The count is compared with this starting value, so errors posted by earlier tests do not
    // matter.
    const int errors = msg_posted_error_count();
    SYNTHETIC_SIZE size = small_size();
    size.partitions = 2;
    const std::string text_root = scratch::scratch_dir() + "/pr_text";
    const std::vector<std::string> lines = assemble_generated(text_root, size);
    EXPECT_EQ(msg_posted_error_count(), errors);

    // The region passes ran, and every written file has its line.
    std::vector<std::string> phases;
    // Keeps the direct children of the PR step, in record order, leaving out the CRF load that
    // also runs there.
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records())
        if (r.tag == "ASM2" && r.parent == "assemble_pr_bits" && r.name != "load_crf_bits") phases.push_back(r.name);
    EXPECT_EQ(phases, (std::vector<std::string>{"assemble_region_masks", "post_assemble_region_masks", "verify_regions",
                                                "write_files"}));
    const std::map<std::string, std::string> files = files_in(text_root + "/out");
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) {
        names.insert(name);
        EXPECT_FALSE(bytes.empty()) << name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"syn.sof", "syn.static.msf", "top.p1.pmsf", "top.p1.smsf", "top.p2.pmsf",
                                            "top.p2.smsf"}));
    // The report lines carry resolved absolute paths, so symbolic links in the scratch folder are
    // resolved here too.
    const std::string full = std::filesystem::canonical(text_root + "/out").string() + "/";
    // The SOF has no line, the static mask has nothing before the semicolon, and the design hash
    // appears for pmsf files but not for smsf files.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "; " + full + "syn.static.msf",
                         "PR bitstream ID = 0x1,Design hash = 5A5A0001 ; " + full + "top.p1.pmsf",
                         "PR bitstream ID = 0x1 ; " + full + "top.p1.smsf",
                         "PR bitstream ID = 0x2,Design hash = 5A5A0002 ; " + full + "top.p2.pmsf",
                         "PR bitstream ID = 0x2 ; " + full + "top.p2.smsf",
                     }));

    // The binary form of the same design gives the same files.
    size.binary = true;
    const std::string binary_root = scratch::scratch_dir() + "/pr_binary";
    // The returned lines are ignored because they contain this root's path and could not equal the
    // text run's.
    assemble_generated(binary_root, size);
    EXPECT_EQ(files_in(binary_root + "/out"), files);
    EXPECT_EQ(msg_posted_error_count(), errors);
}

TEST(GeneratedRegions, AsdRegionsLoadWithTheirRegionSet)
{
    SYNTHETIC_SIZE size = small_size();
    size.asd_regions = 3;
    const std::string root = scratch::scratch_dir() + "/asd";
    std::string error;
    ASSERT_TRUE(synthetic_write(root, size, error)) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/14nm/syn/smh_meta.pb"));
    ASSERT_NE(synthetic_activate(root, error), nullptr) << error;
    std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(synthetic_design_path(root), error);
    ASSERT_TRUE(chip) << error;
    // The root region and regions 1 to 3, each over its own sectors.
    const ASM2_IPARTITIONS& asd = chip->get_asd_partitions();
    // Three requested regions plus the root make 4; a wrong count stops the test before the names
    // are indexed.
    ASSERT_EQ(asd.get_nregions(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(asd.get_partition_name(i), i == 0 ? "root" : std::to_string(i));
    EXPECT_EQ(chip->get_pr_partitions().get_nregions(), 0);
}

TEST(GeneratedRegions, RegionCountsNeedSectorsOfTheirOwn)
{
    struct CASE {
        // Six regions on 6 sectors are already refused, for either kind.
        std::uint32_t partitions, asd_regions;
    } cases[] = {{6, 0}, {0, 6}};
    for (const CASE& c : cases) {
        SYNTHETIC_SIZE size = small_size();  // 6 sectors
        size.partitions = c.partitions;
        size.asd_regions = c.asd_regions;
        std::string error;
        EXPECT_FALSE(synthetic_write(scratch::scratch_dir() + "/too_many", size, error));
        EXPECT_NE(error.find("needs a sector of its own"), std::string::npos) << error;
    }
    SYNTHETIC_SIZE size;
    size.rows = 8;
    size.columns = 8;
    // With 64 sectors there is room for 33 regions, so this refusal does not come from a shortage
    // of sectors; the error text is left unchecked.
    size.asd_regions = 33;
    std::string error;
    EXPECT_FALSE(synthetic_write(scratch::scratch_dir() + "/too_many", size, error));
}

}  // namespace
