#pragma once
// A recording stand-in of the host's accessor proxy: every call, and its
// own destruction, is appended to a log the test keeps.
#include "bitforge/scripting/asm2_vasm_accessor.h"

#include <string>
#include <vector>

struct RECORDING_ACCESSOR final : VASM_ACCESSOR_PROXY {
    RECORDING_ACCESSOR(std::string name_, std::vector<std::string>& log_) : name(std::move(name_)), log(log_) {}
    ~RECORDING_ACCESSOR() override { log.push_back(name + " deleted"); }
    void load_devices() override { log.push_back(name + " load_devices"); }
    int assemble_project() override
    {
        log.push_back(name + " assemble_project");
        return 42;
    }
    void open_project_data(const char* project) override { log.push_back(name + " open_project_data " + project); }
    void dump_re_network(const std::vector<std::string>& arguments) override
    {
        std::string line = name + " dump_re_network";
        for (const std::string& a : arguments) line += " " + a;
        log.push_back(line);
    }

    std::string name;
    std::vector<std::string>& log;
};
