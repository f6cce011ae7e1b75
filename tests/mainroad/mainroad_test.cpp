// The main road end to end: the sample assembled through
// bitforge_create_iinstance and assemble_to_bits, the SOF written and read
// back, its bits, sections and CRAM hash checked against values worked out
// here from the sample's database and design; and serial and parallel runs
// (the sample and generated designs) giving byte-identical SOF files.
#include "bitforge/assembly_fixture.h"
#include "bitforge/asm2_statistics.h"
#include "common/scratch_files.h"
#include "coreshare/coreshare.h"
#include "partselect/partselect.h"
#include "tools/synthetic/synthetic_host.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha256_hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

class MainRoad : public SampleAssembly {
protected:
    // Assembles the sample with a processor budget of `threads` and writes
    // the SOF; returns its path.
    std::string assemble_sample(int threads, const std::string& name)
    {
        SetUp();
        load_chip();
        EXPECT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
        m_device->setup_druvel();
        acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
        acf_set_value(1582, "ON");
        PUT_PROCESSOR_MANAGER::set_budget(threads);
        m_instance->assemble_to_bits(*m_chip, *m_device);
        PUT_PROCESSOR_MANAGER::reset_budget();
        const std::string path = scratch::scratch_dir() + "/" + name;
        m_device->write(FIO_PATH(path));
        return path;
    }
};

bool bit_of(const POF_ISECTION& section, std::uint32_t position)
{
    return (section.get_data()[position / 8] >> (position % 8)) & 1;
}

}  // namespace

TEST_F(MainRoad, SampleSofHoldsTheAssembledBitsSectionsAndHashes)
{
    const std::string path = assemble_sample(0, "sample.sof");
    const HOST_CHIP::RECEIVED received = m_chip->get_received();

    std::unique_ptr<ASM2_IDEVICE> reloaded(m_type_device->create_device());
    reloaded->load(FIO_PATH(path));
    POF_ISECTORS& sectors = *reloaded->get_sectors();

    // CORE_0_0.lab_0 sits at CRAM addresses 0..11, data bits 0..3 (add width
    // 64, so flat = address + 64 x data bit). mode "on": lab_en (0, 0) = 1,
    // lab_byp (data 1) = 0; clk_inv "true" drives the inverted clk_inv_n
    // (data 2) to 0; lut_mask "10101010" puts lut<i> at address 4 + i, data 1.
    const POF_ISECTIONS* core = sectors.get_sector_by_id(POF_SECTOR_TYPE::CORE, 0, 0, "N/A");
    ASSERT_NE(core, nullptr);
    const POF_ISECTION& cram = *core->get_section_by_kind(POF_SECTION_KIND::CRAM);
    EXPECT_TRUE(bit_of(cram, 0));
    EXPECT_FALSE(bit_of(cram, 64));
    EXPECT_FALSE(bit_of(cram, 128));
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bit_of(cram, 64 + 4 + i), i % 2 == 1) << "lut" << i;

    // The two records of the run travel in the SOF with the store's bytes.
    for (const char* name : {"PROGRAMMING_SEQUENCE", "ACR_CONFIGURATION"}) {
        const auto in_store = entries(name);
        ASSERT_EQ(in_store.size(), 1u) << name;
        bool found = false;
        const POF_IVSECTIONS& vsections = sectors.get_vsections();
        for (std::uint64_t i = 0; i < vsections.size(); ++i)
            if (vsections.get(i).get_name() == name) {
                found = true;
                EXPECT_EQ(vsections.get(i).get_data(), in_store[0]->data) << name;
            }
        EXPECT_TRUE(found) << name;
    }

    // The CRAM hash: SHA-256 over the CRAM sections of the core sectors, in
    // sector order, lower-case hexadecimal.
    std::string core_cram;
    for (int i = 0; i < sectors.get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *sectors.get_sector(i);
        if (sector.get_id().get_sector_type() != POF_SECTOR_TYPE::CORE) continue;
        const POF_ISECTION* section = sector.get_section_by_kind(POF_SECTION_KIND::CRAM);
        if (section) core_cram.append(reinterpret_cast<const char*>(section->get_data()), section->get_num_bytes());
    }
    ASSERT_TRUE(received.cram_hash.has_value());
    EXPECT_EQ(*received.cram_hash, sha256_hex(core_cram));
    EXPECT_TRUE(received.cvp_hash.has_value());
    EXPECT_TRUE(received.io_hash.has_value());

    const auto& rows = static_cast<ASM2_STATISTICS*>(asm2_get_istatistics())->get_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "bcm");
    EXPECT_GT(rows[0].blocks, 0);
}

TEST_F(MainRoad, SampleSerialAndParallelSofAreByteIdentical)
{
    const std::string serial = read_bytes(assemble_sample(1, "serial.sof"));
    const std::string parallel = read_bytes(assemble_sample(8, "parallel.sof"));
    EXPECT_FALSE(serial.empty());
    EXPECT_EQ(serial, parallel);
}

