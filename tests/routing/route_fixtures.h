#pragma once
// Shared pieces of the route-info tests: a temporary directory per test
// case, and the builder twin of the sample graph
// (samples/routegraph/demo.graph.txtpb).
#include "routegraph/routegraph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace route_fixtures {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TEMP_DIR {
public:
    TEMP_DIR()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "routeinfo_test_XXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary directory";
        m_path = pattern;
    }
    ~TEMP_DIR()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TEMP_DIR(const TEMP_DIR&) = delete;
    TEMP_DIR& operator=(const TEMP_DIR&) = delete;

    const std::string& path() const { return m_path; }
    // Writes a file of the directory; its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = m_path + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::string m_path;
};

inline std::string sample_graph_path() { return std::string(FW_SAMPLES_DIR) + "/routegraph/demo.graph.txtpb"; }

// The sample graph, built: gids 100, 101 (wires), 200, 201 (kind 1638),
// 300, 301; destinations 100 -> 200 and 101 -> 201 through group 0.
inline void build_demo(DYGR_GRAPH_BUILDER& b)
{
    b.node(100, 12, "WIRE_H0[x1y1]");
    b.node(101, 12, "WIRE_H1[x1y1]");
    b.node(200, 1638, "MUX_A[x1y1]");
    b.node(201, 1638, "MUX_B[x1y1]");
    b.node(300, 7, "LAB_IN0[x1y1]");
    b.node(301, 7, "LAB_IN1[x1y1]");
    b.asm_node(100);
    b.bit(100, b.group(100), 4096, true, DYGR_ASM_ENCODING_ONE_HOT);
    b.bit(100, 0, 4097, false, DYGR_ASM_ENCODING_ONE_HOT);
    b.bit(100, b.group(100), 4100, false, DYGR_ASM_ENCODING_NONE);
    b.asm_node(101);
    b.bit(101, b.group(101), 5120, true, DYGR_ASM_ENCODING_BINARY);
    b.bit(101, 0, 5121, false, DYGR_ASM_ENCODING_NONE);
    b.asm_node(200);
    b.bit(200, b.group(200), 6144, true, DYGR_ASM_ENCODING_ONE_HOT);
    b.bit(200, b.group(200), 6145, true, DYGR_ASM_ENCODING_ONE_HOT);
    b.exclusion_group(200, 0);
    b.exclusion_group(200, 1);
    b.asm_node(201);
    b.bit(201, b.group(201), 7168, false, DYGR_ASM_ENCODING_BINARY);
    b.bit(201, 0, 7169, true, DYGR_ASM_ENCODING_BINARY);
    b.exclusion_group(201, 0);
    b.destination(100, 200, 0);
    b.destination(101, 201, 0);
}

// The sample graph as data; the switches make a load fail.
inline std::shared_ptr<const DYGR_GRAPH_DATA> demo_data(bool graph_fails = false, bool asm_fails = false)
{
    DYGR_GRAPH_BUILDER b;
    build_demo(b);
    if (graph_fails) b.fail_graph_load("graph switched off");
    if (asm_fails) b.fail_asm_load("assembly data switched off");
    EXPECT_EQ(b.error(), "");
    return b.build();
}

}  // namespace route_fixtures
