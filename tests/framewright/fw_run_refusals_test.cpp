// fw_run refusing what it cannot run, end to end: run-file values that do
// not fit the loaded data, unreadable firmware files, manifests that are
// no manifests, files --manifest may not write over, damaged records of
// an earlier run, the form without a
// run description on a data set whose blocks need inputs, family and
// device data that do not belong together, inputs that are no files, and
// manifests beside a run that holds the output folder.
// Every refusal
// exits with 1 and leaves the output folder as it was; a run that succeeds
// leaves it holding its own outputs.
#include "common/other_user.h"
#include "common/run_program.h"
#include "common/test_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string k_samples = FW_SAMPLES_DIR;

using run_program::read_text;
using run_program::RUN_RESULT;

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// fw_run with the arguments, its output and its exit code.
RUN_RESULT fw_run(const std::vector<std::string>& args) { return run_program::run(FW_RUN, args); }

// fw_run as the user `uid` (its groups as setpriv's option `groups` sets
// them), the test case's folders opened to that user. Takes root.
RUN_RESULT fw_run_as(uid_t uid, const std::string& groups, const std::vector<std::string>& args)
{
    for (const fs::path& p : {test_dir::here().parent_path(), test_dir::here()})
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    std::vector<std::string> command = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), groups,
                                        FW_RUN};
    command.insert(command.end(), args.begin(), args.end());
    return run_program::run("setpriv", command);
}

