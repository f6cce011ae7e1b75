/*
 * Stands in for the scripting state so that a caller's handling of arguments and results can be
 * checked without a device. An override turns its arguments into text with show and passes them
 * with its name to record, which appends one entry to calls; it then returns an answer member, an
 * empty position or null, or nothing if it is void. No argument is used for anything but its text,
 * so calls may come in any order and with any handle. Tests set the public answer members
 * beforehand and read calls afterwards. Nothing here is locked, so use from several threads needs
 * outside care.
 */
#pragma once
// A scripting state that records every call ("name(arg,arg)") and answers
// fixed values, for the Tcl command tests and the fuzz target. Generated
// from the interface's declarations; every operation is overridden.
#include "bitforge/scripting/asm2_state.h"

#include <string>
#include <type_traits>
#include <vector>

// The compiler checks the signatures through override, but the name given to record is a plain
// literal. It has to be changed together with the method, or tests would compare against a stale
// name.
class RECORDING_SCRIPTING : public ASM2_ISCRIPTING0 {
public:
    // One entry per call, oldest first. The entries own their text, so they outlive the buffers
    // the caller passed in. The class never empties this, so a test that reuses one object clears
    // it or looks at the last entry.
    std::vector<std::string> calls;
    // The second element contains a space, so a result built as a proper Tcl list must read as two
    // elements, a {b c}, while plain joining would give three.
    LIST list_answer{"a", "b c"};
    std::string text_answer = "text";
    // Serves the methods that return int and those that return std::int32_t. The bit readers
    // return it too, so by default a bit reads as 7, a value that cannot be mistaken for a real 0
    // or 1.
    int int_answer = 7;
    // Differs from int_answer, so a result taken from the wrong member shows up in a test.
    HANDLE handle_answer = 3;
    // Setting this to false lets a test follow what a caller does when a write or a setter reports
    // failure, or when a bit is not defined.
    bool bool_answer = true;

