// The DURL printer: its pattern table seen through a recording print
// object, the no-match text, the kind-name lookups, and the device and
// block-type queries on the sample databases and on small databases built
// in code.
#include "bitforge/assembly_fixture.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitforge/scripting/asm2_url.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

class DurlProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        asm2_get_istate().close_all();
        register_sample_ddb();
        msg_clear_recorded();
    }
    void TearDown() override
    {
        asm2_get_istate().close_all();
        cfg_clear_all();
    }
};

TEST_F(DurlProbe, Dump)
{
    for (const char* q : {"/devices", "/parts"}) {
        std::ostringstream out;
        asm2_get_istate().print_to_stream(out, q);
        std::cout << "=== " << q << "\n" << out.str();
    }
}

}  // namespace