// A sample run file made runnable from the test's folder: its paths
// absolute.
std::string sample_run_text(const std::string& name)
{
    const std::string folder = fs::path(k_samples + "/pcf/" + name).parent_path().string();
    std::string text = read_text(k_samples + "/pcf/" + name);
    const auto absolute = [&](const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    absolute("family: \"", "family: \"" + folder + "/");
    absolute("device: \"", "device: \"" + folder + "/");
    absolute("path: \"../../firmware/", "path: \"" + k_samples + "/firmware/");
    return text;
}

// The 1-based line of the first occurrence of `what` in `text`.
int line_of(const std::string& text, const std::string& what)
{
    const std::size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// The files under a folder with their bytes.
std::map<std::string, std::string> folder_files(const std::string& dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files[fs::relative(it->path(), dir).string()] = read_text(it->path().string());
    return files;
}

// Nothing but the expected entries in the test's folder: no staging
// folder left behind.
std::vector<std::string> folder_names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Run-file values that parse but do not fit the loaded data: refused with
// "<run file>:<line>: <message>" naming the field and the bound, before
// anything is generated.
TEST(FwRunRefusals, RunFileValuesBoundedByTheLoadedData)
{
    const std::string vl5 = sample_run_text("varlo/vl5_run.txtpb");
    const std::string vl4 = sample_run_text("varlo/vl4_run.txtpb");
    const std::string pxr = sample_run_text("pellix/pxr4_run.txtpb");
    const std::string brenic = sample_run_text("brenic/brenic3_run.txtpb");
    write_text(test_dir::path("f.bin"), "123\n");
    const std::string hip_span = "block_address_section { start_address: 16 data_length: 4 programming_sequence: 0 }";
    const struct {
        const char* what;
        const std::string& base;
        std::string from;
        std::string to;
        std::string message;  // after "<run file>:<line of `to`, plus `shift`>: "
        int shift = 0;
        bool prefix = false;  // `message` starts the line (its bound's source left out)
    } cases[] = {
        {"a firmware area of 4 GiB", vl5, "value: [69632, 2048]", "value: [4294967295, 4294967295]",
         "manager parameter fw_sizes: entry 0 of 4294967295 bytes exceeds the firmware area limit of 16777216 bytes"},
        {"chunks of one byte", vl5, "name: \"fw_chunk_size\" value: 8192", "name: \"fw_chunk_size\" value: 1",
         "manager parameter fw_chunk_size: 1 bytes cut fw_sizes entry 0 of 69632 bytes into 69632 chunks, more "
         "than 65536"},
        {"one area for two files", vl5, "value: [69632, 2048]", "value: [69632]",
         "CNT_FW: fw_sizes has 1 entries: the block's firmware file 1 (" + k_samples +
             "/firmware/cnt_fw.rom) needs one"},
        {"a firmware file of no known format", vl5, "\"" + k_samples + "/firmware/cnt_fw.rom\"", "\"f.bin\"",
         "CNT_FW: firmware file " + test_dir::path("f.bin") + ": the extension must be hex, ihex or rom"},
        {"a transceiver firmware of no ihex", vl5, "firmware/xcvr_phy.ihex\" }", "firmware/cnt_fw.rom\" }  # PHY",
         "PHY_CAL: firmware file " + k_samples + "/firmware/cnt_fw.rom: the extension must be hex or ihex"},
        {"a bus-chain pattern of 2^26 bits", vl5, "pattern { seed: 1 bits: 80 }", "pattern { seed: 1 bits: 67108864 }",
         "SECTOR_ARRAY (0, 0) BBUS: BBUS user data of 67108864 bits: the block takes exactly 80 bits (its 3 chains "
         "of BBUS_CHAIN_SIZES, each from a byte boundary)"},
        {"a CRAM image one bit short", vl5, "pattern { seed: 31 bits: 2048 }", "pattern { seed: 31 bits: 2047 }",
         "SECTOR_ARRAY (0, 0) CRAM: CRAM user data of 2047 bits: the block takes exactly 2048 bits (32 rows of 64 "
         "bits)"},
        {"a sequence start of 2^31 - 1", vl5, hip_span,
         "block_address_section { start_address: 2147483647 data_length: 4 programming_sequence: 0 }",
         "IO_ARRAY (0, 0) HIP_AVMM: start_address 2147483647, data_length 4: the words end at byte 8589934604, past "
         "the 1024 bytes of the AVMM user data"},
        {"a negative sequence start", vl5, hip_span,
         "block_address_section { start_address: -5 data_length: 4 programming_sequence: 0 }",
         "IO_ARRAY (0, 0) HIP_AVMM: start_address -5, data_length 4: word counts cannot be negative"},
        {"a negative sequence length", vl5, hip_span,
         "block_address_section { start_address: 16 data_length: -1 programming_sequence: 0 }",
         "IO_ARRAY (0, 0) HIP_AVMM: start_address 16, data_length -1: word counts cannot be negative"},
        {"a sequence end that overflows 32 bits", vl5, hip_span,
         "block_address_section { start_address: 2147483647 data_length: 2147483647 programming_sequence: 0 }",
         "IO_ARRAY (0, 0) HIP_AVMM: start_address 2147483647, data_length 2147483647: the words end at byte "
         "17179869176, past the 1024 bytes of the AVMM user data"},
        {"a MOZ marker of another command", vl5,
         "block_address_section { start_address: -1 data_length: -1 programming_sequence: -100 }",
         "block_address_section { start_address: -1 data_length: -1 programming_sequence: -7 }",
         "IO_ARRAY (0, 0) HIP_AVMM: the marker (-1, -1) takes programming_sequence -100 or -50, not -7"},
        {"a NoC instance missing from the sequence", vl5, "block { block_name: \"nocjq8_hps_fn\"",
         "block { block_name: \"nocjq8_hps_fnX\"",
         "HNOC_ARRAY (0, 0) HNOC_AVMM: the programming sequence has no AVMM section with a top offset for "
         "nocjq8_hps_fn",
         -1},  // the sequence's own line
        {"register-scan sizes past the image", vl5, "custom_frame_size: [1024, 1024, 952]",
         "custom_frame_size: [1024, 1024, 1952]",
         "SECTOR_ARRAY (1, 1) REGSCAN: the custom frame sizes add up to 4000 bytes by frame 2, past the 3000 bytes "
         "of the REGSCAN user data"},
        {"BRAM chunks past the image", vl5, "custom_frame_size: [512, 1000, 100]",
         "custom_frame_size: [512, 1000, 100, 4000]",
         "IO_ARRAY (0, 0) BRAM: chunk of 4000 words: a chunk holds 1 to 3584 words"},
        {"an ERAM image one bit short", vl5, "pattern { seed: 41 bits: 81312 }", "pattern { seed: 41 bits: 81311 }",
         "SECTOR_ARRAY (0, 0) ERAM: ERAM user data of 81311 bits: the block takes exactly 81312 bits (", 0, true},
        {"CSR chains one byte long", vl5, "pattern { seed: 21 bits: 152 }", "pattern { seed: 21 bits: 160 }",
         "IO_ARRAY (0, 0) IO_CSR: CSR user data of 160 bits: the block takes exactly 19 bytes (", 0, true},
        {"HVIO chains one byte long", vl5, "pattern { seed: 22 bits: 624 }", "pattern { seed: 22 bits: 632 }",
         "IO_ARRAY (0, 0) HVIO_BBUS: CSR user data of 632 bits: the block takes exactly 78 bytes (", 0, true},
        {"UIB chains one bit long", vl5, "pattern { seed: 23 bits: 120 }", "pattern { seed: 23 bits: 121 }",
         "UIB_ARRAY (0, 0) UIB_CSR: CSR user data of 121 bits: the block takes exactly ", 0, true},
        {"an MMR image short of its windows", vl5, "pattern { seed: 51 bits: 1673216 }",
         "pattern { seed: 51 bits: 1024 }",
         "UIB_ARRAY (0, 0) UIB_MMR: UIB_MMR user data of 1024 bits: the block reads at least ", 0, true},
        {"an IO VAMM image of half words", vl5, "pattern { seed: 52 bits: 4206592 }",
         "pattern { seed: 52 bits: 4206576 }",
         "IO_ARRAY (0, 0) IO_VAMM: IO_VAMM user data of 4206576 bits: the block takes whole 32-bit words"},
        {"an IO AHB image of half words", vl5, "pattern { seed: 53 bits: 5120 }", "pattern { seed: 53 bits: 5121 }",
         "IO_ARRAY (0, 0) IO_AHB: IO_AHB user data of 5121 bits: the block takes whole 32-bit words"},
        {"a transceiver span past the second quad", vl5,
         "block_address_section { start_address: 400 data_length: 2 programming_sequence: 0 }",
         "block_address_section { start_address: 400 data_length: 200 programming_sequence: 0 }",
         "IO_ARRAY (0, 0) XCVR_AVMM: start_address 400, data_length 200: the words end at byte 4448, past the 4096 "
         "bytes of the AVMM user data"},
        {"a Pellix CRAM image one bit long", pxr, "pattern { seed: 4 bits: 512 }", "pattern { seed: 4 bits: 513 }",
         "CRAM: CRAM user data of 513 bits: the block takes exactly 512 bits (", 0, true},
        {"a Pellix bus chain one bit short", pxr, "pattern { seed: 1 bits: 296 }", "pattern { seed: 1 bits: 295 }",
         "PERIPHERY_BBUS: BBUS user data of 295 bits: the block takes exactly 296 bits (the sum of its chains)"},
        {"a classic CRAM image one bit short", brenic, "pattern { seed: 1 bits: 6656 }",
         "pattern { seed: 1 bits: 6655 }",
         "CRAM: CRAM user data of 6655 bits: the block takes exactly 6656 bits (", 0, true},
        {"a classic ERAM image left out", brenic, "user_data { slot: \"ERAM\" pattern { seed: 2 bits: 480 } }",
         "variant: \"no ERAM image\"",
         "ERAM: the block needs ERAM user data of 480 bits (", 0, true},
        {"an IOCSR MCU stream one bit long", brenic, "pattern { seed: 4 bits: 252 }", "pattern { seed: 4 bits: 253 }",
         "IOCSR: IOCSR user data of 253 bits: the block takes exactly 252 bits (its MCU stream)"},
        // Partial runs: ranges the block's manager cannot take.
        {"a CRAM range that ends before it starts", brenic, "bits: 6656 } } }",
         "bits: 6656 } } partial { start: 3 end: 2 } }",
         "CRAM: frames 3 to 2: the range ends before it starts"},
        {"a CRAM range past the frames", brenic, "bits: 6656 } } }", "bits: 6656 } } partial { start: 0 end: 5000 } }",
         "CRAM: frames 0 to 5000: the block has ",
         0, true},
        {"an IO VAMM range of no window", vl5, "pattern { seed: 52 bits: 4206592 } }",
         "pattern { seed: 52 bits: 4206592 } } partial { start: 5 end: 7 }",
         "IO_ARRAY (0, 0) IO_VAMM: frames 5 to 7: a range starts at window 0, 1 or 255"},
        {"IO VAMM windows past the image", vl5, "pattern { seed: 52 bits: 4206592 } }",
         "pattern { seed: 52 bits: 4206592 } } partial { start: 1 end: 5000 }",
         "IO_ARRAY (0, 0) IO_VAMM: frames 1 to 5000: the windows end at byte ", 0, true},
        {"a firmware type the SSM block has not", vl4, "name: \"stream_mode\" value: 0",
         "name: \"stream_mode\" value: 99",
         "FW_PARAMS: stream_mode 99: the block's firmware type is 0 to 15"},
        {"a firmware type of a grid the family has not", vl4, "name: \"stream_mode\" value: 0",
         "name: \"stream_mode\" value: 2",
         "FW_PARAMS: stream_mode 2: the firmware type makes a frame per sector of IO_ARRAY, which the family data do "
         "not have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.base;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        const std::string run = test_dir::path("run.txtpb");
        write_text(run, text);
        const std::string out = test_dir::path("out");
        const RUN_RESULT r = fw_run({"--run", run, out});
        EXPECT_EQ(r.exit_code, 1);
        const std::string expected =
            "fw_run: " + run + ":" + std::to_string(line_of(text, c.to) + c.shift) + ": " + c.message;
        if (c.prefix)
            EXPECT_EQ(r.err.substr(0, expected.size()), expected);
        else
            EXPECT_EQ(r.err, expected + "\n");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(folder_names(test_dir::here().string()),
                  (std::vector<std::string>{"f.bin", "run.txtpb", "stderr.txt", "stdout.txt"}));
    }
}

// Unreadable firmware files: the reader's message names the file and the
// line, the run fails and writes nothing.
TEST(FwRunRefusals, BadFirmwareFilesNameTheirFileAndLine)
{
    const std::string run_text = "family: \"" + k_samples + "/pcf/varlo/varlo_family_npcf.ddb\"\ndevice: \"" +
                                 k_samples +
                                 "/pcf/varlo/vl5_npcf.ddb\"\nmgr_param { name: \"fw_sizes\" value: [16] }\n"
                                 "block {\n  block_type: \"CNT_FW\"\n  data_file { slot: \"CRAM\" path: \"FILE\" }\n}\n";
    const struct {
        const char* name;
        std::string text;
        std::string printed;  // the line after "Error: "; $ is the file's path
    } cases[] = {
        {"digit.hex", ":0100000011EE\n:0100010022DG\n", "bad hexadecimal digit at line 2 of $"},
        {"type6.hex", ":0000000600\n", "bad line length or unspported record type 6 at line 1 of $"},
        {"typeff.hex", ":0100000011EE\n:000000FF00\n", "bad line length or unspported record type 255 at line 2 of $"},
        {"truncated.hex", ":0100000011EE\n:01000100", "line without line end at line 2 of $"},
        {"nul.hex", std::string(":0100000011EE\n:01\0" "00100\n", 24), "NUL character at line 2 of $"},
        {"count.hex", ":0300000011EE\n", "bad line length or unspported record type 0 at line 1 of $"},
        {"garbage.hex", ":\x7f\n", "odd number of hexadecimal digits (1) at line 1 of $"},
        {"past.hex", ":0100000011EE\n:020010001122BB\n",
         "data record of 2 bytes at 0x10 ends past the firmware area of 16 bytes at line 2 of $"},
        {"short.rom", "123\n12\n", "bad ROM line at line 2 of $"},
        {"past.rom", "001\n002\n003\n004\n005\n006\n007\n008\n009\n",
         "data record of 2 bytes at 0x10 ends past the firmware area of 16 bytes at line 9 of $"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = test_dir::path(c.name);
        write_text(file, c.text);
        std::string text = run_text;
        text.replace(text.find("FILE"), 4, c.name);
        const std::string run = test_dir::path("run.txtpb");
        write_text(run, text);
        const std::string out = test_dir::path("out");
        const RUN_RESULT r = fw_run({"--run", run, out});
        EXPECT_EQ(r.exit_code, 1);
        std::string printed = "Error: " + c.printed + "\n";
        printed.replace(printed.find('$'), 1, file);
        EXPECT_NE(r.out.find(printed), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "fw_run: processing the blocks failed\n");
        EXPECT_FALSE(fs::exists(out));
    }

    // A 256 MiB sparse ROM file is refused before it is read.
    const std::string sparse = test_dir::path("sparse.rom");
    {
        std::ofstream(sparse).close();
    }
    fs::resize_file(sparse, std::uintmax_t(256) << 20);
    std::string text = run_text;
    text.replace(text.find("FILE"), 4, "sparse.rom");
    write_text(test_dir::path("run.txtpb"), text);
    const RUN_RESULT r = fw_run({"--run", test_dir::path("run.txtpb"), test_dir::path("out")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Error: firmware file " + sparse +
                         " of 268435456 bytes is larger than a file for an area of 16 bytes can be (at most 66048 "
                         "bytes)\n"),
              std::string::npos)
        << r.out;
}

// A run that fails leaves the output folder as it was, byte for byte; a
// run that succeeds replaces the files it writes.
TEST(FwRunRefusals, AFailedRunLeavesTheOutputFolderAsItWas)
{
    const std::string out = test_dir::path("out");
    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out}).exit_code, 0);
    write_text(out + "/mine.txt", "kept");
    const std::map<std::string, std::string> before = folder_files(out);
    ASSERT_TRUE(before.count("blocks.txt") && before.count("top.bin") && before.count("frames/CRAM.bin"));
    // The family writes no golden image: the run's golden/ folder is in
    // place all the same, empty.
    EXPECT_TRUE(fs::is_directory(out + "/golden"));
    EXPECT_TRUE(fs::is_empty(out + "/golden"));

    // A firmware file that fails: blocks.txt, top.bin and frames/ stay.
    write_text(test_dir::path("bad.hex"), ":0400000A01020304EB\n");
    write_text(test_dir::path("run.txtpb"),
               "family: \"" + k_samples + "/pcf/varlo/varlo_family_npcf.ddb\"\ndevice: \"" + k_samples +
                   "/pcf/varlo/vl5_npcf.ddb\"\nmgr_param { name: \"fw_sizes\" value: [16] }\n"
                   "block {\n  block_type: \"CNT_FW\"\n  data_file { slot: \"CRAM\" path: \"bad.hex\" }\n}\n");
    const RUN_RESULT failed = fw_run({"--run", test_dir::path("run.txtpb"), out});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(folder_files(out), before);
    EXPECT_EQ(folder_names(test_dir::here().string()),
              (std::vector<std::string>{"bad.hex", "out", "run.txtpb", "stderr.txt", "stdout.txt"}));

    // A run that succeeds moves its files over the old ones.
    write_text(out + "/blocks.txt", "old");
    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out}).exit_code, 0);
    EXPECT_EQ(folder_files(out), before);

    // A file where the run puts a folder: nothing is moved into place,
    // not even the files the run could write.
    fs::remove_all(out + "/frames");
    write_text(out + "/frames", "a file");
    write_text(out + "/blocks.txt", "old");
    const std::map<std::string, std::string> blocked = folder_files(out);
    const RUN_RESULT in_the_way = fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out});
    EXPECT_EQ(in_the_way.exit_code, 1);
    EXPECT_NE(in_the_way.err.find(" could not be written: " + out + "/frames is not a folder\n"), std::string::npos)
        << in_the_way.err;
    EXPECT_EQ(folder_files(out), blocked);

    // A run stopped by an internal error (a frame-size knob below what the
    // frames' headers need) exits with 2 and removes its staging folder.
    write_text(test_dir::path("run.txtpb"),
               sample_run_text("varlo/vl5_run.txtpb") +
                   "knob { name: \"fbgen_zuv_avmm2_frame_size\" value: \"1\" }\n"
                   "knob { name: \"fbgen_luf_avmm2_frame_size\" value: \"1\" }\n"
                   "knob { name: \"fbgen_moz_avmm2_frame_size\" value: \"1\" }\n");
    const RUN_RESULT stopped = fw_run({"--run", test_dir::path("run.txtpb"), out});
    EXPECT_EQ(stopped.exit_code, 2);
    EXPECT_NE(stopped.err.find("Internal Error: "), std::string::npos) << stopped.err;
    EXPECT_EQ(folder_files(out), blocked);
    // Into folders it makes: none of them stays.
    const RUN_RESULT stopped_new = fw_run({"--run", test_dir::path("run.txtpb"), test_dir::path("new/deep")});
    EXPECT_EQ(stopped_new.exit_code, 2);
    EXPECT_FALSE(fs::exists(test_dir::path("new")));
    EXPECT_EQ(folder_names(test_dir::here().string()),
              (std::vector<std::string>{"bad.hex", "out", "run.txtpb", "stderr.txt", "stdout.txt"}));

    // The output folder path naming a file is refused at once.
    write_text(test_dir::path("file"), "x");
    const RUN_RESULT on_file = fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", test_dir::path("file")});
    EXPECT_EQ(on_file.exit_code, 1);
    EXPECT_EQ(on_file.err, "fw_run: " + test_dir::path("file") + " exists and is not a directory\n");
    EXPECT_EQ(read_text(test_dir::path("file")), "x");
}

