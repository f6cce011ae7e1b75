#pragma once
// The device-level parameters and arguments of a dynamic or embedded
// block, and the block factory. The configuration only refers to progdata's
// records, which live as long as the generator; a parameter value changed
// here changes progdata's record, so every block sharing it sees the change.
#include "framewright/fbgen_api.h"
#include "framewright/fbgen_types.h"
#include "progdata/npcf_types.h"

#include <string>
#include <vector>

class NPCF_PARAMETER;
class NPCF_ARG;
class FBGEN_IBLOCK;
class FBGEN_DBLOCK;
class FBGEN_GEN;

class FBGEN_API FBGEN_BLOCK_CONFIG {
public:
    FBGEN_BLOCK_CONFIG() = default;
    FBGEN_BLOCK_CONFIG(const FBGEN_BLOCK_CONFIG&) = default;
    FBGEN_BLOCK_CONFIG& operator=(const FBGEN_BLOCK_CONFIG&) = default;
    ~FBGEN_BLOCK_CONFIG() = default;

    void add_param(NPCF_PARAMETER* parameter) { m_params.push_back(parameter); }
    void add_arg(NPCF_ARG* argument) { m_args.push_back(argument); }
    DWORD number_of_params() const { return static_cast<DWORD>(m_params.size()); }
    DWORD number_of_args() const { return static_cast<DWORD>(m_args.size()); }

    // The first entry of the type; null when none.
    NPCF_PARAMETER* get_param(NPCF_PARAMETER_TYPE type) const;
    NPCF_ARG* get_arg(NPCF_ARGUMENT_TYPE type) const;

    // The parameter's number of values; 0 when the block has no such parameter.
    DWORD get_param_size(NPCF_PARAMETER_TYPE type) const;
    // The value of the first element with that index (offset) or name; 0
    // when no element has it. The parameter must exist.
    DWORD get_param_value(NPCF_PARAMETER_TYPE type, DWORD index) const;
    DWORD get_param_value(NPCF_PARAMETER_TYPE type, const std::string& name) const;
    // A new array (released with delete[]) of `count` values, each at its
    // index, 0 where no element has one.
    DWORD* get_param_values(NPCF_PARAMETER_TYPE type, DWORD& count) const;
    // Overwrites the value of the first element with that index or name;
    // nothing changes when no element has it.
    void set_param_value(NPCF_PARAMETER_TYPE type, DWORD index, DWORD value);
    void set_param_value(NPCF_PARAMETER_TYPE type, const std::string& name, DWORD value);

private:
    std::vector<NPCF_PARAMETER*> m_params;
    std::vector<NPCF_ARG*> m_args;
};

// Access by name to the parameters and arguments of a block's
// configuration, shared by the dynamic and the embedded block. A name
// progdata does not know is the internal error "Unrecognized parameter
// name" or "Unrecognized argument name".
UINT fbgen_parameter_enum(const std::string& name);
UINT fbgen_argument_enum(const std::string& name);
DWORD fbgen_param_size(const FBGEN_BLOCK_CONFIG& config, const std::string& parameter);
// The index must lie below the parameter's size.
DWORD fbgen_param_value(const FBGEN_BLOCK_CONFIG& config, const std::string& parameter, DWORD index);
// A parameter of size 0 asked with an empty name is an internal error.
DWORD fbgen_param_value(const FBGEN_BLOCK_CONFIG& config, const std::string& parameter,
                        const std::string& value_name);
// Entries times width; 0 when the block has no such argument.
DWORD fbgen_arg_size(const FBGEN_BLOCK_CONFIG& config, const std::string& argument);
// The width; 0 when the block has no such argument ("arg_width > 0" when
// an existing argument has none).
DWORD fbgen_arg_width(const FBGEN_BLOCK_CONFIG& config, const std::string& argument);

// Makes free-standing blocks; the caller owns what it creates.
class FBGEN_IBLOCK_FACTORY {
public:
    virtual ~FBGEN_IBLOCK_FACTORY() = default;
    // A static block without generator (32-bit configuration words).
    virtual FBGEN_IBLOCK* create_sblock(UINT block_type, bool crc, UINT length, bool init_one) = 0;
    virtual FBGEN_DBLOCK* create_dblock(UINT block_type, FBGEN_GEN* gen) = 0;
};

// The process-wide block factory, made on first use; not the caller's.
FBGEN_API FBGEN_IBLOCK_FACTORY* fbgen_get_block_factory();
