// The PR masks assembler on the main road: the PR sample (varlo_pr.design)
// assembled end to end through assemble_to_bits writes the static MSF and
// each partition's PMSF and SMSF, reports one line per written file, hands
// the chip the files' hashes and nests its profiler bins under
// "assemble_pr_bits"; a second revision verified against the files and the
// SOF of a first run; and the report line of a base-revision record.
#include "bitforge/assembly_fixture.h"
#include "bitforge/regions/asm2_pr_assemble.h"
#include "bitforge/regions/asm2_pr_mask_files.h"
#include "bitmodel/asmm_instance.h"
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "knobfile/knobfile.h"
#include "partselect/partselect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> files_in(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
    return names;
}

// The PR sample's text (or another sample's) with `from` replaced by `to`
// (the builder-made variants).
std::string sample_variant(const std::string& from, const std::string& to,
                           const std::string& design = "varlo_pr.design")
{
    std::string text = read_bytes(sample_design(design));
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class PrAssemble : public SampleAssembly {
protected:
    // Loads the PR sample (or a variant's text, or another sample) with its
    // output in `directory`, ready for assemble_to_bits.
    void prepare(const std::string& directory, const std::string& text = "",
                 const std::string& design = "varlo_pr.design")
    {
        SetUp();
        if (text.empty())
            load_chip(design);
        else
            parse_chip(text);
        std::filesystem::create_directories(directory);
        m_chip->set_output_path(directory + "/varlo_pr.sof");
        EXPECT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
        m_device->setup_druvel();
        acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
        acf_set_value(1582, "ON");
        GEN_PROFILE_BINS::clear();
    }

    // The partitions' report lines.
    std::vector<std::string> report_lines()
    {
        auto& partitions = dynamic_cast<ASM2_IPR_PARTITIONS&>(m_chip->get_pr_partitions());
        const std::vector<std::string>* lines = partitions.get_report_lines();
        return lines ? *lines : std::vector<std::string>();
    }

    // Assembles the PR sample (or a variant) with its output in
    // `directory`; answers the report lines.
    std::vector<std::string> assemble_pr(const std::string& directory, const std::string& text = "")
    {
        prepare(directory, text);
        m_instance->assemble_to_bits(*m_chip, *m_device);
        return report_lines();
    }
};

TEST_F(PrAssemble, SampleWritesTheMaskFilesWithTheirReportLinesHashesAndBins)
{
    const std::string dir = scratch::scratch_dir() + "/run1";
    const int errors = msg_posted_error_count();
    const std::vector<std::string> lines = assemble_pr(dir);
    EXPECT_EQ(msg_posted_error_count(), errors);

    // top.u1.u2 has no vectors: no SMSF, no line for it; top.u2's record
    // asks for a CMSF. The child merge folds top.u1.u2's id into top.u1's.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"varlo_pr.static.msf", "top.u1.pmsf", "top.u1.smsf",
                                                   "top.u1.u2.pmsf", "top.u2.cmsf", "top.u2.smsf"}));
    const std::string full = std::filesystem::canonical(dir).string() + "/";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "; " + full + "varlo_pr.static.msf",
                         "PR bitstream ID = 0x3 0x5,Design hash = 1111AAAA ; " + full + "top.u1.pmsf",
                         "PR bitstream ID = 0x3 0x5 ; " + full + "top.u1.smsf",
                         "PR bitstream ID = 0x3,Design hash = 2222BBBB ; " + full + "top.u1.u2.pmsf",
                         "PR bitstream ID = 0x12,Design hash = 3333CCCC ; " + full + "top.u2.cmsf",
                         "PR bitstream ID = 0x12 ; " + full + "top.u2.smsf",
                     }));

    // Each written file leaves on the chip the hash of what a reader finds
    // in it: the PMSF and CMSF under their region's name, the MSF and SMSF
    // in write order.
    const HOST_CHIP::RECEIVED& received = m_chip->get_received();
    auto hash_of = [&](const std::string& name, bool pmsf) {
        std::unique_ptr<POF_ISECTORS> sections =
            asm2_pr_read_grid_sections(*m_type_device, FIO_PATH(dir + "/" + name), pmsf);
        EXPECT_TRUE(sections) << name;
        return sections ? asm2_pr_region_mask_hash(*sections) : std::string();
    };
    EXPECT_EQ(received.mask_hashes, (std::vector<std::string>{hash_of("varlo_pr.static.msf", false),
                                                              hash_of("top.u1.smsf", false),
                                                              hash_of("top.u2.smsf", false)}));
    EXPECT_EQ(received.region_mask_hashes,
              (std::vector<std::pair<std::string, std::string>>{{"top.u1", hash_of("top.u1.pmsf", true)},
                                                                {"top.u1.u2", hash_of("top.u1.u2.pmsf", true)},
                                                                {"top.u2", hash_of("top.u2.cmsf", true)}}));
    for (const auto& [name, hash] : received.region_mask_hashes) EXPECT_EQ(hash.size(), 96u) << name;

    // The bins of the PR road, nested under "assemble_pr_bits".
    std::vector<std::pair<std::string, std::string>> bins;
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records()) {
        if (r.tag != "ASM2") continue;
        if (r.parent == "assemble_pr_bits" || r.parent == "assemble_region_masks")
            bins.emplace_back(r.parent, r.name);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"assemble_pr_bits", "load_crf_bits"},
        {"assemble_pr_bits", "assemble_region_masks"},
        {"assemble_region_masks", "assemble_routing_masks"},
        {"assemble_pr_bits", "post_assemble_region_masks"},
        {"assemble_pr_bits", "verify_regions"},
        {"assemble_pr_bits", "write_files"},
    };
    EXPECT_EQ(bins, expected);

    // A second run writes byte-identical files.
    const std::string again = scratch::scratch_dir() + "/run2";
    assemble_pr(again);
    for (const std::string& name : files_in(dir)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_bytes(dir + "/" + name), read_bytes(again + "/" + name));
    }
}