// Two runs of different data sets into one folder: the second leaves the
// folder holding its own outputs (its manifest checks) and the user's
// files, in the folder and in a folder fw_run made; a second run that fails
// leaves the first run's set byte for byte.
TEST(FwRunRefusals, ASecondRunLeavesOnlyItsOwnOutputs)
{
    const std::string out = test_dir::path("x");
    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/varlo/vl5_run.txtpb", out}).exit_code, 0);
    write_text(out + "/notes.txt", "mine");
    write_text(out + "/golden/notes.txt", "mine too");
    const std::map<std::string, std::string> first = folder_files(out);

    // A CRAM image one bit short fails the run.
    std::string text = sample_run_text("brenic/brenic3_run.txtpb");
    const std::string image = "pattern { seed: 1 bits: 6656 }";
    text.replace(text.find(image), image.size(), "pattern { seed: 1 bits: 6655 }");
    write_text(test_dir::path("run.txtpb"), text);
    EXPECT_EQ(fw_run({"--run", test_dir::path("run.txtpb"), out}).exit_code, 1);
    EXPECT_EQ(folder_files(out), first);

    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out}).exit_code, 0);
    EXPECT_EQ(read_text(out + "/notes.txt"), "mine");
    EXPECT_EQ(read_text(out + "/golden/notes.txt"), "mine too");
    fs::remove(out + "/notes.txt");
    fs::remove(out + "/golden/notes.txt");
    const RUN_RESULT check = fw_run({"--check", k_samples + "/pcf/brenic/brenic3_run.sha256", out});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    // The sector folders of the first run are gone too.
    std::vector<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_directory()) folders.push_back(fs::relative(e.path(), out).string());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"frames", "golden"}));
    EXPECT_EQ(folder_names(test_dir::here().string()),
              (std::vector<std::string>{"run.txtpb", "stderr.txt", "stdout.txt", "x"}));
}

