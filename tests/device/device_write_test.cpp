// A SOF that cannot be written leaves the file that was there, plain or
// gzip, and says so; a folder is neither written nor loaded as a SOF.
#include "common/write_faults.h"
#include "device_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Drives a device's write and load against a file size limit and a folder path, and judges the
// outcome by the bytes on disk and the recorded messages. file_bytes reads the SOF before and
// after a failing write so that both can be compared byte for byte, while write_errors counts the
// write failures posted. That count covers whatever was recorded since the last clear, so the
// first test clears the record before the write it counts.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int write_errors()
{
    int n = 0;
    for (const MSG_RECORD& m : msg_recorded_messages()) n += m.id == 23734;
    return n;
}

}  // namespace

TEST_F(DEVICE_FIXTURE, AFailedWriteLeavesThePreviousSofIntact)
{
    const std::filesystem::path folder = m_root / "out";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "top.sof").string();
    for (bool gzip : {false, true}) {
        if (gzip) cfg_set_value("PGMIO_GZ_COMPRESS_FILES", "on");
        auto device = make_device();
        device->get_sectors()->set_title("the previous run");
        device->write(path);
        const std::string previous = file_bytes(path);
        // More than 40 bytes cannot fit under the limit of 16 set below, so rewriting much the
        // same content has to run into it.
        ASSERT_GT(previous.size(), 40u);

        device->get_sectors()->set_title("this run");
        msg_clear_recorded();
        {
            // The limit sits in a block of its own because it must be gone before the clean write
            // that ends the round.
            write_faults::FILE_SIZE_LIMIT full(16);
            device->write(path);
        }
        EXPECT_EQ(write_errors(), 1) << gzip;
        EXPECT_EQ(file_bytes(path), previous) << gzip;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        // A single name in the folder shows that the failed write left no partial file beside the
        // SOF.
        EXPECT_EQ(names, std::vector<std::string>{"top.sof"}) << gzip;

        // Written cleanly, the new file replaces it.
        device->write(path);
        EXPECT_NE(file_bytes(path), previous) << gzip;
    }
}

TEST_F(DEVICE_FIXTURE, AFolderIsNeitherWrittenNorLoadedAsASof)
{
    const std::string folder = (m_root / "a.sof").string();
    std::filesystem::create_directories(folder);
    auto device = make_device();
    device->write(folder);
    EXPECT_EQ(write_errors(), 1);
    // The message carries the file layer's reason.
    bool named = false;
    const std::string reason = " (" + folder + ": is a folder, not a file)";
    for (const MSG_RECORD& m : msg_recorded_messages())
        named |= m.id == 23734 && m.text.size() > reason.size() &&
                 m.text.compare(m.text.size() - reason.size(), reason.size(), reason) == 0;
    EXPECT_TRUE(named);

    POF_ISECTORS* before = device->get_sectors();
    device->load(folder);
    int read_errors = 0;
    for (const MSG_RECORD& m : msg_recorded_messages()) read_errors += m.id_name == "EASM2_ASM2_FAILED_TO_READ_FILE";
    EXPECT_EQ(read_errors, 1);
    // An unchanged pointer shows that the failed load did not replace the sector view.
    EXPECT_EQ(device->get_sectors(), before);
}