// Generated designs of 4,000 blocks, assembled with one thread and then
// with eight: a grid of 20 sectors, each listed once; and one sector whose
// blocks are dealt out to 8 sector entries, all but the first named by an
// instance uid of the sector. Its entries are one task (one bit-model
// sector, one writer); were they eight, their writes to shared bytes would
// race and drop bits in some runs only, hence the repeated parallel runs.
TEST(MainRoadGenerated, SerialAndParallelSofAreByteIdentical)
{
    struct CASE {
        const char* name;
        std::uint32_t rows, columns, blocks, attributes, entries;
        int parallel_runs;
    } cases[] = {{"grid", 4, 5, 200, 16, 1, 1}, {"entries", 1, 1, 4000, 4, 8, 100}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = scratch::scratch_dir() + "/" + c.name;
        SYNTHETIC_SIZE size;
        size.rows = c.rows;
        size.columns = c.columns;
        size.blocks = c.blocks;
        size.attributes = c.attributes;
        size.entries = c.entries;
        std::string error;
        ASSERT_TRUE(synthetic_write(root, size, error)) << error;

        ASMMDB_ITYPE_FACTORY* factory = synthetic_activate(root, error);
        ASSERT_NE(factory, nullptr) << error;
        std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(synthetic_design_path(root), error);
        ASSERT_TRUE(chip) << error;
        std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, "synf1"));

        auto assemble = [&](int threads, const std::string& name) {
            std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
            device->set_project(chip.get());
            device->setup_druvel();
            std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*factory));
            PUT_PROCESSOR_MANAGER::set_budget(threads);
            instance->assemble_to_bits(*chip, *device);
            PUT_PROCESSOR_MANAGER::reset_budget();
            const auto& rows = static_cast<ASM2_STATISTICS*>(asm2_get_istatistics())->get_rows();
            EXPECT_EQ(rows.at(0).blocks, 4000);
            EXPECT_EQ(rows.at(0).attributes, 4000 * static_cast<std::int32_t>(c.attributes));
            const std::string path = root + "/" + name;
            device->write(FIO_PATH(path));
            return read_bytes(path);
        };
        const std::string serial = assemble(1, "serial.sof");
        EXPECT_FALSE(serial.empty());
        int differing = 0;
        for (int run = 0; run < c.parallel_runs; ++run)
            if (assemble(8, "parallel.sof") != serial) ++differing;
        EXPECT_EQ(differing, 0) << "parallel runs out of " << c.parallel_runs << " differ from the serial run";
    }
}

// The region samples on the main road: the PR sample on VX100F25A1 and the
// ASD sample on the Teskar part TK6F20A, with the device's SOF layout,
// programming sequence and register tables. Each makes one bit listener in
// "pre_assemble" and loads the CRF bits inside "load_crf_bits" of each masks
// step. The PR sample assembles through the PR masks step, the ASD sample
// through the ASD masks step (its PR step returns first, having no PR
// regions).
// The main sample makes no listener.
TEST(MainRoadRegionSamples, ListenerAndMasksStepsOfEachKind)
{
    struct CASE {
        const char* design;
        const char* part;
        const char* device;
        const char* stop;  // null: assembles
        int crf_loads;
        std::vector<std::string> post_bins;  // children of post_assemble, in order
    } cases[] = {
        {"varlo_sample.design", "VX100F25A1", "vx100", nullptr, 0, {"assemble_vsections_bits"}},
        {"varlo_pr.design", "VX100F25A1", "vx100", nullptr, 2,
         {"assemble_pr_bits", "assemble_asd_bits", "assemble_vsections_bits"}},
        {"teskar_asd.design", "TK6F20A", "tk6", nullptr, 2,
         {"assemble_pr_bits", "assemble_asd_bits", "assemble_vsections_bits"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.design);
        ASMMDB_ITYPE_FACTORY* factory = register_sample_ddb()->get_type_factory(c.device);
        ASSERT_NE(factory, nullptr);
        ASSERT_TRUE(DMGR_UTILITY::set_current_part(c.part));
        std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, stl_tolower(c.part).c_str()));
        std::string error;
        std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(sample_design(c.design), error);
        ASSERT_TRUE(chip) << error;
        chip->set_output_path(scratch::scratch_dir() + "/" + c.device + ".sof");
        std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
        device->set_project(chip.get());
        device->setup_druvel();
        acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
        acf_set_value(1582, "ON");
        std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*factory));
        GEN_PROFILE_BINS::clear();
        PUT_PROCESSOR_MANAGER::set_budget(8);
        const int errors = msg_posted_error_count();
        if (c.stop)
            EXPECT_INTERNAL_ERROR(instance->assemble_to_bits(*chip, *device), c.stop);
        else
            instance->assemble_to_bits(*chip, *device);
        PUT_PROCESSOR_MANAGER::reset_budget();
        EXPECT_EQ(chip->get_received().crf_loads, c.crf_loads);

        // The bins: the masks steps under post_assemble, "load_crf_bits" in each.
        std::vector<std::string> post;
        int loads = 0;
        for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records()) {
            if (r.tag != "ASM2") continue;
            if (r.parent == "post_assemble" && r.name != "assemble_hashes") post.push_back(r.name);
            if (r.name == "load_crf_bits") {
                EXPECT_TRUE(r.parent == "assemble_pr_bits" || r.parent == "assemble_asd_bits") << r.parent;
                ++loads;
            }
        }
        EXPECT_EQ(post, c.post_bins);
        EXPECT_EQ(loads, c.crf_loads);
        if (c.stop) continue;
        EXPECT_EQ(msg_posted_error_count(), errors);
        const std::string path = scratch::scratch_dir() + "/" + c.device + ".sof";
        EXPECT_TRUE(device->write(FIO_PATH(path)));
    }
}