// The repair of the output folder removes what a run that ended left (a
// staging folder, named as mkdtemp makes it) and nothing else: a user's
// folders whose names only start like one stay with all they hold.
TEST(FwRunRefusals, AUsersFolderNamedLikeAStagingFolderStays)
{
    const std::string out = test_dir::path("out");
    // 4194305: above the largest process number the system gives.
    const std::string stale = ".fw_run.stage.4194305-Ab3dEf";
    const std::vector<std::string> users = {".fw_run.stage.42-mybackup", ".fw_run.stage.42-Ab3dEf7",
                                            ".fw_run.stage.42-Ab3dE", ".fw_run.stage.42-Ab3d.f"};
    fs::create_directories(out + "/" + stale);
    write_text(out + "/" + stale + "/blocks.txt", "left by a run that ended");
    for (const std::string& name : users) {
        fs::create_directories(out + "/" + name + "/deep");
        write_text(out + "/" + name + "/deep/notes.txt", "mine: " + name);
    }
    const RUN_RESULT r = fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Repaired " + out + ": removed the staging folder of a run that ended (process 4194305)\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(out + "/" + stale));
    for (const std::string& name : users) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_text(out + "/" + name + "/deep/notes.txt"), "mine: " + name);
    }
    // A second run leaves them too.
    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out}).exit_code, 0);
    for (const std::string& name : users) EXPECT_EQ(read_text(out + "/" + name + "/deep/notes.txt"), "mine: " + name);
}

// A record that names a path outside the output folder refuses the next
// run, naming its line, before anything is generated: nothing outside is
// removed and the folder stays as it was.
TEST(FwRunRefusals, ARecordThatLeavesTheFolderRefusesTheRun)
{
    const std::string out = test_dir::path("out");
    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out}).exit_code, 0);
    write_text(test_dir::path("victim.txt"), "v");
    write_text(out + "/.fw_run.outputs", "# fw_run outputs 1\nblocks.txt\n../victim.txt\n");
    const std::map<std::string, std::string> before = folder_files(out);
    const RUN_RESULT r = fw_run({"--run", k_samples + "/pcf/varlo/vl5_run.txtpb", out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "fw_run: " + out + "/.fw_run.outputs:3: the path ../victim.txt is not inside the output folder\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_text(test_dir::path("victim.txt")), "v");
    EXPECT_EQ(folder_files(out), before);
    EXPECT_EQ(folder_names(test_dir::here().string()),
              (std::vector<std::string>{"out", "stderr.txt", "stdout.txt", "victim.txt"}));
}

// The manifest reader refuses what cannot be a manifest, naming the file
// and line, without reading more than a manifest line; --manifest that
// fails writes nothing.
TEST(FwRunRefusals, ManifestsThatAreNoManifests)
{
    const std::string out = test_dir::path("out");
    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out}).exit_code, 0);
    const std::string manifest = test_dir::path("m.sha256");
    const std::string sum(64, '0');
    const struct {
        const char* what;
        std::string text;
        std::string error;  // $ is the manifest's path
    } cases[] = {
        {"a line longer than a manifest line", sum + "  " + std::string(5000, 'a') + "\n",
         "$:1: line longer than 4162 characters"},
        {"a path that leaves the folder", sum + "  blocks.txt\n" + sum + "  ../x\n",
         "$:2: the file ../x is not a path inside the output folder"},
        {"an absolute path", sum + "  /etc/passwd\n", "$:1: the file /etc/passwd is not a path inside the output folder"},
        {"a path through ..", sum + "  frames/../top.bin\n",
         "$:1: the file frames/../top.bin is not a path inside the output folder"},
        {"no manifest line", "hello\n", "$:1: expected \"<SHA-256>  <file>\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(manifest, c.text);
        const RUN_RESULT r = fw_run({"--check", manifest, out});
        EXPECT_EQ(r.exit_code, 1);
        std::string error = c.error;
        error.replace(error.find('$'), 1, manifest);
        EXPECT_EQ(r.err, "fw_run: " + error + "\n");
    }

    const RUN_RESULT zero = fw_run({"--check", "/dev/zero", out});
    EXPECT_EQ(zero.exit_code, 1);
    EXPECT_EQ(zero.err, "fw_run: the manifest /dev/zero is not a regular file\n");
    const RUN_RESULT folder = fw_run({"--check", out, out});
    EXPECT_EQ(folder.err, "fw_run: the manifest " + out + " is a folder, not a file\n");

    const std::string huge = test_dir::path("huge.sha256");
    {
        std::ofstream(huge).close();
    }
    fs::resize_file(huge, (std::uintmax_t(64) << 20) + 1);
    const RUN_RESULT big = fw_run({"--check", huge, out});
    EXPECT_EQ(big.exit_code, 1);
    EXPECT_EQ(big.err, "fw_run: the manifest " + huge + " is larger than 67108864 bytes\n");

    // The manifest of the folder (written anew: what the cases left there
    // is no manifest) checks; --manifest of a missing folder leaves the old
    // manifest.
    fs::remove(manifest);
    ASSERT_EQ(fw_run({"--manifest", out, manifest}).exit_code, 0);
    EXPECT_EQ(fw_run({"--check", manifest, out}).exit_code, 0);
    const std::string kept = read_text(manifest);
    EXPECT_EQ(fw_run({"--manifest", test_dir::path("missing"), manifest}).exit_code, 1);
    EXPECT_EQ(read_text(manifest), kept);

    // Output folders --manifest cannot list, each said as what it is: a
    // file (the manifest, in --check's order), a folder another user
    // (nobody) may not enter, a missing one. The manifest stays as it was.
    const std::string closed = test_dir::path("closed");
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms::owner_all, fs::perm_options::replace);
    const struct {
        const char* what;
        std::string dir;
        std::string error;
        bool as_other = false;
    } folders[] = {
        {"a file, in the order of --check", manifest,
         manifest + ": is a file, not a folder. Note the order: --manifest <out> <file>."},
        {"a folder the user may not enter", closed, closed + ": the folder cannot be opened (Permission denied)", true},
        {"a missing folder", test_dir::path("missing"), "no such directory: " + test_dir::path("missing")},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.what);
        if (c.as_other && !other_user::possible()) {
            std::printf("(skipped as not root: %s)\n", c.what);
            continue;
        }
        const std::string target = test_dir::path("new.sha256");
        const RUN_RESULT r = c.as_other ? fw_run_as(other_user::k_uid, "--clear-groups", {"--manifest", c.dir, target})
                                        : fw_run({"--manifest", c.dir, target});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "fw_run: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(read_text(manifest), kept);
}

