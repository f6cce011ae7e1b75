#pragma once
// Helpers of the POF2 tests: a temporary directory of the test's own,
// removed afterwards, and small images built through the image library.
#include "imagestore/pgmio_pof2.h"
#include "typevault/asmmdb_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pof2_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TEMP_DIR {
public:
    TEMP_DIR()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "fw_pof2_" + std::to_string(::getpid()) + "_" +
                           (info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "");
        for (char& c : name)
            if (c == '/') c = '_';
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TEMP_DIR()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TEMP_DIR(const TEMP_DIR&) = delete;
    TEMP_DIR& operator=(const TEMP_DIR&) = delete;

    std::string file(const std::string& name) const { return (m_path / name).string(); }
    // The names of the files in the directory.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_path)) out.push_back(e.path().filename().string());
        return out;
    }

private:
    std::filesystem::path m_path;
};

// Legacy values as the devices hold them, without the devices' stop.
struct TEST_LEGACY final : PGMIO_IPOF2_LEGACY {
    bool defined = false;
    std::int32_t number = -1;
    std::uint8_t flag = 0;
    std::int32_t get_legacy_number() const override { return number; }
    void set_legacy_number(std::int32_t n) override { number = n, defined = true; }
    std::uint8_t get_legacy_flag() const override { return flag; }
    void set_legacy_flag(std::uint8_t f) override { flag = f, defined = true; }
};

// One memory of an image to build: namespace, dimension 1 (width) or 2
// (data width, add width), flags; every byte `fill`.
struct MEMORY_SPEC {
    std::uint32_t nspace;
    std::uint32_t w0;
    std::uint32_t w1;  // 0: one-dimensional
    std::uint32_t flags;
    std::uint8_t fill;
};

// The objects of one image, made by a POF2 object.
struct IMAGE {
    std::unique_ptr<PGMIO_IPOF2> pof2{pgmio_pof2_get_factory()->create()};
    std::unique_ptr<PGMIO_IPOF2_DATA> data{pof2->create_data()};
    std::unique_ptr<PGMIO_IPOF2_METADATA> metadata{pof2->create_metadata()};

    IMAGE() = default;
    IMAGE(const std::vector<MEMORY_SPEC>& memories, const std::string& part)
    {
        for (const MEMORY_SPEC& m : memories) {
            const bool added = m.w1 == 0 ? data->add_memory_1d(m.nspace, m.w0, m.flags, 0)
                                         : data->add_memory_2d(m.nspace, m.w0, m.w1, m.flags, 0);
            EXPECT_TRUE(added) << m.nspace;
            PGMIO_IPOF2_MEMORY& memory = *data->get_memory(m.nspace);
            std::fill(memory.get_bytes(), memory.get_bytes() + memory.get_byte_size(), m.fill);
        }
        EXPECT_TRUE(data->finish_layout(0));
        metadata->set_device(part);
    }

    bool write(const std::string& path, PGMIO_IPOF2_LEGACY* legacy = nullptr)
    {
        std::string error;
        const bool ok = pof2->write(path, *metadata, *data, legacy, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Reads into this (empty) image; the reason on failure.
    std::string read(const std::string& path, PGMIO_IPOF2_LEGACY* legacy = nullptr)
    {
        std::string error;
        if (!pof2->read(path, *metadata, *data, legacy, &error)) return error.empty() ? "(no reason)" : error;
        return "";
    }
};

}  // namespace pof2_test