// Skipped partitions, a base mask file and a bad partition name, over
// variants of the sample. The base mask file names no file: the
// verification is switched off by its knob.
TEST_F(PrAssemble, SkipBaseMaskFileAndBadName)
{
    const std::string root = scratch::scratch_dir();
    {
        SCOPED_TRACE("skip top.u1: no file and no line for it, top.u2 still gets its files");
        const std::vector<std::string> lines =
            assemble_pr(root + "/skip", sample_variant("debug_files: \"top_u1.debug\"",
                                                       "debug_files: \"top_u1.debug\" skip: true"));
        EXPECT_EQ(files_in(root + "/skip"),
                  (std::set<std::string>{"varlo_pr.static.msf", "top.u1.u2.pmsf", "top.u2.cmsf", "top.u2.smsf"}));
        EXPECT_EQ(lines.size(), 4u);
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("/top.u1.pmsf"), std::string::npos) << line;
            EXPECT_EQ(line.find("/top.u1.smsf"), std::string::npos) << line;
        }
    }
    {
        SCOPED_TRACE("a base mask file: the CMSF but no SMSF");
        prepare(root + "/base", sample_variant("debug_files: \"top_u2.debug\"",
                                               "debug_files: \"top_u2.debug\" base_mask_file: \"b.smsf\""));
        cfg_set_value("asm_pr_disable_mask_verification", "on");
        m_instance->assemble_to_bits(*m_chip, *m_device);
        cfg_set_value("asm_pr_disable_mask_verification", "off");
        const std::vector<std::string> lines = report_lines();
        EXPECT_EQ(files_in(root + "/base"), (std::set<std::string>{"varlo_pr.static.msf", "top.u1.pmsf", "top.u1.smsf",
                                                                   "top.u1.u2.pmsf", "top.u2.cmsf"}));
        EXPECT_EQ(lines.size(), 5u);
    }
    {
        SCOPED_TRACE("without the cmsf flag top.u2 gets a PMSF");
        assemble_pr(root + "/pmsf", sample_variant("cmsf: true", ""));
        EXPECT_EQ(files_in(root + "/pmsf"), (std::set<std::string>{"varlo_pr.static.msf", "top.u1.pmsf", "top.u1.smsf",
                                                                   "top.u1.u2.pmsf", "top.u2.pmsf", "top.u2.smsf"}));
    }
    {
        SCOPED_TRACE("a partition name with a separator: the internal error and no file at all");
        prepare(root + "/bad", sample_variant("name: \"top.u2\"", "name: \"top/u2\""));
        EXPECT_INTERNAL_ERROR(m_instance->assemble_to_bits(*m_chip, *m_device),
                              "Partition name \"top/u2\" cannot be used as a mask file name");
        EXPECT_TRUE(files_in(root + "/bad").empty());
        EXPECT_TRUE(report_lines().empty());
    }
}