// A manifest kept in the folder it is the manifest of is none of the
// folder's files: --manifest leaves out the file it writes (there from an
// earlier write), and --check the manifest it reads, by what the file is,
// whatever name leads to it; a copy of it is a file like any other.
TEST(FwRunRefusals, AManifestKeptInItsFolder)
{
    const std::string out = test_dir::path("out");
    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", out}).exit_code, 0);
    const std::string manifest = out + "/m.sha256";
    ASSERT_EQ(fw_run({"--manifest", out, manifest}).exit_code, 0);
    const std::string written = read_text(manifest);
    EXPECT_EQ(written.find("m.sha256"), std::string::npos) << written;
    const RUN_RESULT check = fw_run({"--check", manifest, out});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // Written again over itself: the same manifest.
    ASSERT_EQ(fw_run({"--manifest", out, manifest}).exit_code, 0);
    EXPECT_EQ(read_text(manifest), written);
    // Read through a second name of the file, outside the folder.
    const std::string second = test_dir::path("second.sha256");
    ASSERT_EQ(::link(manifest.c_str(), second.c_str()), 0);
    EXPECT_EQ(fw_run({"--check", second, out}).exit_code, 0);
    // A copy is another file: the folder's m.sha256 is then one it holds.
    const std::string copy = test_dir::path("copy.sha256");
    write_text(copy, written);
    const RUN_RESULT other = fw_run({"--check", copy, out});
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_NE(other.out.find("m.sha256: not in the manifest"), std::string::npos) << other.out;
}

// --manifest writes over a manifest only: a file of the output folder (its
// record, an output its record lists, also through a link, a run's lock
// file or a file in a staging folder) and any file that does not read as
// a manifest (a run file given in the wrong order) are refused, exit 1,
// naming the file and what to do, and stay byte for byte; the next run
// into the folder goes ahead. A new name, an empty file and an earlier
// manifest are written.
TEST(FwRunRefusals, AManifestReplacesOnlyAManifest)
{
    const std::string out = test_dir::path("out");
    const std::string run_file = k_samples + "/pcf/brenic/brenic3_run.txtpb";
    ASSERT_EQ(fw_run({"--run", run_file, out}).exit_code, 0);
    fs::create_directories(out + "/.fw_run.stage.4242-abcdef");
    write_text(out + "/.fw_run.stage.4242-abcdef/m.sha256", "");
    write_text(out + "/.run.~4242-1.lock", "");
    fs::create_symlink(out + "/top.bin", test_dir::path("top.link"));
    write_text(test_dir::path("notes.txt"), "not a manifest\n");
    // A team folder (of root's, group 4242) where uid 65533 keeps a file
    // under umask 077 that another member, nobody, may not read.
    const std::string team = test_dir::path("team");
    const std::string theirs = team + "/notes.txt";
    fs::create_directories(team);
    write_text(theirs, "not a manifest\n");
    const bool as_others = other_user::possible();
    if (as_others) {
        ASSERT_EQ(::chown(team.c_str(), 0, 4242), 0);
        ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
        ASSERT_EQ(::chown(theirs.c_str(), 65533, 4242), 0);
        ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
    }
    const struct {
        const char* what;
        std::string target;
        std::string refusal;  // after the target's path
        std::string step = "give another file name";
        uid_t as = 0;  // the user who runs fw_run (with group 4242), 0: this one
    } cases[] = {
        {"an output", out + "/top.bin", " is an output of the last run into " + out + ", not a manifest"},
        {"an output in a folder of the run", out + "/frames/CRAM.bin",
         " is an output of the last run into " + out + ", not a manifest"},
        {"a link to an output", test_dir::path("top.link"),
         " is an output of the last run into " + out + ", not a manifest"},
        {"the record", out + "/.fw_run.outputs", " is the record of the runs into " + out + ", not a manifest"},
        {"a run's lock file", out + "/.run.~4242-1.lock", " is the lock file of a run into " + out + ", not a manifest"},
        {"a file in a staging folder", out + "/.fw_run.stage.4242-abcdef/m.sha256",
         " lies in a staging folder of a run into " + out + ", not a manifest"},
        {"the run file, in the order of --check", run_file,
         " is not a manifest (its line 1 is no \"<sha256>  <path>\" line)"},
        {"a text file", test_dir::path("notes.txt"), " is not a manifest (its line 1 is no \"<sha256>  <path>\" line)"},
        {"another member's file this member may not read", theirs,
         " cannot be read to tell whether it is a manifest (Permission denied)",
         "give another file name, or its owner, " + other_user::named(65533) +
             ", makes it readable to you or removes it",
         other_user::k_uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as != 0 && !as_others) {
            std::printf("(skipped as not root: %s)\n", c.what);
            continue;
        }
        const std::string before = read_text(c.target);
        const std::map<std::string, std::string> folder = folder_files(out);
        const RUN_RESULT r = c.as == 0 ? fw_run({"--manifest", out, c.target})
                                       : fw_run_as(c.as, "--groups=4242", {"--manifest", out, c.target});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "fw_run: " + c.target + c.refusal + ": fw_run --manifest writes over a manifest only; " +
                             c.step + ". Note the order: --manifest <out> <file>.\n");
        EXPECT_EQ(read_text(c.target), before);
        EXPECT_EQ(folder_files(out), folder);
    }
    const RUN_RESULT again = fw_run({"--run", run_file, out});
    EXPECT_EQ(again.exit_code, 0) << again.err;

    // A new name, an empty file, an earlier manifest.
    for (const std::string& target : {test_dir::path("new.sha256"), test_dir::path("empty.sha256")}) {
        if (target.find("empty") != std::string::npos) write_text(target, "");
        ASSERT_EQ(fw_run({"--manifest", out, target}).exit_code, 0) << target;
        write_text(target, read_text(target) + std::string(64, 'a') + "  gone.bin\n");
        const RUN_RESULT r = fw_run({"--manifest", out, target});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_text(target).find("gone.bin"), std::string::npos);
        EXPECT_EQ(fw_run({"--check", target, out}).exit_code, 0) << target;
    }
}

