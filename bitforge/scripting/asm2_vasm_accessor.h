#pragma once
// The host's accessor: four scripting commands that only the host can
// carry out, which the scripting state forwards unchanged. The host
// implements it and installs it with set_and_get_asm2_vasm_accessor
// (asm2_state.h); the library owns the installed proxy from then on.
#include <string>
#include <vector>

class VASM_ACCESSOR_PROXY {
public:
    virtual ~VASM_ACCESSOR_PROXY() = default;
    virtual void load_devices() = 0;
    virtual int assemble_project() = 0;
    // The project's name.
    virtual void open_project_data(const char* project) = 0;
    virtual void dump_re_network(const std::vector<std::string>& arguments) = 0;
};