    // With no arguments the entry is the name and an empty pair of brackets, "get_devices()".
    LIST get_devices() override
    {
        record("get_devices", {});
        return list_answer;
    }
    // A null device is recorded as "get_parts((null))" and an empty one as "get_parts()", so the
    // two stay apart.
    LIST get_parts(const char* device) override
    {
        record("get_parts", {show(device)});
        return list_answer;
    }
    // Void operations leave no trace but their entry, so a test can only look in calls to see that
    // they ran.
    void load_devices() override
    {
        record("load_devices", {});
    }
    // The result comes from int_answer, not from bool_answer or handle_answer, as the interface
    // declares a plain int here.
    int assemble_project() override
    {
        record("assemble_project", {});
        return int_answer;
    }
    void open_project_data(const char* project) override
    {
        record("open_project_data", {show(project)});
    }
    LIST get_block_types(const char* device) override
    {
        record("get_block_types", {show(device)});
        return list_answer;
    }
    // The device comes first and the block type second. Both are texts, so a caller that swaps
    // them still compiles and only the entry shows it: "VX" and "LAB" must give
    // "get_uids(VX,LAB)".
    LIST get_uids(const char* device, const char* block_type) override
    {
        record("get_uids", {show(device), show(block_type)});
        return list_answer;
    }
    LIST get_bit_names(const char* device, const char* block_type) override
    {
        record("get_bit_names", {show(device), show(block_type)});
        return list_answer;
    }
    LIST get_attribute_names(const char* device, const char* block_type) override
    {
        record("get_attribute_names", {show(device), show(block_type)});
        return list_answer;
    }
    // Returns the same handle at each call until a test changes handle_answer, so opening two
    // parts does not give two distinct handles.
    HANDLE open_part(const char* part) override
    {
        record("open_part", {show(part)});
        return handle_answer;
    }
    // The stream is not read, and its position stays where the caller left it. It has no text
    // form, so it is recorded as "?".
    HANDLE open_sof_stream(std::istream& in) override
    {
        record("open_sof_stream", {show(in)});
        return handle_answer;
    }
    // The path is only recorded. No file is opened, so a path that does not exist gives a handle
    // as well.
    HANDLE open_sof(const char* path) override
    {
        record("open_sof", {show(path)});
        return handle_answer;
    }
    // The chip is neither changed nor kept, so the caller may destroy it right after the call.
    HANDLE open_chip(ASM2_ICHIP& chip) override
    {
        record("open_chip", {show(chip)});
        return handle_answer;
    }
    void assemble_handle(HANDLE handle) override
    {
        record("assemble_handle", {show(handle)});
    }
    // Nothing is written to the stream, although the answer is true by default. A test that needs
    // output in it must put it there itself.
    bool write_sof_stream(HANDLE handle, std::ostream& out) override
    {
        record("write_sof_stream", {show(handle), show(out)});
        return bool_answer;
    }
    bool write_sof(HANDLE handle, const char* path) override
    {
        record("write_sof", {show(handle), show(path)});
        return bool_answer;
    }
    // Answers from int_answer although the argument is a path; no file is examined.
    std::int32_t get_pofid(const char* path) override
    {
        record("get_pofid", {show(path)});
        return int_answer;
    }
    std::string get_part_name(HANDLE handle) override
    {
        record("get_part_name", {show(handle)});
        return text_answer;
    }
    std::string get_device_name(HANDLE handle) override
    {
        record("get_device_name", {show(handle)});
        return text_answer;
    }
    // The result is always null and no member can change it, so a caller is only tested on its
    // path for a missing result. The parameter named ignored is recorded like the others, which
    // lets a test see what was passed for it.
    const POF_IMETADATA2* query_device(HANDLE handle, int ignored, int value) override
    {
        record("query_device", {show(handle), show(ignored), show(value)});
        return nullptr;
    }
    // The handle is not checked or retired: closing one twice gives two equal entries, and it can
    // still be used in later calls.
    void close_handle(HANDLE handle) override
    {
        record("close_handle", {show(handle)});
    }
    HANDLE assemble_chip(ASM2_ICHIP& chip) override
    {
        record("assemble_chip", {show(chip)});
        return handle_answer;
    }
    // The sector is given by kind, row and column after the handle, and druvel comes last. The
    // three numbers share one type, so a caller that mixes them up compiles, and the order in the
    // entry is what reveals it.
    std::string get_attribute_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, const char* uid, const char* attribute, ASMMDB_SYMBOL druvel) override
    {
        record("get_attribute_in_sector", {show(handle), show(kind), show(row), show(column), show(uid), show(attribute), show(druvel)});
        return text_answer;
    }
    // The form without a sector has its own name in the entry, so a test can tell which of the two
    // a command chose, not just which values it passed.
    std::string get_attribute(HANDLE handle, const char* uid, const char* attribute) override
    {
        record("get_attribute", {show(handle), show(uid), show(attribute)});
        return text_answer;
    }
    // Gives the same text_answer as the plain form, with no conversion to binary; only the
    // recorded name tells them apart.
    std::string get_attribute_in_binary_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, const char* uid, const char* attribute, ASMMDB_SYMBOL druvel) override
    {
        record("get_attribute_in_binary_in_sector", {show(handle), show(kind), show(row), show(column), show(uid), show(attribute), show(druvel)});
        return text_answer;
    }
    std::string get_attribute_in_binary(HANDLE handle, const char* uid, const char* attribute) override
    {
        record("get_attribute_in_binary", {show(handle), show(uid), show(attribute)});
        return text_answer;
    }
    // The value stands between the attribute and druvel, so it is the last argument but one in the
    // entry.
    bool set_attribute_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, const char* uid, const char* attribute, const char* value, ASMMDB_SYMBOL druvel) override
    {
        record("set_attribute_in_sector", {show(handle), show(kind), show(row), show(column), show(uid), show(attribute), show(value), show(druvel)});
        return bool_answer;
    }
    bool set_attribute(HANDLE handle, const char* uid, const char* attribute, const char* value) override
    {
        record("set_attribute", {show(handle), show(uid), show(attribute), show(value)});
        return bool_answer;
    }
    // Takes a device name, not a handle, so a caller can ask it without having opened anything.
    LIST get_bit_names_for_attribute(const char* device, const char* block_type, const char* attribute) override
    {
        record("get_bit_names_for_attribute", {show(device), show(block_type), show(attribute)});
        return list_answer;
    }
    LIST get_attribute_values(const char* device, const char* block_type, const char* attribute) override
    {
        record("get_attribute_values", {show(device), show(block_type), show(attribute)});
        return list_answer;
    }
    // The list carries no annotations of its own: it is the same list_answer that the plain form
    // returns.
    LIST get_annotated_attribute_values(const char* device, const char* block_type, const char* attribute) override
    {
        record("get_annotated_attribute_values", {show(device), show(block_type), show(attribute)});
        return list_answer;
    }
    bool get_attribute_has_dont_care(const char* device, const char* block_type, const char* attribute) override
    {
        record("get_attribute_has_dont_care", {show(device), show(block_type), show(attribute)});
        return bool_answer;
    }
    // The namespace is an enum and show writes it as its number, so IOCSR appears as 8 and not by
    // name. Expected entries have to use the number.
    std::int32_t get_max_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, IASMMDB::NSPACE_TYPE nspace, std::int32_t which, ASMMDB_SYMBOL druvel) override
    {
        record("get_max_in_sector", {show(handle), show(kind), show(row), show(column), show(nspace), show(which), show(druvel)});
        return int_answer;
    }
    std::int32_t get_max(HANDLE handle, IASMMDB::NSPACE_TYPE nspace, std::int32_t which) override
    {
        record("get_max", {show(handle), show(nspace), show(which)});
        return int_answer;
    }
    // Returns a value-initialised position whatever the coordinates are. No answer member exists
    // for positions, so a test can check the arguments of such a call but cannot choose its
    // result.
    DEVICE_POSITION get_position_2d_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, IASMMDB::NSPACE_TYPE nspace, std::int32_t bdata, std::int32_t badd, ASMMDB_SYMBOL druvel) override
    {
        record("get_position_2d_in_sector", {show(handle), show(kind), show(row), show(column), show(nspace), show(bdata), show(badd), show(druvel)});
        return {};
    }
    DEVICE_POSITION get_position_2d(HANDLE handle, IASMMDB::NSPACE_TYPE nspace, std::int32_t bdata, std::int32_t badd) override
    {
        record("get_position_2d", {show(handle), show(nspace), show(bdata), show(badd)});
        return {};
    }
    // flag and index are recorded as plain numbers in that order; flag is an std::int32_t, so it
    // is not reduced to 0 or 1 as a bool would be.
    DEVICE_POSITION get_routing_position_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, IASMMDB::NSPACE_TYPE nspace, std::int32_t flag, std::int32_t index, ASMMDB_SYMBOL druvel) override
    {
        record("get_routing_position_in_sector", {show(handle), show(kind), show(row), show(column), show(nspace), show(flag), show(index), show(druvel)});
        return {};
    }
    DEVICE_POSITION get_routing_position(HANDLE handle, IASMMDB::NSPACE_TYPE nspace, std::int32_t flag, std::int32_t index) override
    {
        record("get_routing_position", {show(handle), show(nspace), show(flag), show(index)});
        return {};
    }
    // One offset takes the place of the bdata and badd pair of the two-dimensional form, so the
    // entry is one argument shorter.
    DEVICE_POSITION get_position_1d_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, IASMMDB::NSPACE_TYPE nspace, std::int32_t offset, ASMMDB_SYMBOL druvel) override
    {
        record("get_position_1d_in_sector", {show(handle), show(kind), show(row), show(column), show(nspace), show(offset), show(druvel)});
        return {};
    }
    DEVICE_POSITION get_position_1d(HANDLE handle, IASMMDB::NSPACE_TYPE nspace, std::int32_t offset) override
    {
        record("get_position_1d", {show(handle), show(nspace), show(offset)});
        return {};
    }
    // The position is empty even for a bit that is_bit_defined has just reported as defined; the
    // two answers are not tied together.
    DEVICE_POSITION get_bit_position(HANDLE handle, const char* uid, const char* bit) override
    {
        record("get_bit_position", {show(handle), show(uid), show(bit)});
        return {};
    }
    bool is_bit_defined(HANDLE handle, const char* uid, const char* bit) override
    {
        record("is_bit_defined", {show(handle), show(uid), show(bit)});
        return bool_answer;
    }
    // The position is passed by value and handed to show as a whole. Its text depends on which
    // branch of show its type falls into.
    bool is_bit_defined_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, DEVICE_POSITION position, ASMMDB_SYMBOL druvel) override
    {
        record("is_bit_defined_in_sector", {show(handle), show(kind), show(row), show(column), show(position), show(druvel)});
        return bool_answer;
    }
    bool is_bit_defined_at(HANDLE handle, DEVICE_POSITION position) override
    {
        record("is_bit_defined_at", {show(handle), show(position)});
        return bool_answer;
    }
    // The result does not reflect an earlier set_bit, because no bits are stored. A test that
    // needs a certain value sets int_answer first.
    int get_bit(HANDLE handle, const char* uid, const char* bit) override
    {
        record("get_bit", {show(handle), show(uid), show(bit)});
        return int_answer;
    }
    int get_bit_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, DEVICE_POSITION position, ASMMDB_SYMBOL druvel) override
    {
        record("get_bit_in_sector", {show(handle), show(kind), show(row), show(column), show(position), show(druvel)});
        return int_answer;
    }
    int get_bit_at(HANDLE handle, DEVICE_POSITION position) override
    {
        record("get_bit_at", {show(handle), show(position)});
        return int_answer;
    }
    // The new value is recorded as 1 or 0, so setting a bit to true gives an entry that ends in
    // ",1)".
    bool set_bit(HANDLE handle, const char* uid, const char* bit, bool value) override
    {
        record("set_bit", {show(handle), show(uid), show(bit), show(value)});
        return bool_answer;
    }
    // Here the value comes before druvel, unlike in the form without a sector, where it closes the
    // entry.
    bool set_bit_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, DEVICE_POSITION position, bool value, ASMMDB_SYMBOL druvel) override
    {
        record("set_bit_in_sector", {show(handle), show(kind), show(row), show(column), show(position), show(value), show(druvel)});
        return bool_answer;
    }
    bool set_bit_at(HANDLE handle, DEVICE_POSITION position, bool value) override
    {
        record("set_bit_at", {show(handle), show(position), show(value)});
        return bool_answer;
    }
    // Nothing reaches the stream, and it is recorded as "?" like the other streams; the url
    // follows it as text.
    void print_to_stream(std::ostream& out, const char* url) override
    {
        record("print_to_stream", {show(out), show(url)});
    }
    // The address limits all answer with int_answer, whatever the memory and the direction. A test
    // that must see which limit was asked for has to look at the name in the entry.
    std::int32_t get_max_cram_bdata_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, ASMMDB_SYMBOL druvel) override
    {
        record("get_max_cram_bdata_in_sector", {show(handle), show(kind), show(row), show(column), show(druvel)});
        return int_answer;
    }
    std::int32_t get_max_cram_bdata(HANDLE handle) override
    {
        record("get_max_cram_bdata", {show(handle)});
        return int_answer;
    }
    std::int32_t get_max_cram_badd_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, ASMMDB_SYMBOL druvel) override
    {
        record("get_max_cram_badd_in_sector", {show(handle), show(kind), show(row), show(column), show(druvel)});
        return int_answer;
    }
    std::int32_t get_max_cram_badd(HANDLE handle) override
    {
        record("get_max_cram_badd", {show(handle)});
        return int_answer;
    }
    // The badd form comes before the bdata form here, the other way round than for CRAM. The names
    // differ only in that word, so take care when copying one to the other.
    std::int32_t get_max_eram_badd_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, ASMMDB_SYMBOL druvel) override
    {
        record("get_max_eram_badd_in_sector", {show(handle), show(kind), show(row), show(column), show(druvel)});
        return int_answer;
    }
    std::int32_t get_max_eram_badd(HANDLE handle) override
    {
        record("get_max_eram_badd", {show(handle)});
        return int_answer;
    }
    std::int32_t get_max_eram_bdata_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, ASMMDB_SYMBOL druvel) override
    {
        record("get_max_eram_bdata_in_sector", {show(handle), show(kind), show(row), show(column), show(druvel)});
        return int_answer;
    }
    std::int32_t get_max_eram_bdata(HANDLE handle) override
    {
        record("get_max_eram_bdata", {show(handle)});
        return int_answer;
    }
    std::int32_t get_max_cff_offset_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, ASMMDB_SYMBOL druvel) override
    {
        record("get_max_cff_offset_in_sector", {show(handle), show(kind), show(row), show(column), show(druvel)});
        return int_answer;
    }
    std::int32_t get_max_cff_offset(HANDLE handle) override
    {
        record("get_max_cff_offset", {show(handle)});
        return int_answer;
    }
    std::int32_t get_max_mcu_offset_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, ASMMDB_SYMBOL druvel) override
    {
        record("get_max_mcu_offset_in_sector", {show(handle), show(kind), show(row), show(column), show(druvel)});
        return int_answer;
    }
    std::int32_t get_max_mcu_offset(HANDLE handle) override
    {
        record("get_max_mcu_offset", {show(handle)});
        return int_answer;
    }
    // The url is recorded and nothing is printed, so the output of a test run stays as it was.
    void print(const char* url) override
    {
        record("print", {show(url)});
    }
    // The address is given as bdata and then badd, and the entry keeps that order. Both have the
    // same type, so the compiler does not notice a swap.
    bool is_bit_defined_at_address_cram_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t bdata, std::int32_t badd , ASMMDB_SYMBOL druvel) override
    {
        record("is_bit_defined_at_address_cram_in_sector", {show(handle), show(kind), show(row), show(column), show(bdata), show(badd), show(druvel)});
        return bool_answer;
    }
    bool is_bit_defined_at_address_cram(HANDLE handle, std::int32_t bdata, std::int32_t badd ) override
    {
        record("is_bit_defined_at_address_cram", {show(handle), show(bdata), show(badd)});
        return bool_answer;
    }
    bool is_bit_defined_at_address_eram_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t bdata, std::int32_t badd , ASMMDB_SYMBOL druvel) override
    {
        record("is_bit_defined_at_address_eram_in_sector", {show(handle), show(kind), show(row), show(column), show(bdata), show(badd), show(druvel)});
        return bool_answer;
    }
    bool is_bit_defined_at_address_eram(HANDLE handle, std::int32_t bdata, std::int32_t badd ) override
    {
        record("is_bit_defined_at_address_eram", {show(handle), show(bdata), show(badd)});
        return bool_answer;
    }
    // A CFF address is a single offset, so five numbers precede druvel when the handle is counted,
    // against six for CRAM.
    bool is_bit_defined_at_address_cff_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , ASMMDB_SYMBOL druvel) override
    {
        record("is_bit_defined_at_address_cff_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(druvel)});
        return bool_answer;
    }
    bool is_bit_defined_at_address_cff(HANDLE handle, std::int32_t offset ) override
    {
        record("is_bit_defined_at_address_cff", {show(handle), show(offset)});
        return bool_answer;
    }
    bool is_bit_defined_at_address_mcu_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , ASMMDB_SYMBOL druvel) override
    {
        record("is_bit_defined_at_address_mcu_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(druvel)});
        return bool_answer;
    }
    bool is_bit_defined_at_address_mcu(HANDLE handle, std::int32_t offset ) override
    {
        record("is_bit_defined_at_address_mcu", {show(handle), show(offset)});
        return bool_answer;
    }
    // Carries an offset like the CFF and MCU forms, and the name holds no word for an address; the
    // entry spells it as the method does.
    bool is_bit_defined_routing_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , ASMMDB_SYMBOL druvel) override
    {
        record("is_bit_defined_routing_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(druvel)});
        return bool_answer;
    }
    bool is_bit_defined_routing(HANDLE handle, std::int32_t offset ) override
    {
        record("is_bit_defined_routing", {show(handle), show(offset)});
        return bool_answer;
    }
    int get_bit_at_address_cram_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t bdata, std::int32_t badd , ASMMDB_SYMBOL druvel) override
    {
        record("get_bit_at_address_cram_in_sector", {show(handle), show(kind), show(row), show(column), show(bdata), show(badd), show(druvel)});
        return int_answer;
    }
    int get_bit_at_address_cram(HANDLE handle, std::int32_t bdata, std::int32_t badd ) override
    {
        record("get_bit_at_address_cram", {show(handle), show(bdata), show(badd)});
        return int_answer;
    }
    // Any address is accepted, negative ones too, and is written with its sign. Range checks are
    // therefore not tested by what this returns.
    int get_bit_at_address_eram_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t bdata, std::int32_t badd , ASMMDB_SYMBOL druvel) override
    {
        record("get_bit_at_address_eram_in_sector", {show(handle), show(kind), show(row), show(column), show(bdata), show(badd), show(druvel)});
        return int_answer;
    }
    int get_bit_at_address_eram(HANDLE handle, std::int32_t bdata, std::int32_t badd ) override
    {
        record("get_bit_at_address_eram", {show(handle), show(bdata), show(badd)});
        return int_answer;
    }
    int get_bit_at_address_cff_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , ASMMDB_SYMBOL druvel) override
    {
        record("get_bit_at_address_cff_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(druvel)});
        return int_answer;
    }
    int get_bit_at_address_cff(HANDLE handle, std::int32_t offset ) override
    {
        record("get_bit_at_address_cff", {show(handle), show(offset)});
        return int_answer;
    }
    int get_bit_at_address_mcu_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , ASMMDB_SYMBOL druvel) override
    {
        record("get_bit_at_address_mcu_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(druvel)});
        return int_answer;
    }
    int get_bit_at_address_mcu(HANDLE handle, std::int32_t offset ) override
    {
        record("get_bit_at_address_mcu", {show(handle), show(offset)});
        return int_answer;
    }
    int get_bit_routing_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , ASMMDB_SYMBOL druvel) override
    {
        record("get_bit_routing_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(druvel)});
        return int_answer;
    }
    int get_bit_routing(HANDLE handle, std::int32_t offset ) override
    {
        record("get_bit_routing", {show(handle), show(offset)});
        return int_answer;
    }
    bool set_bit_at_address_cram_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t bdata, std::int32_t badd , bool value, ASMMDB_SYMBOL druvel) override
    {
        record("set_bit_at_address_cram_in_sector", {show(handle), show(kind), show(row), show(column), show(bdata), show(badd), show(value), show(druvel)});
        return bool_answer;
    }
    // With bdata 5, badd 9 and the value false, the entry ends in "5,9,0)". Leaving out the value
    // would make it look like the call of a getter with another name.
    bool set_bit_at_address_cram(HANDLE handle, std::int32_t bdata, std::int32_t badd , bool value) override
    {
        record("set_bit_at_address_cram", {show(handle), show(bdata), show(badd), show(value)});
        return bool_answer;
    }
    bool set_bit_at_address_eram_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t bdata, std::int32_t badd , bool value, ASMMDB_SYMBOL druvel) override
    {
        record("set_bit_at_address_eram_in_sector", {show(handle), show(kind), show(row), show(column), show(bdata), show(badd), show(value), show(druvel)});
        return bool_answer;
    }
    bool set_bit_at_address_eram(HANDLE handle, std::int32_t bdata, std::int32_t badd , bool value) override
    {
        record("set_bit_at_address_eram", {show(handle), show(bdata), show(badd), show(value)});
        return bool_answer;
    }
    bool set_bit_at_address_cff_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , bool value, ASMMDB_SYMBOL druvel) override
    {
        record("set_bit_at_address_cff_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(value), show(druvel)});
        return bool_answer;
    }
    bool set_bit_at_address_cff(HANDLE handle, std::int32_t offset , bool value) override
    {
        record("set_bit_at_address_cff", {show(handle), show(offset), show(value)});
        return bool_answer;
    }
    bool set_bit_at_address_mcu_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , bool value, ASMMDB_SYMBOL druvel) override
    {
        record("set_bit_at_address_mcu_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(value), show(druvel)});
        return bool_answer;
    }
    bool set_bit_at_address_mcu(HANDLE handle, std::int32_t offset , bool value) override
    {
        record("set_bit_at_address_mcu", {show(handle), show(offset), show(value)});
        return bool_answer;
    }
    bool set_bit_routing_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, std::int32_t offset , bool value, ASMMDB_SYMBOL druvel) override
    {
        record("set_bit_routing_in_sector", {show(handle), show(kind), show(row), show(column), show(offset), show(value), show(druvel)});
        return bool_answer;
    }
    // The value reaches calls only. A following get_bit_routing at the same offset still returns
    // int_answer.
    bool set_bit_routing(HANDLE handle, std::int32_t offset , bool value) override
    {
        record("set_bit_routing", {show(handle), show(offset), show(value)});
        return bool_answer;
    }
    // The data is copied into the entry as it stands, without quotes or escapes, so data with
    // commas reads like several arguments.
    bool set_firmware_data(HANDLE handle, const char* section, const char* data) override
    {
        record("set_firmware_data", {show(handle), show(section), show(data)});
        return bool_answer;
    }
    // Does not give back what set_firmware_data was passed; the answer is text_answer for any
    // section.
    std::string get_firmware_data(HANDLE handle, const char* section) override
    {
        record("get_firmware_data", {show(handle), show(section)});
        return text_answer;
    }
    LIST list_firmware_settings(HANDLE handle) override
    {
        record("list_firmware_settings", {show(handle)});
        return list_answer;
    }
    LIST get_metadata_names(HANDLE handle) override
    {
        record("get_metadata_names", {show(handle)});
        return list_answer;
    }
    std::string get_metadata_value(HANDLE handle, const char* name) override
    {
        record("get_metadata_value", {show(handle), show(name)});
        return text_answer;
    }
    // The register value is a text here, although the setter below takes it as a number.
    std::string get_acr_register_value(HANDLE handle, const char* reg, std::int32_t index) override
    {
        record("get_acr_register_value", {show(handle), show(reg), show(index)});
        return text_answer;
    }
    // Index and value are both std::int32_t and lie side by side. The register R with index 2 and
    // value 10 gives an entry that ends in "R,2,10)".
    bool set_acr_register_value(HANDLE handle, const char* reg, std::int32_t index, std::int32_t value) override
    {
        record("set_acr_register_value", {show(handle), show(reg), show(index), show(value)});
        return bool_answer;
    }
    LIST list_acr_sections(HANDLE handle) override
    {
        record("list_acr_sections", {show(handle)});
        return list_answer;
    }
    // The location is a device name with row and column, with no handle, kind or druvel, so this
    // entry has a shape of its own among the address look-ups.
    std::string get_cram_bitname_by_address(const char* device, std::int32_t row, std::int32_t column, std::int32_t bdata, std::int32_t badd) override
    {
        record("get_cram_bitname_by_address", {show(device), show(row), show(column), show(bdata), show(badd)});
        return text_answer;
    }
    int get_bit_at_address_avmm(HANDLE handle, std::int32_t bdata, std::int32_t badd, const char* uid) override
    {
        record("get_bit_at_address_avmm", {show(handle), show(bdata), show(badd), show(uid)});
        return int_answer;
    }
    // The uid stands between the address and the value, so the entry ends in the uid and then 1 or
    // 0.
    bool set_bit_at_address_avmm(HANDLE handle, std::int32_t bdata, std::int32_t badd, const char* uid, bool value) override
    {
        record("set_bit_at_address_avmm", {show(handle), show(bdata), show(badd), show(uid), show(value)});
        return bool_answer;
    }
    int get_bit_at_address_axi4lite(HANDLE handle, std::int32_t bdata, std::int32_t badd, const char* uid) override
    {
        record("get_bit_at_address_axi4lite", {show(handle), show(bdata), show(badd), show(uid)});
        return int_answer;
    }
    bool set_bit_at_address_axi4lite(HANDLE handle, std::int32_t bdata, std::int32_t badd, const char* uid, bool value) override
    {
        record("set_bit_at_address_axi4lite", {show(handle), show(bdata), show(badd), show(uid), show(value)});
        return bool_answer;
    }
    int get_bit_at_address_ahb(HANDLE handle, std::int32_t bdata, std::int32_t badd, const char* uid) override
    {
        record("get_bit_at_address_ahb", {show(handle), show(bdata), show(badd), show(uid)});
        return int_answer;
    }
    bool set_bit_at_address_ahb(HANDLE handle, std::int32_t bdata, std::int32_t badd, const char* uid, bool value) override
    {
        record("set_bit_at_address_ahb", {show(handle), show(bdata), show(badd), show(uid), show(value)});
        return bool_answer;
    }
    int get_bit_at_address_vamm0(HANDLE handle, std::int32_t bdata, std::int32_t badd, const char* uid) override
    {
        record("get_bit_at_address_vamm0", {show(handle), show(bdata), show(badd), show(uid)});
        return int_answer;
    }
    bool set_bit_at_address_vamm0(HANDLE handle, std::int32_t bdata, std::int32_t badd, const char* uid, bool value) override
    {
        record("set_bit_at_address_vamm0", {show(handle), show(bdata), show(badd), show(uid), show(value)});
        return bool_answer;
    }
    // There is one offset before the uid, where the forms for AVMM, AXI4LITE, AHB and VAMM0 have a
    // bdata and badd pair.
    int get_bit_at_address_beadbus(HANDLE handle, std::int32_t offset, const char* uid) override
    {
        record("get_bit_at_address_beadbus", {show(handle), show(offset), show(uid)});
        return int_answer;
    }
    bool set_bit_at_address_beadbus(HANDLE handle, std::int32_t offset, const char* uid, bool value) override
    {
        record("set_bit_at_address_beadbus", {show(handle), show(offset), show(uid), show(value)});
        return bool_answer;
    }