// The outputs are put in place by their names: a run file or data file
// kept in the output folder under an output's name is
// refused before the commit, naming both, exit 1, and the folder stays as
// it was; an input there under a name of its own is left alone.
TEST(FwRunRefusals, AnInputUnderAnOutputsName)
{
    const std::string out = test_dir::path("out");
    fs::create_directories(out);
    const std::string vl4 = sample_run_text("varlo/vl4_run.txtpb");
    std::string device = vl4;
    device.replace(device.find(k_samples + "/pcf/varlo/vl4_npcf.ddb"), (k_samples + "/pcf/varlo/vl4_npcf.ddb").size(),
                   "blocks.txt");
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // (name in out, bytes)
        std::string run_file;                                    // in out
        std::string input;                                       // what the refusal calls it
        std::string output;                                      // in out
    } cases[] = {
        {"the run file as top.bin", {{"top.bin", vl4}}, "top.bin", "the run file", "top.bin"},
        {"the device data as blocks.txt",
         {{"r.txtpb", device}, {"blocks.txt", read_text(k_samples + "/pcf/varlo/vl4_npcf.ddb")}}, "r.txtpb",
         "the device data", "blocks.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        for (const auto& [name, bytes] : c.files) write_text(out + "/" + name, bytes);
        const std::map<std::string, std::string> before = folder_files(out);
        const RUN_RESULT r = fw_run({"--run", out + "/" + c.run_file, out});
        EXPECT_EQ(r.exit_code, 1);
        const std::string target = out + "/" + c.output;
        EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
                  "fw_run: the output " + target + ": is " + c.input + " (" + target +
                      "), which the run reads; writing there would replace it. Keep the run's inputs under other "
                      "names, or give the run another output folder.\n");
        EXPECT_EQ(folder_files(out), before);
    }

    // The run file beside its outputs under its own name.
    fs::remove_all(out);
    fs::create_directories(out);
    write_text(out + "/vl4_run.txtpb", vl4);
    EXPECT_EQ(fw_run({"--run", out + "/vl4_run.txtpb", out}).exit_code, 0);
    EXPECT_EQ(read_text(out + "/vl4_run.txtpb"), vl4);
}

// Makes the folders `names` one in the other below `top` (through
// descriptors: the path may be longer than a path the system takes), the
// file `file` in the last one.
void make_chain(const std::string& top, const std::vector<std::string>& names, const std::string& file)
{
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << top;
    for (const std::string& name : names) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << name;
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = sub;
        ASSERT_GE(fd, 0) << name;
    }
    const int made = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(made, 0) << file;
    if (made >= 0) ::close(made);
    ::close(fd);
}

