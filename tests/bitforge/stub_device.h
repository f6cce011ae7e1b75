/*
 * Lets a test stand in for a device by overriding just the calls it expects. The overrides here
 * all end in unused(), so a call the test did not foresee surfaces as an exception and not as a
 * made-up return value.
 */
#pragma once
// A device whose every operation throws std::logic_error: tests derive
// from it and override what the code under test may ask.
#include "bitforge/asm2_idevice.h"

#include <stdexcept>

class STUB_DEVICE : public ASM2_IDEVICE {
public:
    ASM2_ITYPE_DEVICE* get_type_device() const override { unused(); }
    void set_project(ASM2_ICHIP*) override { unused(); }
    ASM2_ICHIP* get_project() const override { unused(); }
    void load_stream(std::istream&) override { unused(); }
    void load(const FIO_PATH&) override { unused(); }
    bool write_stream(std::ostream&) override { unused(); }
    bool write(const FIO_PATH&) override { unused(); }
    std::int32_t read_pofid(const FIO_PATH&) override { unused(); }
    void reserved_operation_1() override { unused(); }
    void reserved_operation_2() override { unused(); }
    ASMM_IDEVICE* get_asmm_device(ASMM_IINSTANCE&) override { unused(); }
    POF_ISECTORS* get_sectors() override { unused(); }
    void setup_druvel() override { unused(); }
    void add_vsections(const POF_IVSECTIONS&) override { unused(); }
    void clear_vsections() override { unused(); }
    ASM2_CRF_IROUTING_LISTENER* get_crf_routing_listener() override { unused(); }
    PGMIO_IPOF2_DATA* get_pof2_data() override { unused(); }
    const POF_IMETADATA2* query_metadata() const override { unused(); }

protected:
    // [[noreturn]] is what lets the overrides with a return type go without a return statement.
    // Being static, it can be called from const and non-const overrides alike, and derived stubs
    // can reach it too.
    [[noreturn]] static void unused() { throw std::logic_error("a device operation this test does not expect"); }
};