private:
    // T is taken from the argument as passed, so a const char* stays a pointer and is not turned
    // into a string before the null test. Arguments are taken by reference, so streams and chips,
    // which may not be copied, can be passed too.
    template <class T>
    static std::string show(const T& value)
    {
        // Only the branch that fits T is compiled, which lets one template serve streams and
        // numbers alike. The text branch replaces null by "(null)", since building a std::string
        // from a null pointer is undefined. A type that fits no branch becomes "?", so two
        // different objects of that type look the same in calls.
        if constexpr (std::is_same_v<T, bool>) return value ? "1" : "0";
        else if constexpr (std::is_enum_v<T>) return std::to_string(static_cast<long long>(value));
        else if constexpr (std::is_arithmetic_v<T>) return std::to_string(value);
        else if constexpr (std::is_convertible_v<T, const char*>) return value != nullptr ? value : "(null)";
        else return "?";
    }
    // The arguments arrive already turned into text, in the order of the braces at the call.
    // Keeping that order equal to the signature is up to the override.
    void record(const char* name, const std::vector<std::string>& args)
    {
        std::string call = std::string(name) + "(";
        // The comma goes before each argument but the first, so there is none at the end: "VX" and
        // "LAB" give "VX,LAB", and an empty list adds nothing.
        for (std::size_t i = 0; i < args.size(); ++i) call += (i ? "," : "") + args[i];
        calls.push_back(call + ")");
    }
};