// What no run writes into its output folder (a folder more than 64 levels
// down, a path longer than a manifest line holds, a name with a line
// break) is refused by --manifest and --check alike, naming it and what
// to do: no manifest written, no line that --check would refuse. A tree
// 64 levels deep is listed.
TEST(FwRunRefusals, ManifestsOfTreesNoRunWrites)
{
    const std::string empty = test_dir::path("empty.sha256");
    write_text(empty, "");
    const std::string name255(255, 'n');
    const struct {
        const char* what;
        std::vector<std::string> folders;
        std::string file;
        std::string named;  // below the output folder, as the refusal shows it
        std::string found;
    } cases[] = {
        {"65 folders deep", std::vector<std::string>(65, "a"), "f",
         [] {
             std::string p = "a";
             for (int i = 1; i < 65; ++i) p += "/a";
             return p;
         }(),
         "a folder more than 64 levels below the output folder, deeper than any output of a run."},
        {"a path of 4351 characters", std::vector<std::string>(17, name255), "f",
         [&] {
             std::string p = name255;
             for (int i = 1; i < 17; ++i) p += "/" + name255;
             return p;
         }(),
         "a path longer than 4096 characters inside the output folder, longer than any output of a run and than a "
         "manifest line holds."},
        {"a line break in a name", {"frames"}, "top\nbin", "frames/top\\nbin",
         "a name with a line break, which no output of a run has, and a manifest line cannot hold it."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = test_dir::path("out" + std::to_string(++n));
        fs::create_directory(out);
        write_text(out + "/top.bin", "t");
        make_chain(out, c.folders, c.file);
        const std::string refusal =
            "fw_run: " + out + "/" + c.named + ": " + c.found + " Move it out of " + out + ", then run again.\n";
        const std::string manifest = test_dir::path("m" + std::to_string(n) + ".sha256");
        const RUN_RESULT made = fw_run({"--manifest", out, manifest});
        EXPECT_EQ(made.exit_code, 1);
        EXPECT_EQ(made.err, refusal);
        EXPECT_FALSE(fs::exists(manifest));
        const RUN_RESULT checked = fw_run({"--check", empty, out});
        EXPECT_EQ(checked.exit_code, 1);
        EXPECT_EQ(checked.err, refusal);
        EXPECT_EQ(checked.out, "");
    }

    // 64 levels: the deepest file is listed, and checks.
    const std::string out = test_dir::path("deep64");
    fs::create_directory(out);
    make_chain(out, std::vector<std::string>(64, "a"), "f");
    const std::string manifest = test_dir::path("deep64.sha256");
    ASSERT_EQ(fw_run({"--manifest", out, manifest}).exit_code, 0);
    std::string deepest = "a";
    for (int i = 1; i < 64; ++i) deepest += "/a";
    // (The SHA-256 of no bytes.)
    EXPECT_EQ(read_text(manifest),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  " + deepest + "/f\n");
    EXPECT_EQ(fw_run({"--check", manifest, out}).exit_code, 0);
}

// --check names the files it finds differ, not listed or missing as they
// are shown elsewhere: a byte that commands a terminal (ESC, a carriage
// return) in a name is written escaped, never as it is; so do its other
// lines and --manifest's.
TEST(FwRunRefusals, CheckShowsNamesEscaped)
{
    const std::string out = test_dir::path("out");
    fs::create_directory(out);
    const std::string changed = "a\033[2Jb\rc";
    const std::string gone = "g\033]0;t\007";
    write_text(out + "/" + changed, "before");
    write_text(out + "/" + gone, "g");
    const std::string manifest = test_dir::path("m.sha256");
    ASSERT_EQ(fw_run({"--manifest", out, manifest}).exit_code, 0);
    write_text(out + "/" + changed, "after");
    fs::remove(out + "/" + gone);
    write_text(out + "/n\033[1m", "n");
    const RUN_RESULT r = fw_run({"--check", manifest, out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a\\x1b[2Jb\\x0dc: differs: manifest "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("g\\x1b]0;t\\x07: missing (manifest "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("n\\x1b[1m: not in the manifest\n"), std::string::npos) << r.out;

    // So are the paths in their other lines: a bad manifest line, the
    // folder a manifest is written of.
    const std::string bad = test_dir::path("bad.sha256");
    write_text(bad, std::string(64, '0') + "  ../x\033[2J\n");
    const RUN_RESULT refused = fw_run({"--check", bad, out});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err.find('\033'), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("../x\\x1b[2J"), std::string::npos) << refused.err;
    const std::string named = test_dir::path("e\033[31md");
    fs::create_directory(named);
    write_text(named + "/f", "f");
    const RUN_RESULT written = fw_run({"--manifest", named, test_dir::path("e.sha256")});
    EXPECT_EQ(written.exit_code, 0);
    EXPECT_EQ(written.out.find('\033'), std::string::npos) << written.out;
    EXPECT_NE(written.out.find("e\\x1b[31md written to "), std::string::npos) << written.out;
}

namespace {

// A process standing in for a run that holds the folder `folder`: its own
// lock file there (".run.~<pid>-1.lock", mode 0600) locked, its program
// named "holder"; running, or stopped as Ctrl-Z stops a run. Killed (as
// kill -9 kills a run) when the object ends, leaving its lock file.
class LOCK_HOLDER {
public:
    LOCK_HOLDER(const std::string& folder, bool stopped)
    {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const std::string lock = folder + "/.run.~" + std::to_string(::getpid()) + "-1.lock";
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 || ::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            ::prctl(PR_SET_NAME, "holder");
            (void)!::write(ready[1], "r", 1);
            if (stopped) ::raise(SIGSTOP);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        const bool locked = m_pid > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        int status = 0;
        // A stopped one: once it stands still.
        m_ready = locked && (!stopped || (::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status)));
    }
    ~LOCK_HOLDER()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    LOCK_HOLDER(const LOCK_HOLDER&) = delete;
    LOCK_HOLDER& operator=(const LOCK_HOLDER&) = delete;
    bool ready() const { return m_ready; }
    std::string pid() const { return std::to_string(m_pid); }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

}  // namespace

// A run's lock file is no output, as its staging folder and record are
// not: one a killed run left (this user's or another user's) is neither
// listed by --manifest nor counted by --check. While a run holds the
// folder, what it holds is about to change: --check and --manifest say so,
// naming the run's process (a stopped one with what to do), exit 1 and
// check and write nothing.
TEST(FwRunRefusals, ManifestsBesideRunsAndTheirLockFiles)
{
    const std::string out = test_dir::path("out");
    const std::string vl4 = k_samples + "/pcf/varlo/vl4_run.sha256";
    const std::string manifest = test_dir::path("m.sha256");
    ASSERT_EQ(fw_run({"--run", k_samples + "/pcf/varlo/vl4_run.txtpb", out}).exit_code, 0);
    const auto holds_vl4 = [&] {
        const RUN_RESULT checked = fw_run({"--check", vl4, out});
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out, out + ": all 3 files match " + vl4 + "\n");
        fs::remove(manifest);
        const RUN_RESULT made = fw_run({"--manifest", out, manifest});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        EXPECT_EQ(read_text(manifest), read_text(vl4));
    };

    // Runs that held the folder, killed: a lock file left by each, of a
    // process that has ended, this user's and another user's.
    const std::string theirs = out + "/.run.~4194304-2.lock";
    write_text(theirs, "");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    {
        const LOCK_HOLDER killed(out, false);
        ASSERT_TRUE(killed.ready());
    }
    holds_vl4();

    const struct {
        const char* what;
        bool stopped;
        std::string who;  // PID stands for the holder's process
        std::string then;
    } cases[] = {
        {"a running run", false, "process PID, holder", ": run this again once that run has ended"},
        {"a stopped run", true,
         "process PID, holder, stopped: resume it with fg or kill -CONT PID, or end it with kill PID then kill -CONT "
         "PID, then run again",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(manifest);
        const LOCK_HOLDER holder(out, c.stopped);
        ASSERT_TRUE(holder.ready());
        std::string who = c.who;
        for (std::size_t at = who.find("PID"); at != std::string::npos; at = who.find("PID"))
            who.replace(at, 3, holder.pid());
        const std::string refusal = "fw_run: a run is writing its outputs into " + out + " (" + who + "), so what " +
                                    out + " holds is about to change" + c.then + "\n";
        const RUN_RESULT checked = fw_run({"--check", vl4, out});
        EXPECT_EQ(checked.exit_code, 1);
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, refusal);
        const RUN_RESULT made = fw_run({"--manifest", out, manifest});
        EXPECT_EQ(made.exit_code, 1);
        EXPECT_EQ(made.err, refusal);
        EXPECT_FALSE(fs::exists(manifest));
    }
    // Their runs killed, the folder is vl4's set again.
    holds_vl4();
}

// The form without a run description on the classic sample: its IOCSR and
// CRAM blocks need user data, which only a run description gives: a clear
// refusal naming the block, what it needs and the sample's run file.
TEST(FwRunRefusals, TheClassicFormNamesWhatIsMissing)
{
    const std::string dir = k_samples + "/pcf/brenic";
    const std::string out = test_dir::path("out");
    const RUN_RESULT r = fw_run({dir + "/brenic_family_npcf.ddb", dir + "/brenic3_npcf.ddb", out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "fw_run: IOCSR: the block needs CSR user data of 759 bits (its IOCSR stream); the form without "
                     "a run description gives no block inputs: run fw_run --run " +
                         dir + "/brenic3_run.txtpb <output directory>\n");
    EXPECT_FALSE(fs::exists(out));
    // The run description it names runs.
    EXPECT_EQ(fw_run({"--run", dir + "/brenic3_run.txtpb", out}).exit_code, 0);
}

namespace {

// The family a data file declares: the value of its first "family_type".
std::string declared_family(const std::string& path)
{
    const std::string text = read_text(path);
    const std::string key = "family_type: \"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
}

// The sample files of a kind across the folders of samples/pcf: the family
// data ("*_family_npcf.ddb") or the device data (every other ".ddb": the
// devices' "*_npcf.ddb" and the sectors' "vl_<kind>_<type>.ddb").
std::vector<std::string> sample_data(bool family)
{
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(k_samples + "/pcf")) {
        const std::string name = e.path().filename().string();
        const bool data = e.path().extension() == ".ddb";
        const bool of_family = name.find("_family_npcf.ddb") != std::string::npos;
        if (data && of_family == family) files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Every family data file of the samples against every device data file,
// on the command line and through a run description: a family that is one
// sector of a grid, a pair of two families, or a family whose blocks the
// device cannot take, is refused before anything is generated, naming the
// files and what does not fit; no pair ends in an internal error.
TEST(FwRunRefusals, FamilyAndDeviceDataOfTwoFamilies)
{
    const std::vector<std::string> families = sample_data(true);
    const std::vector<std::string> devices = sample_data(false);
    ASSERT_EQ(families.size(), 10u);
    ASSERT_EQ(devices.size(), 11u);
    // The sector families of the samples (their grids' sectors load them).
    const std::set<std::string> sector_families = {"VARLO_SECTOR", "VARLO_IO", "VARLO_UIB"};
    const std::string out = test_dir::path("out");
    const std::string run = test_dir::path("run.txtpb");
    int refused = 0;
    for (const std::string& family : families)
        for (const std::string& device : devices) {
            SCOPED_TRACE(family + " with " + device);
            const std::string f = declared_family(family);
            const std::string d = declared_family(device);
            ASSERT_FALSE(f.empty() || d.empty());
            write_text(run, "family: \"" + family + "\"\ndevice: \"" + device + "\"\n");
            const RUN_RESULT direct = fw_run({family, device, out});
            const RUN_RESULT described = fw_run({"--run", run, out});
            for (const RUN_RESULT* r : {&direct, &described}) {
                EXPECT_NE(r->exit_code, 2) << r->err;
                EXPECT_EQ(r->err.find("Internal Error"), std::string::npos) << r->err;
            }
            fs::remove_all(out);
            // Of one family, the SSM family's FW_PARAMS block does not go
            // with the VL5 device.
            const bool ssm_with_vl5 = fs::path(family).filename() == "varlo_ssm_family_npcf.ddb" &&
                                      fs::path(device).filename() == "vl5_npcf.ddb";
            const bool sector = sector_families.count(f) != 0;
            if (f == d && !ssm_with_vl5 && !sector) continue;
            ++refused;
            const std::string message =
                sector ? family + " is the data of family " + f +
                             ", one sector of a grid: it is generated per sector by the top-level family data whose "
                             "grid loads it, not on its own\n"
                : ssm_with_vl5 ? device + " is the data of a device of type VL5, for which the generator makes no SSM "
                                          "parameters, but " +
                                     family + " holds the block FW_PARAMS of frame type VL_FW_PARAMS that makes them: "
                                              "give family data without it\n"
                               : device + " is the data of a device of family " + d + ", but " + family +
                                     " is the data of family " + f +
                                     ": give the family data and the device data of one family\n";
            EXPECT_EQ(direct.exit_code, 1);
            EXPECT_EQ(direct.err, "fw_run: " + message);
            EXPECT_EQ(direct.out, "");
            EXPECT_EQ(described.exit_code, 1);
            EXPECT_EQ(described.err, "fw_run: " + run + ":2: " + message);
            EXPECT_EQ(described.out, "");
        }
    // Of the 110 pairs, 7 make a data set: each top-level family with its
    // device, and the two VARLO family files with both VARLO devices but
    // the SSM family with VL5. The four sector family files are refused
    // with every device (44 of the pairs).
    EXPECT_EQ(refused, 103);
}

// Data files in each other's place: a device data file given as the
// family data (the arguments swapped) and a family data file given as the
// device data.
TEST(FwRunRefusals, DataFilesInEachOthersPlace)
{
    const std::string dir = k_samples + "/pcf/brenic/";
    const std::string family = dir + "brenic_family_npcf.ddb";
    const std::string device = dir + "brenic3_npcf.ddb";
    const struct {
        const char* what;
        std::string family;
        std::string device;
        std::string message;
    } cases[] = {
        {"swapped", device, family,
         device + " holds no family data: it is the data of a device of family BRENIC (the family data comes first, "
                  "the device data second)"},
        {"two device files", device, device,
         device + " holds no family data: it is the data of a device of family BRENIC (the family data comes first, "
                  "the device data second)"},
        {"two family files", family, family, family + " holds no device data: it is the data of family BRENIC"},
    };
    const std::string out = test_dir::path("out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RUN_RESULT r = fw_run({c.family, c.device, out});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "fw_run: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

// Paths that name something other than a file, on the command line and in
// a run description, are named as such, exit 1; so is a run file that
// names nothing or lacks a field it needs, by what it lacks (at the line
// of the message that lacks it), not by a line 0.
TEST(FwRunRefusals, InputsThatAreNoFiles)
{
    const std::string dir = k_samples + "/pcf/brenic/";
    const std::string family = dir + "brenic_family_npcf.ddb";
    const std::string device = dir + "brenic3_npcf.ddb";
    const std::string folder = test_dir::path("folder");
    fs::create_directories(folder);
    // A run file of its own per case.
    const auto written = [](const std::string& name, const std::string& text) {
        write_text(test_dir::path(name), text);
        return std::vector<std::string>{"--run", test_dir::path(name)};
    };
    const auto run_naming = [&](const std::string& name, const std::string& f, const std::string& d) {
        return written(name, "family: \"" + f + "\"\ndevice: \"" + d + "\"\n");
    };
    const std::string out = test_dir::path("out");
    const struct {
        const char* what;
        std::vector<std::string> args;  // the output folder follows
        std::string error;
    } cases[] = {
        {"a device as the family data", {"/dev/zero", device}, "/dev/zero: is not a regular file"},
        {"a folder as the device data", {family, folder}, folder + ": is a folder, not a file"},
        {"a device as the run file", {"--run", "/dev/zero"}, "/dev/zero: is not a regular file"},
        {"a folder as the run file", {"--run", folder}, folder + ": is a folder, not a file"},
        {"a run file naming a device as the family data", run_naming("a.txtpb", "/dev/zero", device),
         test_dir::path("a.txtpb") + ":1: the family data /dev/zero: is not a regular file"},
        {"a run file naming a folder as the device data", run_naming("b.txtpb", family, folder),
         test_dir::path("b.txtpb") + ":2: the device data " + folder + ": is a folder, not a file"},
        {"an empty run file", written("empty.txtpb", ""),
         test_dir::path("empty.txtpb") +
             ": the run file is empty: it names no family data (family: \"<file>\") and no device data (device: "
             "\"<file>\")"},
        {"a run file of comments alone", written("comments.txtpb", "# family: \"f\"\n\n"),
         test_dir::path("comments.txtpb") +
             ": the run file is empty: it names no family data (family: \"<file>\") and no device data (device: "
             "\"<file>\")"},
        {"a run file without its device data", written("nodevice.txtpb", "family: \"" + family + "\"\n"),
         test_dir::path("nodevice.txtpb") + ": the run file lacks its required field device"},
        {"a knob without its value",
         written("knob.txtpb", "family: \"" + family + "\"\ndevice: \"" + device + "\"\nknob { name: \"x\" }\n"),
         test_dir::path("knob.txtpb") + ":3: knob lacks its required field value"},
        {"a pattern without its bits",
         written("pattern.txtpb", "family: \"" + family + "\"\ndevice: \"" + device +
                                      "\"\nblock {\n  block_type: \"IOCSR\"\n  user_data {\n    slot: \"CSR\"\n"
                                      "    pattern { seed: 1 }\n  }\n}\n"),
         test_dir::path("pattern.txtpb") + ":7: pattern lacks its required field bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.push_back(out);
        const RUN_RESULT r = fw_run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "fw_run: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

// An output folder on another file system than the folder above it (a
// link to a folder on /dev/shm, as a mount point or a volume is): the run
// stages inside it, so its outputs move into place; a second run into it
// replaces them; nothing of fw_run's stays beside the outputs but the
// record.
TEST(FwRunOutputFolders, AFolderOnAnotherFileSystem)
{
    char pattern[] = "/dev/shm/fw_run_test_XXXXXX";
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(test_dir::here().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no folder on another file system than " << test_dir::here();
    const std::string elsewhere = pattern;
    const std::string out = test_dir::path("out");
    fs::create_directory_symlink(elsewhere, out);
    for (const char* name : {"vl5", "vl4"}) {
        SCOPED_TRACE(name);
        const std::string run = k_samples + "/pcf/varlo/" + name + "_run.txtpb";
        const RUN_RESULT r = fw_run({"--run", run, out});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const RUN_RESULT check = fw_run({"--check", k_samples + "/pcf/varlo/" + name + "_run.sha256", out});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        std::vector<std::string> hidden;
        for (const auto& e : fs::directory_iterator(elsewhere))
            if (e.path().filename().string()[0] == '.') hidden.push_back(e.path().filename().string());
        EXPECT_EQ(hidden, std::vector<std::string>{".fw_run.outputs"});
    }
    EXPECT_TRUE(fs::is_symlink(out));
    fs::remove_all(elsewhere);
}

// A folder that can be written inside one that cannot: the run needs
// nothing beside its output folder. (Not as root, whom permissions do not
// stop.)
TEST(FwRunOutputFolders, AWritableFolderInAReadOnlyOne)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    const std::string parent = test_dir::path("parent");
    fs::create_directories(parent + "/out");
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
    const RUN_RESULT r = fw_run({"--run", k_samples + "/pcf/brenic/brenic3_run.txtpb", parent + "/out"});
    fs::permissions(parent, fs::perms::owner_all);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fw_run({"--check", k_samples + "/pcf/brenic/brenic3_run.sha256", parent + "/out"}).exit_code, 0);
}