// What can stop the writing is refused before the first file is written:
// a partition name too long for a file name, a partition with security
// data whose record lacks its prpof_hash.
TEST_F(PrAssemble, RefusalsComeBeforeAnyFileIsWritten)
{
    const std::string root = scratch::scratch_dir();
    const std::string long_name(300, 'x');
    const struct {
        const char* what;
        std::string from, to, error;
    } cases[] = {
        {"a name of 300 bytes", "name: \"top.u1.u2\"", "name: \"" + long_name + "\"",
         "Partition name \"" + long_name.substr(0, 64) + "... (300 bytes)\" cannot be used as a mask file name: the "
         "file name " + long_name.substr(0, 64) + "... (305 bytes) would be longer than 255 bytes"},
        {"no prpof_hash for top.u1", "prpof_hash: \"c0ffee01\"", "",
         "Partition top.u1 holds PR security data, but its revision record has no prpof_hash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = root + "/" + std::to_string(&c - cases);
        prepare(dir, sample_variant(c.from, c.to));
        EXPECT_INTERNAL_ERROR(m_instance->assemble_to_bits(*m_chip, *m_device), c.error);
        EXPECT_TRUE(files_in(dir).empty());
        EXPECT_TRUE(report_lines().empty());
        EXPECT_TRUE(m_chip->get_received().mask_hashes.empty());
    }
}

// Without PR masks the assembler returns at once: nothing is written and
// no line is added.
TEST_F(PrAssemble, NullMasksWriteNothing)
{
    const std::string dir = scratch::scratch_dir() + "/none";
    prepare(dir);
    std::unique_ptr<ASM2_IMASKS_ASSEMBLE> assembler(asm2_pr_masks_assemble_new(m_instance->get_asmm_instance(), nullptr));
    assembler->assemble(m_chip->get_dbcm_chip(), m_chip->get_dbcm_device(), *m_device, m_chip->get_pr_partitions(),
                        nullptr);
    EXPECT_TRUE(files_in(dir).empty());
    EXPECT_TRUE(report_lines().empty());
    EXPECT_TRUE(m_chip->get_received().mask_hashes.empty());
}

// A second revision against the files and the SOF of a first run (the
// base revision of every record, top.u2 recompiled).
class PrBaseRevision : public PrAssemble {
protected:
    // Run 1: the sample's mask files and its SOF in `directory`; the SOF.
    std::string write_base(const std::string& directory)
    {
        assemble_pr(directory);
        const std::string sof = directory + "/varlo_pr.sof";
        EXPECT_TRUE(m_device->write(FIO_PATH(sof)));
        return sof;
    }

    // Assembles a second run (a sample, or a variant's text) against the
    // base SOF with top.u2 recompiled, its output in `directory`; the
    // messages it recorded.
    std::vector<MSG_RECORD> assemble_against(const std::string& base_sof, const std::string& directory,
                                             const std::string& text, const std::string& design)
    {
        prepare(directory, text, design);
        m_chip->set_base_revision(base_sof, {"top.u2"});
        msg_clear_recorded();
        m_instance->assemble_to_bits(*m_chip, *m_device);
        return msg_recorded_messages();
    }

    static std::size_t count(const std::vector<MSG_RECORD>& messages, int id)
    {
        return static_cast<std::size_t>(
            std::count_if(messages.begin(), messages.end(), [id](const MSG_RECORD& m) { return m.id == id; }));
    }
};

TEST_F(PrBaseRevision, SecondRevisionVerifiesAndAChangedStaticRegionDoesNot)
{
    const std::string root = scratch::scratch_dir();
    const std::string base = write_base(root + "/base");
    const std::string base_dir = std::filesystem::canonical(root + "/base").string() + "/";
    {
        SCOPED_TRACE("varlo_pr_rev2 (top.u2 changed): verified, the PMSFs and the CMSF written, no SMSF");
        const std::vector<MSG_RECORD> messages =
            assemble_against(base, root + "/rev2", "", "varlo_pr_rev2.design");
        EXPECT_EQ(msg_posted_error_count(), 0);
        EXPECT_EQ(count(messages, 18938), 1u);  // the static region's base mask file
        EXPECT_EQ(count(messages, 18936), 3u);  // one per partition
        EXPECT_EQ(count(messages, 18937), 1u);  // the base SOF, preserved by all but top.u2
        for (const MSG_RECORD& m : messages) {
            if (m.id == 18937) {
                EXPECT_NE(m.text.find("root, top.u1, top.u1.u2"), std::string::npos) << m.text;
            }
            if (m.id == 18936 && m.text.find("top.u2") != std::string::npos) {
                EXPECT_NE(m.text.find(base_dir + "top.u2.cmsf"), std::string::npos) << m.text;
            }
        }
        // A record with a base mask file gets no SMSF.
        EXPECT_EQ(files_in(root + "/rev2"), (std::set<std::string>{"varlo_pr.static.msf", "top.u1.pmsf",
                                                                   "top.u1.u2.pmsf", "top.u2.cmsf"}));
        EXPECT_EQ(report_lines().size(), 4u);
    }
    // A static-region block's attribute changed: the preserved logic
    // differs from the base SOF.
    const std::string changed = sample_variant("bits: \"10101010\"", "bits: \"10101011\"");
    {
        SCOPED_TRACE("a changed static-region attribute: 16026, no mask file, the SOF still written");
        const std::vector<MSG_RECORD> messages = assemble_against(base, root + "/changed", changed, "");
        EXPECT_GE(count(messages, 16026), 1u);
        EXPECT_GT(msg_posted_error_count(), 0);
        EXPECT_TRUE(files_in(root + "/changed").empty());
        EXPECT_TRUE(report_lines().empty());
        EXPECT_TRUE(m_device->write(FIO_PATH(root + "/changed/varlo_pr.sof")));
        EXPECT_EQ(files_in(root + "/changed"), std::set<std::string>{"varlo_pr.sof"});
    }
    {
        SCOPED_TRACE("the same with asm_pr_disable_mask_verification: the files written");
        prepare(root + "/unverified", changed);
        m_chip->set_base_revision(base, {"top.u2"});
        cfg_set_value("asm_pr_disable_mask_verification", "on");
        msg_clear_recorded();
        m_instance->assemble_to_bits(*m_chip, *m_device);
        cfg_set_value("asm_pr_disable_mask_verification", "off");
        EXPECT_EQ(msg_posted_error_count(), 0);
        EXPECT_EQ(count(msg_recorded_messages(), 16026), 0u);
        EXPECT_EQ(files_in(root + "/unverified"), (std::set<std::string>{"varlo_pr.static.msf", "top.u1.pmsf",
                                                                         "top.u1.u2.pmsf", "top.u2.cmsf"}));
    }
}

// A type factory without a symbol table, over the sample's: the PR masks
// assembler cannot be made over it.
class NO_SYMBOLS_FACTORY final : public ASMMDB_ITYPE_FACTORY {
public:
    explicit NO_SYMBOLS_FACTORY(ASMMDB_ITYPE_FACTORY& real) : m_real(real) {}
    const ASMMDB_SYMBOLS* get_symbols() const override { return nullptr; }
    const ASMMDB_ITYPE_BLOCKS& get_block_types() const override { return m_real.get_block_types(); }
    const ASMMDB_ITYPE_DEVICES& get_device_types() const override { return m_real.get_device_types(); }
    const ASMMDB_ITYPE_DEVICE* get_device_type(ASMMDB_SYMBOL device) const override
    {
        return m_real.get_device_type(device);
    }
    ASMMDB_SYMBOL get_family() const override { return m_real.get_family(); }
    ASMMDB_SYMBOL get_family(const char* device_name) const override { return m_real.get_family(device_name); }

private:
    ASMMDB_ITYPE_FACTORY& m_real;
};

class NO_SYMBOLS_INSTANCE final : public ASMM_IINSTANCE {
public:
    NO_SYMBOLS_INSTANCE(ASMM_IINSTANCE& real) : m_real(real), m_factory(real.get_type_factory()) {}
    ASMMDB_ITYPE_FACTORY& get_type_factory() override { return m_factory; }
    ASMM_IASSEMBLER& get_assembler() override { return m_real.get_assembler(); }
    ASMM_IVALUE_FACTORY& get_value_factory() override { return m_real.get_value_factory(); }

private:
    ASMM_IINSTANCE& m_real;
    NO_SYMBOLS_FACTORY m_factory;
};

TEST_F(PrAssemble, MissingSymbolTableIsAnInternalError)
{
    NO_SYMBOLS_INSTANCE instance(m_instance->get_asmm_instance());
    EXPECT_INTERNAL_ERROR(delete asm2_pr_masks_assemble_new(instance, nullptr), "m_symbols != NULL");
}

TEST(PrAssembleReportLine, IdentifiersTextAndHash)
{
    struct CASE {
        std::vector<std::uint64_t> ids;
        std::string text;
        std::string hash;
        bool with_hash;
        std::string line;
    } cases[] = {
        {{0x1A2B}, "", std::string("\x0F\xA0", 2), true, "PR bitstream ID = 0x1a2b,Design hash = 0FA0"},
        {{0x1A2B}, "", std::string("\x0F\xA0", 2), false, "PR bitstream ID = 0x1a2b"},
        {{0xFFFFFFFF00000012ull}, "", "", true, "PR bitstream ID = 0x12"},
        {{0x10, 0x20}, "", "", true, "PR bitstream ID = 0x10 0x20"},
        {{0x10, 0xFFFFFFFF00000020ull}, "", "", true, "PR bitstream ID = 0x10 0xffffffff00000020"},
        {{}, "user id", "", true, "PR bitstream ID = user id"},
    };
    for (const CASE& c : cases) {
        ASM2_BASE_REVISION record;
        record.pr_bitstream_ids = c.ids;
        record.pr_bitstream_id_text = c.text;
        record.design_hash = c.hash;
        EXPECT_EQ(ASM2_PR_ASSEMBLE::report_line(record, c.with_hash), c.line);
    }
}

}  // namespace
